// The local store's layout, status and request, lookups and queries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <semaphore>

#include "store/vdir/layout.h"
#include "store_fixture.h"
#include "text/utf.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;

std::string utf8(const OptText& t) { return t ? encodeUtf8(*t).value_or("<bad>") : "<none>"; }

std::vector<std::string> ids(const ReminderArray& reminders) {
  std::vector<std::string> out;
  for (const auto& r : reminders) out.push_back(utf8(r->calendarItemIdentifier()));
  return out;
}

ReminderPredicate incomplete(std::optional<ListArray> lists = std::nullopt) {
  return ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::move(lists));
}

TEST(Root, FromTheEnvironment) {
  EXPECT_EQ(rootFromEnvironment("/data", "/home/a"), "/data/reminders");
  EXPECT_EQ(rootFromEnvironment(nullptr, "/home/a"), "/home/a/.local/share/reminders");
  EXPECT_EQ(rootFromEnvironment("", "/home/a"), "/home/a/.local/share/reminders");
  EXPECT_EQ(rootFromEnvironment("relative/data", "/home/a"), "/home/a/.local/share/reminders");
  EXPECT_EQ(rootFromEnvironment(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(rootFromEnvironment(nullptr, "relative"), std::nullopt);
}

TEST_F(StoreTest, StatusFollowsTheRoot) {
  const auto missing = makeVdirPlatform({(base_ / "none" / "reminders").string(), {}});
  EXPECT_EQ(missing->authorizationStatusForEntityType(1), kStatusNotDetermined);
  EXPECT_EQ(makeVdirPlatform({})->authorizationStatusForEntityType(1), kStatusNotDetermined);
  EXPECT_EQ(platform()->authorizationStatusForEntityType(1), kStatusAuthorized);
  // Judged from the mode bits, so it holds for root too.
  for (const mode_t mode : {0300, 0600, 0000}) {
    ::chmod(root_.c_str(), mode);
    EXPECT_EQ(platform()->authorizationStatusForEntityType(1), kStatusDenied) << mode;
  }
  ::chmod(root_.c_str(), 0500);
  EXPECT_EQ(platform()->authorizationStatusForEntityType(1), kStatusAuthorized);
  write("../file-root", "x");
  EXPECT_EQ(
      makeVdirPlatform({(base_ / "file-root").string(), {}})->authorizationStatusForEntityType(1),
      kStatusDenied);
}

TEST_F(StoreTest, RequestCreatesTheRootOnAnotherThread) {
  const std::string root = (base_ / "deep" / "er" / "reminders").string();
  auto p = makeVdirPlatform({root, {}});
  auto s = p->makeStore();
  std::promise<std::pair<bool, std::thread::id>> done;
  std::optional<StoreError> notSent;
  s->requestAccessToEntityType(
      1,
      [&](bool granted, std::optional<StoreError>) {
        done.set_value({granted, std::this_thread::get_id()});
      },
      notSent);
  EXPECT_FALSE(notSent.has_value());
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [granted, thread] = f.get();
  EXPECT_TRUE(granted);
  EXPECT_NE(thread, std::this_thread::get_id());
  struct stat st;
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(p->authorizationStatusForEntityType(1), kStatusAuthorized);
}

TEST_F(StoreTest, RequestReportsADeniedRootAsNotGranted) {
  ::chmod(root_.c_str(), 0200);
  auto s = store();
  std::promise<bool> done;
  std::optional<StoreError> notSent;
  s->requestFullAccessToReminders(
      [&](bool granted, std::optional<StoreError>) { done.set_value(granted); }, notSent);
  EXPECT_FALSE(notSent.has_value());
  EXPECT_FALSE(done.get_future().get());
}

TEST_F(StoreTest, ListsAccountsAndTitles) {
  write("work/displayname", "  Work account \n");
  write("work/inbox/displayname", "\xC2\xA0\tInbox \xE3\x80\x80\r\n");
  write("work/inbox/a.ics", todoFile("SUMMARY:a\n"));
  write("work/empty/.keep", "");
  write("home/events/e.ics", eventFile());
  write("home/mixed/e.ics", eventFile());
  write("home/mixed/t.ics", todoFile(""));
  write("home/blank/displayname", "   \n");
  write("home/blank/bad.ics", "not a calendar");
  write(".hidden/list/a.ics", todoFile(""));
  write("home/readonly/a.ics", todoFile(""));
  ::chmod(path("home/readonly").c_str(), 0555);
  write("home/not-a-list", "x");

  auto s = store();
  const auto found = lists(*s);
  ASSERT_TRUE(found.has_value());
  std::vector<std::string> seen;
  for (const auto& l : *found) {
    seen.push_back(utf8(l->calendarIdentifier()) + "|" + utf8(l->title()) + "|" +
                   utf8(l->sourceTitle()) + "|" + (l->allowsContentModifications() ? "rw" : "ro") +
                   "|" + std::to_string(l->allowedEntityTypes()));
  }
  // A list of events only is left out; one with only unusable files holds no item and stays.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "home/blank|blank|home|rw|2", "home/mixed|mixed|home|rw|2",
                      "home/readonly|readonly|home|ro|2", "work/empty|empty|Work account|rw|2",
                      "work/inbox|Inbox|Work account|rw|2"}));

  const auto events = list(*s, u"home/events");
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->allowedEntityTypes() & kEntityMaskReminder, 0u);
  EXPECT_NE(list(*s, u"home/mixed"), nullptr);
  EXPECT_EQ(list(*s, u".hidden/list"), nullptr);
}

TEST_F(StoreTest, NamesThatAreNotUtf8AreLeftOut) {
  write("acc/list/good.ics", todoFile(""));
  write("acc/list/bad\xFF.ics", todoFile(""));
  write("acc/l\xC3\x28/a.ics", todoFile(""));
  write("acc/list/caf\xC3\xA9.ics", todoFile(""));
  // Their identifiers would end in "/." and "/..", which name nothing.
  write("acc/list/..ics", todoFile(""));
  write("acc/list/...ics", todoFile(""));
  auto s = store();
  EXPECT_EQ(ids(fetch(*s, incomplete())),
            (std::vector<std::string>{"acc/list/caf\xC3\xA9", "acc/list/good"}));
  EXPECT_EQ(lists(*s)->size(), 1u);
}

TEST_F(StoreTest, QueriesDeliverReminderFieldsInIdentifierOrder) {
  write("b/list/z.ics", todoFile("SUMMARY:z\n"));
  write("a/b-c/y.ics", todoFile("SUMMARY:y\nDUE;VALUE=DATE:20240312\n"));
  write("a/b/x.ics", crlf(todoFile("SUMMARY:x\n")));
  write("a/b/w.ics", todoFile("SUMMARY:w\nSTATUS:COMPLETED\nCOMPLETED:20240312T081500Z\n"));
  write("a/b/v.ics", todoFile("SUMMARY:v\nCOMPLETED:20240310T000000Z\n"));
  write("a/b/u.ics", todoFile("SUMMARY:u\nSTATUS:COMPLETED\n"));
  // Cancelled: neither open nor completed.
  write("a/b/t.ics", todoFile("SUMMARY:t\nSTATUS:CANCELLED\n"));
  write("a/b/event.ics", eventFile());
  write("a/b/broken.ics", todoFile("DUE:never\n"));
  write("a/b/notes.txt", todoFile(""));
  write("a/b/.reminders-1-0.tmp", todoFile(""));
  write("a/b/.ics", todoFile(""));
  auto s = store();

  const ReminderArray open = fetch(*s, incomplete());
  // "a/b-c/..." sorts before "a/b/..." because '-' comes before '/'.
  EXPECT_EQ(ids(open), (std::vector<std::string>{"a/b-c/y", "a/b/x", "b/list/z"}));
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(utf8(open[0]->title()), "y");
  EXPECT_EQ(utf8(open[0]->calendar()->calendarIdentifier()), "a/b-c");
  EXPECT_EQ(open[0]->dueDateComponents()->day, 12);
  EXPECT_FALSE(open[1]->dueDateComponents().has_value());

  const Instant since = Instant(std::chrono::seconds(1710201600));  // 2024-03-12T00:00:00Z
  const ReminderArray done =
      fetch(*s, ReminderPredicate::completed(since, std::nullopt, std::nullopt));
  EXPECT_EQ(ids(done), (std::vector<std::string>{"a/b/w"}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0]->isCompleted());
  EXPECT_EQ(done[0]->completionDate(), since + std::chrono::minutes(8 * 60 + 15));

  const ReminderArray allDone =
      fetch(*s, ReminderPredicate::completed(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(ids(allDone), (std::vector<std::string>{"a/b/u", "a/b/v", "a/b/w"}));
}

TEST_F(StoreTest, QueriesReadLargeFilesAndFilesWithoutAFinalLineEnd) {
  const std::string big = todoFile("SUMMARY:big\nDESCRIPTION:" + std::string(200000, 'x') + "\n");
  const std::string cut = todoFile("SUMMARY:cut\n");
  write("a/l/big.ics", big);
  write("a/l/cut.ics", cut.substr(0, cut.size() - 1));
  write("a/l/empty.ics", "");
  auto s = store();
  const ReminderArray open = fetch(*s, incomplete());
  ASSERT_EQ(ids(open), (std::vector<std::string>{"a/l/big", "a/l/cut"}));
  EXPECT_EQ(utf8(open[0]->title()), "big");
  EXPECT_NE(reminder(*s, u"a/l/big"), nullptr);
  EXPECT_NE(reminder(*s, u"a/l/cut"), nullptr);
  EXPECT_EQ(item(*s, u"a/l/empty"), nullptr);
}

TEST_F(StoreTest, TitlesAreDecodedFromUtf8) {
  write("a/l/plain.ics", todoFile("SUMMARY:Caf\xC3\xA9 \xF0\x9F\x98\x80\n"));
  write("a/l/bad.ics", todoFile("SUMMARY:a\xFF\xC3"
                                "b\n"));
  write("a/l/none.ics", todoFile(""));
  auto s = store();
  EXPECT_EQ(reminder(*s, u"a/l/plain")->title(), u"Caf\u00E9 \U0001F600");
  // A byte that is not UTF-8 does not hide the reminder.
  EXPECT_EQ(reminder(*s, u"a/l/bad")->title(), u"a\uFFFD\uFFFDb");
  EXPECT_EQ(reminder(*s, u"a/l/none")->title(), std::nullopt);
}

TEST_F(StoreTest, QueriesKeepToTheGivenLists) {
  write("a/one/x.ics", todoFile(""));
  write("a/two/y.ics", todoFile(""));
  write("a/three/z.ics", todoFile(""));
  auto s = store();
  const auto two = list(*s, u"a/two");
  const auto one = list(*s, u"a/one");
  ASSERT_TRUE(two && one);
  EXPECT_EQ(ids(fetch(*s, incomplete(ListArray{two, one, two}))),
            (std::vector<std::string>{"a/one/x", "a/two/y"}));
  EXPECT_TRUE(fetch(*s, incomplete(ListArray{})).empty());
}

TEST_F(StoreTest, AQueryOfAManyFileStoreHasEveryReminderOnce) {
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "acc/l%d/%04d.ics", i % 3, i);
    write(name, todoFile(i % 2 ? "STATUS:COMPLETED\n" : "SUMMARY:open\n"));
  }
  auto s = store();
  const auto open = ids(fetch(*s, incomplete()));
  EXPECT_EQ(open.size(), 150u);
  EXPECT_TRUE(std::is_sorted(open.begin(), open.end()));
  EXPECT_EQ(std::adjacent_find(open.begin(), open.end()), open.end());
}

