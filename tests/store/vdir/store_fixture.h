// A fresh store folder per test, and small helpers for its files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "store/vdir/vdir_store.h"

namespace reminders::vdir::testing {

// "\n" line ends of a fixture as CR LF.
inline std::string crlf(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::string utcText(Instant t) {
  const std::time_t s =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  std::tm tm;
  ::gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

inline Instant wallNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The file with every UTC date-time written between `from` and `to` replaced by NOW, so a saved
// file can be compared byte for byte.
inline std::string withNow(const std::string& file, Instant from, Instant to) {
  const std::string low = utcText(from - std::chrono::seconds(1));
  const std::string high = utcText(to + std::chrono::seconds(1));
  std::string out;
  const std::regex stamp(R"(\d{8}T\d{6}Z)");
  auto last = file.cbegin();
  for (std::sregex_iterator it(file.begin(), file.end(), stamp), end; it != end; ++it) {
    const std::string s = it->str();
    out.append(last, (*it)[0].first);
    out += s >= low && s <= high ? "NOW" : s;
    last = (*it)[0].second;
  }
  out.append(last, file.cend());
  return out;
}

inline std::string replaceFirst(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A minimal reminder file around the given VTODO lines (LF line ends).
inline std::string todoFile(const std::string& todoLines) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\nBEGIN:VTODO\nUID:u1\n" + todoLines +
         "END:VTODO\nEND:VCALENDAR\n";
}

// Reminder files whose DUE names its zone by a TZID that is no IANA name, each defined by the
// file's own VTIMEZONE, as other programs write them. All are due 10 March 2024 at 09:30 and
// carry DTSTAMP and LAST-MODIFIED of 1 March 2024, 10:00 UTC.
struct OwnZoneFile {
  const char* name;
  std::string file;
  std::string dueLine;   // the DUE line as the file has it
  std::string timeZone;  // the zone of the due's components
};

inline std::vector<OwnZoneFile> ownZoneFiles() {
  const std::string todo =
      "BEGIN:VTODO\nUID:own\nDTSTAMP:20240301T100000Z\nLAST-MODIFIED:20240301T100000Z\n"
      "SUMMARY:Own zone\n";
  const std::string europe =
      "BEGIN:STANDARD\nDTSTART:16011028T030000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\n"
      "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
      "DTSTART:16010325T020000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\nTZOFFSETFROM:+0100\n"
      "TZOFFSETTO:+0200\nEND:DAYLIGHT\n";
  const std::string head = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\n";
  return {
      // A zone of the program's own, its VTIMEZONE after the to-do, and a start in it too.
      {"NamedZone",
       head + todo +
           "DTSTART;TZID=My Zone:20240309T080000\nDUE;TZID=My Zone:20240310T093000\n"
           "END:VTODO\nBEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\n"
           "DTSTART:19700101T000000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\n"
           "END:VTIMEZONE\nEND:VCALENDAR\n",
       "DUE;TZID=My Zone:20240310T093000", "My Zone"},
      // Outlook's display name: escaped in the TZID property, quoted in the parameter.
      {"OutlookName",
       crlf(head + "BEGIN:VTIMEZONE\nTZID:(UTC+01:00) Amsterdam\\, Berlin\n" + europe +
            "END:VTIMEZONE\n" + todo +
            "DUE;TZID=\"(UTC+01:00) Amsterdam, Berlin\":20240310T093000\nEND:VTODO\n"
            "END:VCALENDAR\n"),
       "DUE;TZID=\"(UTC+01:00) Amsterdam, Berlin\":20240310T093000",
       "(UTC+01:00) Amsterdam, Berlin"},
      // An IANA name in other letter case.
      {"LowerCaseIanaName",
       head + "BEGIN:VTIMEZONE\nTZID:europe/berlin\n" + europe + "END:VTIMEZONE\n" + todo +
           "DUE;TZID=europe/berlin:20240310T093000\nEND:VTODO\nEND:VCALENDAR\n",
       "DUE;TZID=europe/berlin:20240310T093000", "Europe/Berlin"},
  };
}

inline std::string eventFile() {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\nBEGIN:VEVENT\nUID:e1\n"
         "DTSTART:20240312T090000Z\nSUMMARY:Meeting\nEND:VEVENT\nEND:VCALENDAR\n";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vdir-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "reminders";
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // Read-only directories of a test must not keep the folder from going.
    for (const auto& e : std::filesystem::recursive_directory_iterator(base_)) {
      if (e.is_directory() && !e.is_symlink()) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
      }
    }
    std::filesystem::remove_all(base_);
  }

  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Writes a file below the root, making its folders.
  void write(const std::string& relative, const std::string& content) const {
    const auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

  std::string read(const std::string& relative) const {
    std::string out;
    FILE* f = std::fopen(path(relative).c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }

  std::unique_ptr<Platform> platform(VdirOptions options = {}) const {
    if (!options.root) options.root = root_.string();
    return makeVdirPlatform(std::move(options));
  }
  std::unique_ptr<Store> store() const { return platform()->makeStore(); }

  // Runs a query and waits for its delivery; also checks that it came on another thread.
  static ReminderArray fetch(Store& store, const ReminderPredicate& predicate) {
    std::promise<std::pair<std::optional<ReminderArray>, std::thread::id>> delivered;
    auto result = delivered.get_future();
    store.fetchRemindersMatchingPredicate(
        predicate, [&](std::optional<ReminderArray> r, std::optional<StoreError> error) {
          EXPECT_FALSE(error.has_value());
          delivered.set_value({std::move(r), std::this_thread::get_id()});
        });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [reminders, thread] = result.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_TRUE(reminders.has_value());
    return reminders.value_or(ReminderArray{});
  }

  static std::shared_ptr<Reminder> reminder(Store& store, const std::u16string& id) {
    return std::dynamic_pointer_cast<Reminder>(item(store, id));
  }
  // A lookup that is expected not to fail.
  static std::shared_ptr<CalendarItem> item(Store& store, const std::u16string& id) {
    std::optional<StoreError> error;
    auto found = store.calendarItemWithIdentifier(id, error);
    EXPECT_FALSE(error.has_value());
    return found;
  }
  static std::shared_ptr<ReminderList> list(Store& store, const std::u16string& id) {
    std::optional<StoreError> error;
    auto found = store.calendarWithIdentifier(id, error);
    EXPECT_FALSE(error.has_value());
    return found;
  }
  static std::optional<ListArray> lists(Store& store) {
    std::optional<StoreError> error;
    auto found = store.calendarsForEntityType(kEntityTypeReminder, error);
    EXPECT_FALSE(error.has_value());
    return found;
  }

  std::filesystem::path base_, root_;
};

}  // namespace reminders::vdir::testing
