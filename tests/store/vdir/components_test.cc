// The one walk over a file's components that the reader and the editor share.
#include "store/vdir/components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reminders::vdir::testing {
namespace {

// Walks the whole file; whether it parsed.
bool walkAll(std::string_view bytes, FileOutline& outline) {
  ComponentWalk walk(bytes, outline);
  ComponentWalk::Event event;
  while (walk.next(event)) {
  }
  return !walk.failed();
}

TEST(ComponentWalk, FindsEachComponentItsHolderAndTheReminder) {
  const std::string file =
      "BEGIN:VCALENDAR\n"
      "BEGIN:VTIMEZONE\nTZID:Z\nBEGIN:STANDARD\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTODO\nRECURRENCE-ID:20240101\nEND:VTODO\n"  // an exception
      "BEGIN:vtodo\r\nUID:a\nBEGIN:VALARM\nEND:VALARM\nBEGIN:X-THING\nEND:X-THING\nend:VTODO\n"
      "BEGIN:VEVENT\nEND:VEVENT\n"
      "END:VCALENDAR\n";
  FileOutline outline;
  ASSERT_TRUE(walkAll(file, outline));
  const std::vector<ComponentKind> kinds = {ComponentKind::kCalendar, ComponentKind::kTimezone,
                                            ComponentKind::kOther,    ComponentKind::kTodo,
                                            ComponentKind::kTodo,     ComponentKind::kAlarm,
                                            ComponentKind::kOther,    ComponentKind::kEvent};
  const std::vector<int> parents = {-1, 0, 1, 0, 0, 4, 4, 0};
  ASSERT_EQ(outline.components.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(outline.components[i].kind, kinds[i]) << i;
    EXPECT_EQ(outline.components[i].parent, parents[i]) << i;
  }
  EXPECT_TRUE(outline.components[3].hasRecurrenceId);
  EXPECT_EQ(outline.master, 4);
  EXPECT_EQ(outline.masters, 1);

  // The spans are those of the BEGIN and END lines, with their own line ends.
  const Component& master = outline.components[4];
  EXPECT_EQ(file.substr(master.beginLine.begin, master.beginLine.end - master.beginLine.begin),
            "BEGIN:vtodo\r\n");
  EXPECT_TRUE(master.beginLine.crlf);
  EXPECT_EQ(file.substr(master.endLine.begin, master.endLine.end - master.endLine.begin),
            "end:VTODO\n");
  EXPECT_FALSE(master.endLine.crlf);
  EXPECT_EQ(outline.components[0].endLine.end, file.size());
}

TEST(ComponentWalk, CountsEveryVtodoWithoutRecurrenceId) {
  FileOutline outline;
  ASSERT_TRUE(
      walkAll("BEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VTODO\nBEGIN:VTODO\nEND:VTODO\n"
              "END:VCALENDAR\n",
              outline));
  EXPECT_EQ(outline.master, 1);
  EXPECT_EQ(outline.masters, 2);
  // The outline is reused: a second walk starts afresh.
  ASSERT_TRUE(walkAll("BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n", outline));
  EXPECT_EQ(outline.components.size(), 2u);
  EXPECT_EQ(outline.master, -1);
  EXPECT_EQ(outline.masters, 0);
}

struct RefusedCase {
  const char* name;
  std::string bytes;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class ComponentWalkRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ComponentWalkRefuses, AFileThatDoesNotParse) {
  FileOutline outline;
  EXPECT_FALSE(walkAll(GetParam().bytes, outline));
}

std::string nested(int depth) {
  std::string out = "BEGIN:VCALENDAR\n";
  for (int i = 1; i < depth; ++i) out += "BEGIN:X\n";
  for (int i = 1; i < depth; ++i) out += "END:X\n";
  return out + "END:VCALENDAR\n";
}

INSTANTIATE_TEST_SUITE_P(
    Structures, ComponentWalkRefuses,
    ::testing::Values(
        RefusedCase{"Empty", ""}, RefusedCase{"NotACalendar", "BEGIN:VTODO\nEND:VTODO\n"},
        RefusedCase{"Unclosed", "BEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VTODO\n"},
        RefusedCase{"EndOfAnotherComponent",
                    "BEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VEVENT\n"
                    "END:VCALENDAR\n"},
        RefusedCase{"EndWithoutBegin", "END:VCALENDAR\n"},
        RefusedCase{"TwoCalendars",
                    "BEGIN:VCALENDAR\nEND:VCALENDAR\nBEGIN:VCALENDAR\n"
                    "END:VCALENDAR\n"},
        RefusedCase{"PropertyAfterTheCalendar", "BEGIN:VCALENDAR\nEND:VCALENDAR\nUID:a\n"},
        RefusedCase{"PropertyBeforeTheCalendar", "UID:a\nBEGIN:VCALENDAR\nEND:VCALENDAR\n"},
        RefusedCase{"BeginWithoutAName",
                    "BEGIN:VCALENDAR\nBEGIN:V TODO\nEND:V TODO\n"
                    "END:VCALENDAR\n"},
        // A component's name is checked wherever it stands, in a zone's rules as anywhere.
        RefusedCase{"BadNameInAZone",
                    "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Z\nBEGIN:STAND/ARD\n"
                    "END:STAND/ARD\nEND:VTIMEZONE\nEND:VCALENDAR\n"},
        RefusedCase{"EmptyNameInAReminder",
                    "BEGIN:VCALENDAR\nBEGIN:VTODO\nBEGIN:\nEND:\nEND:VTODO\nEND:VCALENDAR\n"},
        RefusedCase{"KnownNameAndAByteMore",
                    "BEGIN:VCALENDAR\nBEGIN:VTODO\nBEGIN:VALARM.\nEND:VALARM.\nEND:VTODO\n"
                    "END:VCALENDAR\n"},
        RefusedCase{"UnderscoreInAName",
                    "BEGIN:VCALENDAR\nBEGIN:X_THING\nEND:X_THING\nEND:VCALENDAR\n"},
        RefusedCase{"MalformedLine", "BEGIN:VCALENDAR\nSUMMARY\nEND:VCALENDAR\n"},
        RefusedCase{"NestedDeeperThan32", nested(33)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComponentWalk, NestsUpTo32Deep) {
  FileOutline outline;
  EXPECT_TRUE(walkAll(nested(32), outline));
}

}  // namespace
}  // namespace reminders::vdir::testing
