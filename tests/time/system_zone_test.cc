// The zone source against the C library: for every zone the system lists and every form TZ can
// take, the offsets must be the ones localtime_r gives under that TZ.
#include "time/system_zone.h"

#include <gtest/gtest.h>
#include <unicode/basictz.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/with_tz.h"
#include "time/civil.h"

namespace reminders::testing {
namespace {

constexpr int64_t kDay = 86400;
const int64_t kFrom = 0;                                  // 1970-01-01
const int64_t kUntil = daysFromCivil(2038, 1, 1) * kDay;  // up to the end of 2037

int64_t libcOffset(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local {};
  ::localtime_r(&tt, &local);
  return local.tm_gmtoff;
}

// The instants to compare at: a grid over 1970-2037, and both sides of every change that either
// side sees (the C library's found by bisecting the grid).
std::vector<int64_t> instantsFor(const ZoneRules& rules, const std::string& label) {
  constexpr int64_t kStep = 29 * kDay + 7 * 3600 + 13;
  std::set<int64_t> ours;
  for (auto c = rules.nextChange(kFrom); c && *c < kUntil; c = rules.nextChange(*c)) {
    ours.insert(*c);
  }
  std::set<int64_t> at;
  int64_t previous = kFrom;
  for (int64_t t = kFrom; t < kUntil; t += kStep) {
    at.insert(t);
    if (t != kFrom && libcOffset(t) != libcOffset(previous)) {
      int64_t lo = previous, hi = t;  // offsets differ at lo and hi
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (libcOffset(mid) == libcOffset(lo) ? lo : hi) = mid;
      }
      at.insert(lo);
      at.insert(hi);
      EXPECT_TRUE(ours.contains(hi)) << label << ": no change found at " << hi;
    }
    previous = t;
  }
  for (const int64_t c : ours) {
    at.insert(c - 1);
    at.insert(c);
  }
  return {at.begin(), at.end()};
}

// Compares the process's zone under the TZ already set with localtime_r; with `icu`, ICU's
// rendering of the zone too. Gives the number of instants compared.
size_t compareWithLibc(const std::string& label, bool icu) {
  const std::shared_ptr<const Zone> zone = processZone();
  const std::unique_ptr<icu::BasicTimeZone> icuZone = icu ? zone->icuZone() : nullptr;
  if (icu) {
    EXPECT_NE(icuZone, nullptr) << label;
  }
  const std::vector<int64_t> instants = instantsFor(zone->rules(), label);
  size_t mismatches = 0;
  for (const int64_t t : instants) {
    const int64_t expected = libcOffset(t);
    const int64_t got = zone->rules().offsetAt(t);
    if (got != expected && ++mismatches <= 3) {
      ADD_FAILURE() << label << " at " << t << ": " << got << " s, localtime_r " << expected;
    }
    if (icuZone) {
      int32_t raw = 0, saving = 0;
      UErrorCode status = U_ZERO_ERROR;
      icuZone->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, saving, status);
      if ((raw + saving) / 1000 != expected && ++mismatches <= 3) {
        ADD_FAILURE() << label << " (ICU) at " << t << ": " << (raw + saving) / 1000
                      << " s, localtime_r " << expected;
      }
    }
  }
  return instants.size();
}

// The listed zones in shards, each its own test process: the C library keeps every zone name
// it has read in a list it searches, which makes one process reading every zone four times slow.
constexpr int kShards = 16;
class EveryListedZone : public ::testing::TestWithParam<int> {};

TEST_P(EveryListedZone, InEveryNamingFormAgreesWithLocaltime) {
  const std::vector<std::string>& names = systemZoneNames();
  ASSERT_GT(names.size(), 400u) << "the system's tzdata.zi lists the zones";
  for (size_t i = static_cast<size_t>(GetParam()); i < names.size(); i += kShards) {
    const std::string& name = names[i];
    const std::string path = "/usr/share/zoneinfo/" + name;
    for (const std::string& tz : {name, ":" + name, path, ":" + path}) {
      const WithTz with(tz);
      EXPECT_EQ(processZone()->id(), name) << tz;
      EXPECT_GE(compareWithLibc("TZ=" + tz, tz == name), 300u) << tz;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SystemZone, EveryListedZone, ::testing::Range(0, kShards));

// Rules as TZ gives them, and the odd corners the C library accepts.
TEST(SystemZone, PosixRulesAgreeWithLocaltime) {
  const char* const kRules[] = {
      "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "<+03>-3",
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",      // negative change times (Nuuk)
      "IST-2IDT,M3.4.4/26,M10.5.0",            // past midnight (Jerusalem)
      "<-04>4<-03>,M9.1.6/24,M4.1.6/24",       // southern hemisphere at 24:00 (Santiago)
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // half-hour saving (Lord Howe)
      "NZST-12NZDT,M9.5.0,M4.1.0/3",
      "IST-1GMT0,M10.5.0,M3.5.0/1",             // negative saving (Dublin)
      "AAA3BBB,J60/1,J300/1:30",                // Julian days, no February 29
      "AAA3BBB,59/0,300/0",                     // zero-based days, February 29 counted
      "EST5EDT,0/0,J365/25",                    // daylight all year, as tz writes it
      "XXX-5YYY-6:30,M1.1.0/-100,M12.5.6/170",  // change times days away from their day
      "UTC0",
      "ABC+4:30",
      "<UTC+14>-14",
      "AAA-25",  // offset hours capped at 24
      "EST5EDT4,M4.1.0,M10.5.0",
      "EST5EDT,M4.1.0",  // the end left to its default
      "garbage",         // not a rule: UTC
      "",                // empty: UTC
  };
  for (const char* rule : kRules) {
    const WithTz with{std::string(rule)};
    compareWithLibc(std::string("TZ=") + rule, true);
  }
  const WithTz unset(std::nullopt);
  compareWithLibc("TZ unset", true);
}

}  // namespace
}  // namespace reminders::testing
