// The answer's own JSON string writer against the JSON library it stands in for: on every text
// of the table both must give the same bytes, or both refuse.
#include "answer/json_string.h"

#include <gtest/gtest.h>

#include "answer/answer.h"
#include "answer/json_safe.h"
#include "answer/records.h"
#include "commands/reminder_record.h"
#include "support/fake_store.h"
#include "text/utf.h"
#include "time/iso8601.h"

namespace reminders {
namespace {

// What the library writes for a text, or nothing when it refuses it.
std::optional<std::string> libraryString(const Text& text) {
  try {
    return Json(encodeUtf8Lossless(text)).dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

struct TextCase {
  const char* name;
  Text text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

Text units(std::initializer_list<char16_t> list) { return Text(list); }

Text everyControl() {
  Text t;
  for (char16_t c = 0; c < 0x20; ++c) t.push_back(c);
  t.push_back(0x7F);
  return t;
}

class JsonStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonStringTest, SameBytesAsTheLibrary) {
  const Text& text = GetParam().text;
  std::string mine = "prefix";
  const bool written = appendJsonString(mine, text);
  const std::optional<std::string> library = libraryString(text);
  ASSERT_EQ(written, library.has_value());
  if (library) {
    EXPECT_EQ(mine, "prefix" + *library);
  }
}

TEST_P(JsonStringTest, RepairedSameAsLibraryAfterJsonSafe) {
  const Text& text = GetParam().text;
  std::string mine;
  appendRepairedJsonString(mine, text);
  const std::optional<std::string> library = libraryString(jsonSafe(text));
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(mine, *library);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(TextCase{"Empty", u""}, TextCase{"Plain", u"Pay rent on the 3rd"},
                      TextCase{"QuotesAndBackslashes", u"say \"hi\" \\ back\\"},
                      TextCase{"EveryControlAndDel", everyControl()},
                      TextCase{"Slash", u"a/b</script>"},
                      TextCase{"LineAndParagraphSeparators", u"a\u2028b\u2029c\u0085d"},
                      TextCase{"TwoAndThreeByteUtf8", u"gr\u00F6\u00DFer \u20AC \uFFFD \uFEFF"},
                      TextCase{"Astral", u"\U0001F600\U0010FFFF"},
                      TextCase{"LoneHigh", units({u'a', 0xD83D, u'b'})},
                      TextCase{"LoneLow", units({0xDE00, u'x'})},
                      TextCase{"HighAtEnd", units({u'x', 0xDBFF})},
                      TextCase{"ReversedPair", units({0xDE00, 0xD83D})},
                      TextCase{"HighThenPair", units({0xD83D, 0xD83D, 0xDE00})},
                      TextCase{"Nul", units({u'a', 0, u'b'})},
                      TextCase{"ControlBesideNonAscii", units({0x1F, 0xE9, 0x0A, 0x2028, 0x22})}),
    [](const auto& info) { return std::string(info.param.name); });

struct BytesCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class LenientJsonStringTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(LenientJsonStringTest, SameAsTheLenientDecoderThenTheLibrary) {
  std::string mine;
  appendLenientJsonString(mine, GetParam().bytes);
  EXPECT_EQ(mine, *libraryString(decodeUtf8Lenient(GetParam().bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LenientJsonStringTest,
    ::testing::Values(BytesCase{"Empty", ""}, BytesCase{"Ascii", "Milk\\ \"2%\"\t\x01"},
                      BytesCase{"Valid", "gr\xC3\xB6\xC3\x9F\x65r \xF0\x9F\x98\x80 \xE2\x80\xA8"},
                      BytesCase{"Latin1Byte", "caf\xE9 ok"},
                      BytesCase{"StrayContinuation",
                                "a\x80\xBF"
                                "b"},
                      BytesCase{"Overlong", "\xC0\xAF \xE0\x80\xAF"},
                      BytesCase{"EncodedSurrogate", "\xED\xA0\xBD\xED\xB8\x80"},
                      BytesCase{"AboveUnicode", "\xF4\x90\x80\x80"},
                      BytesCase{"TruncatedAtEnd", "ok\xE2\x82"},
                      BytesCase{"TruncatedThenAscii", "\xF0\x9F\x98x"},
                      BytesCase{"InvalidLeads", "\xF8\x88\x80\x80\x80\xFE\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain bytes are passed over eight at a time: a byte that needs care at any place of a long
// text, next to the edges of those eight, is still found.
TEST(LenientJsonString, FindsWhatNeedsCareAtEveryPlaceOfALongText) {
  const std::string plain = "abcdefghijklmnopqrst ~ ";
  for (const std::string& special :
       std::vector<std::string>{"\"", "\\", std::string(1, '\0'), "\x01", "\x1F", "\n", "\x7F", " ",
                                "\xC3\xA9", "\xE9", "\xF0\x9F\x98\x80"}) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string bytes = plain.substr(0, at) + special + plain.substr(at);
      std::string mine;
      appendLenientJsonString(mine, bytes);
      EXPECT_EQ(mine, *libraryString(decodeUtf8Lenient(bytes))) << at;
    }
  }
}

// The records the open and completed answers are made of, against the same records built as
// JSON objects of the library.
struct RecordCase {
  const char* name;
  OptText id, title, group;
  std::optional<DateComponents> due;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

Json libraryText(const OptText& text) { return Json(encodeUtf8Lossless(jsonSafe(text))); }

TEST_P(RecordTest, OpenAndCompletedRecordsAsTheLibraryWritesThem) {
  const RecordCase& c = GetParam();
  auto list = c.group ? std::make_shared<testing::FakeList>(*c.group, u"T", u"A") : nullptr;
  testing::FakeReminder reminder(c.id, c.title, list);
  reminder.due_ = c.due;
  Json shared{{"id", libraryText(c.id)},
              {"title", libraryText(c.title)},
              {"group", libraryText(list ? list->calendarIdentifier() : std::nullopt)}};

  Json open = shared;
  const std::optional<std::string> due = dueDay(c.due);
  open["due"] = due ? Json(*due) : Json(nullptr);
  std::string mine;
  appendOpenRecord(mine, reminder);
  EXPECT_EQ(mine, open.dump());

  const Instant at{std::chrono::microseconds(1710490500123456)};
  Json completed = shared;
  completed["completedAt"] = formatInternetDateTimeUtc(at);
  mine.clear();
  appendCompletedRecord(mine, reminder, at);
  EXPECT_EQ(mine, completed.dump());
}

DateComponents day(int64_t y, int64_t m, int64_t d) {
  DateComponents c;
  c.year = y, c.month = m, c.day = d;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordTest,
    ::testing::Values(RecordCase{"Plain", u"a/l/x", u"Milk", u"a/l", day(2024, 3, 5)},
                      RecordCase{"MissingTextsAndList", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt},
                      RecordCase{"AwkwardTexts", units({u'i', 0xD800, u'"'}), u"\u2028\n\"\\\x01",
                                 units({0xDFFF, u'/'}), day(-12, 1, 31)},
                      RecordCase{"DueWithoutDay", u"a/l/y", u"Call", u"a/l", DateComponents{}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders

namespace reminders {
namespace {

// The records a store writes from its UTF-8 against those the helper writes from a reminder
// whose texts are that UTF-8 decoded leniently.
struct Utf8RecordCase {
  const char* name;
  std::string listId, item;
  std::optional<std::string> title;
};

void PrintTo(const Utf8RecordCase& c, std::ostream* os) { *os << c.name; }

class Utf8RecordTest : public ::testing::TestWithParam<Utf8RecordCase> {};

TEST_P(Utf8RecordTest, SameAsFromTheReminder) {
  const Utf8RecordCase& c = GetParam();
  auto list = std::make_shared<testing::FakeList>(*decodeUtf8(c.listId), u"T", u"A");
  const OptText title = c.title ? OptText(decodeUtf8Lenient(*c.title)) : std::nullopt;
  testing::FakeReminder reminder(*decodeUtf8(c.listId + "/" + c.item), title, list);
  reminder.due_ = day(2024, 12, 1);
  std::string fromStore, fromReminder;
  const std::optional<std::string_view> titleView =
      c.title ? std::optional<std::string_view>(*c.title) : std::nullopt;
  appendOpenRecord(fromStore, c.listId, c.item, titleView, reminder.due_);
  appendOpenRecord(fromReminder, reminder);
  EXPECT_EQ(fromStore, fromReminder);

  const Instant at{std::chrono::microseconds(-1)};
  fromStore.clear(), fromReminder.clear();
  appendCompletedRecord(fromStore, c.listId, c.item, titleView, at);
  appendCompletedRecord(fromReminder, reminder, at);
  EXPECT_EQ(fromStore, fromReminder);
}

INSTANTIATE_TEST_SUITE_P(
    Records, Utf8RecordTest,
    ::testing::Values(Utf8RecordCase{"Plain", "work/tasks", "rent", "Pay rent"},
                      Utf8RecordCase{"NoTitle", "a/b", "c", std::nullopt},
                      Utf8RecordCase{"EscapesInNames", "w\"k/t\\s", "a\x01\n\"", "t\"\\\x1f"},
                      Utf8RecordCase{"NonAsciiNames", "gr\xC3\xBC\xC3\x9F/\xE2\x80\xA8",
                                     "\xF0\x9F\x98\x80", "caf\xE9 \xED\xA0\x80 ok"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders
