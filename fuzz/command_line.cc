// Whole command lines through the helper's real entry point against the store double: whatever
// the arguments, one answer line (compact JSON or the fallback line), exit status 0 or 1 to
// match it, a known error code, and nothing on standard error.
//
// The first byte picks the access status and the system version the double reports; the rest
// is the argument vector after the program name, entries separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "answer/answer.h"
#include "cli/run.h"
#include "fuzz/support/forked_run.h"
#include "support/fake_store.h"

namespace reminders::fuzz {
namespace {

using testing::FakePlatform;

// A small store: a writable and a read-only list, an open reminder with a due, a start and
// alarms, a completed one, one whose title holds an unpaired surrogate, and an event.
FakePlatform& platform() {
  static FakePlatform* made = [] {
    static FakePlatform p;
    auto home = p.addList(u"L1", u"Home", u"Local");
    auto shared = p.addList(u"L2", u"Shared", std::nullopt);
    shared->writable_ = false;
    auto open = p.addReminder(u"R1", u"Pay rent", home);
    DateComponents due;
    due.year = 2024;
    due.month = 3;
    due.day = 10;
    due.hour = 9;
    due.minute = 30;
    due.timeZone = "Europe/Berlin";
    due.calendar = kGregorianCalendar;
    open->due_ = due;
    DateComponents start = due;
    start.day = 9;
    open->start_ = start;
    open->alarms_ = std::vector<std::shared_ptr<Alarm>>{
        std::make_shared<testing::FakeAlarm>(Instant(std::chrono::seconds(1710058500)), 0),
        std::make_shared<testing::FakeAlarm>(std::nullopt, 1)};
    auto done = p.addReminder(u"R2", u"Filed taxes", home);
    done->completed_ = true;
    done->completionDate_ = Instant(std::chrono::seconds(1710231300));
    auto odd = p.addReminder(u"R3", Text{u'a', char16_t(0xD800), u'b'}, shared);
    p.items[u"E1"] = std::make_shared<testing::FakeEvent>();
    p.fetchResult = ReminderArray{open, done, odd};
    return &p;
  }();
  return *made;
}

// The child's run: the first byte picks the double's status and system version, the rest is
// the argument vector after the program name.
void runInChild(std::string_view payload) {
  FakePlatform& p = platform();
  static constexpr int64_t kStatuses[] = {
      kStatusAuthorized, kStatusAuthorized, kStatusAuthorized, kStatusNotDetermined,
      kStatusDenied,     kStatusRestricted, kStatusWriteOnly,  7};
  const auto first = static_cast<unsigned char>(payload[0]);
  p.status = kStatuses[first & 7];
  p.macOS14 = (first & 8) != 0;
  std::vector<std::string> argv{"reminders-helper"};
  if (payload.size() > 1) {
    argv.emplace_back();
    for (const char c : payload.substr(1)) {
      if (c == '\0') {
        argv.emplace_back();
      } else {
        argv.back().push_back(c);
      }
    }
  }
  std::vector<const char*> raw;
  for (const auto& a : argv) raw.push_back(a.c_str());
  raw.push_back(nullptr);
  // Deadlines short enough for a fuzzer, long enough that the double's immediate completions
  // always come first.
  runHelper(static_cast<int>(argv.size()), raw.data(), p,
            Deadlines{std::chrono::seconds(2), std::chrono::seconds(2)});
}

const bool kServer = startForkServer(&runInChild);

const std::set<std::string> kCodes = {"bad-args",  "denied", "not-determined", "not-found",
                                      "read-only", "failed", "timeout"};

}  // namespace
}  // namespace reminders::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace reminders;
  using namespace reminders::fuzz;
  if (size == 0) return 0;
  const ChildResult r = runCounted(std::string_view(reinterpret_cast<const char*>(data), size));
  requireOneAnswer(r);
  if (r.out != kFallbackLine && r.exitStatus == 1) {
    const Json answer = Json::parse(r.out.substr(0, r.out.size() - 1));
    require(answer["code"].is_string() && kCodes.contains(answer["code"].get<std::string>()) &&
                answer["message"].is_string(),
            "an error answer without a known code and a message", r);
  }
  return 0;
}