TEST_F(StoreTest, LookupFindsRemindersAndEventsButNotUnusableFiles) {
  write("a/l/t.ics", todoFile("SUMMARY:task\n"));
  write("a/l/e.ics", eventFile());
  write("a/l/bad.ics", todoFile("DUE:20240230\n"));
  write("a/l/journal.ics", "BEGIN:VCALENDAR\nBEGIN:VJOURNAL\nEND:VJOURNAL\nEND:VCALENDAR\n");
  auto s = store();
  const auto task = reminder(*s, u"a/l/t");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(utf8(task->title()), "task");
  EXPECT_TRUE(task->calendar()->allowsContentModifications());
  const auto event = item(*s, u"a/l/e");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(dynamic_cast<Reminder*>(event.get()), nullptr);
  EXPECT_EQ(item(*s, u"a/l/bad"), nullptr);
  EXPECT_EQ(item(*s, u"a/l/journal"), nullptr);
  EXPECT_EQ(item(*s, u"a/l/missing"), nullptr);
  EXPECT_EQ(item(*s, u" a/l/t"), nullptr);
}

TEST_F(StoreTest, IdentifiersFromOutsideNeverLeaveTheRoot) {
  // Entries outside the root that a careless lookup would reach.
  write("../outside/list/x.ics", todoFile("SUMMARY:outside\n"));
  write("../x.ics", todoFile(""));
  write("a/l/x.ics", todoFile(""));
  write("a/l/sub/y.ics", todoFile(""));
  fs::create_directory_symlink(base_ / "outside", path("linked"));
  fs::create_directory_symlink(base_ / "outside" / "list", path("a/linkedlist"));
  fs::create_symlink(base_ / "x.ics", path("a/l/linked.ics"));
  fs::create_symlink(path("a/l/x.ics"), path("a/l/inside.ics"));
  auto s = store();
  ASSERT_NE(reminder(*s, u"a/l/x"), nullptr);
  const std::u16string items[] = {u"../outside/list/x",
                                  u"a/../../outside/list/x",
                                  u"a/l/../../../x",
                                  u"./a/l/x",
                                  u"a/./l/x",
                                  u"a/l/./x",
                                  u"/a/l/x",
                                  u"a//l/x",
                                  u"a/l//x",
                                  u"a/l/x/",
                                  u"a/l/",
                                  u"a/l",
                                  u"a/l/sub/y",
                                  u"linked/list/x",
                                  u"a/linkedlist/x",
                                  u"a/l/linked",
                                  u"a/l/inside",
                                  std::u16string(u"a/l/x\0", 6),
                                  u"",
                                  u"a/l/x.ics",
                                  std::u16string(1, char16_t(0xD800)) + u"/l/x"};
  for (const auto& id : items) {
    EXPECT_EQ(item(*s, id), nullptr) << utf8(id);
  }
  const std::u16string lists[] = {u"..", u"../outside",  u"a/..",         u"a/.",
                                  u".",  u"/a/l",        u"a/l/",         u"a//l",
                                  u"a",  u"linked/list", u"a/linkedlist", u"a/l/sub"};
  for (const auto& id : lists) {
    EXPECT_EQ(list(*s, id), nullptr) << utf8(id);
  }
  // Nothing below the root is reached through a symbolic link, so queries see none of it.
  EXPECT_EQ(ids(fetch(*s, incomplete())), (std::vector<std::string>{"a/l/x"}));
}

TEST_F(StoreTest, ReminderFieldsCanBeChangedInMemory) {
  write("a/l/t.ics", todoFile("DUE:20240312T093000Z\n"
                              "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240312T081500Z\n"
                              "ACTION:DISPLAY\nEND:VALARM\n"));
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->isCompleted());
  r->setCompleted(true);
  EXPECT_TRUE(r->isCompleted());
  ASSERT_TRUE(r->completionDate().has_value());
  r->setCompleted(false);
  EXPECT_FALSE(r->completionDate().has_value());

  auto alarms = r->alarms();
  ASSERT_TRUE(alarms && alarms->size() == 1u);
  const Instant first = *(*alarms)[0]->absoluteDate();
  auto copy = (*alarms)[0]->copy();
  copy->setAbsoluteDate(first + std::chrono::hours(48));
  EXPECT_EQ((*r->alarms())[0]->absoluteDate(), first);
  r->setAlarms({copy});
  EXPECT_EQ((*r->alarms())[0]->absoluteDate(), first + std::chrono::hours(48));
  r->setDueDateComponents(std::nullopt);
  EXPECT_FALSE(r->dueDateComponents().has_value());
}

}  // namespace
}  // namespace reminders::vdir::testing
