// Generates a local store of reminder files for the benchmark:
//   vdir_gen ROOT COUNT [--lists N] [--accounts N] [--realistic]
// makes ROOT/ACCOUNT/LIST/NAME.ics: COUNT reminders spread evenly over N lists (one list,
// "tasks", by default; with more, "list-0000", "list-0001", ...), the lists spread evenly over
// the accounts ("personal" by default; with more, "account-0", "account-1", ...). Half the
// reminders of each list are completed, the due forms are mixed (none, day, UTC, zoned,
// floating), a quarter have an absolute alarm. Lines end in CR LF, as most programs write them.
//
// --realistic writes files of about 1.7 KB as calendar programs do: a VTIMEZONE, TZID dues and
// starts, every fifth file a start in a zone by its Windows name as Outlook writes it (with
// that zone's VTIMEZONE), alarms (relative and absolute), a folded DESCRIPTION of some 450
// bytes, categories, X- properties, and for every tenth reminder a recurrence with an exception
// (a second VTODO with RECURRENCE-ID).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool makeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string format(const char* fmt, int a, int b = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

std::string dueLine(int i, int day) {
  switch ((i / 2) % 5) {
    case 0:
      return "";
    case 1:
      return format("DUE;VALUE=DATE:202404%02d\r\n", day);
    case 2:
      return format("DUE:202404%02dT093000Z\r\n", day);
    case 3:
      return format("DUE;TZID=Europe/Berlin:202404%02dT093000\r\n", day);
    default:
      return format("DUE:202404%02dT093000\r\n", day);
  }
}

std::string statusLines(int i, int day) {
  if (i % 2 == 1) {
    return format("STATUS:COMPLETED\r\nCOMPLETED:202403%02dT%02d1500Z\r\nPERCENT-COMPLETE:100\r\n",
                  day, i % 24);
  }
  return "STATUS:NEEDS-ACTION\r\n";
}

std::string smallFile(int i, int mix, const std::string& uid) {
  std::string f = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//reminders bench//EN\r\n";
  f += "BEGIN:VTODO\r\nUID:" + uid + "\r\n";
  f += "DTSTAMP:20240301T100000Z\r\nCREATED:20240301T100000Z\r\nLAST-MODIFIED:20240301T100000Z\r\n";
  f += format("SUMMARY:Reminder number %d\\, generated\r\n", i);
  f += "PRIORITY:5\r\n";
  const int day = 1 + i % 28;
  f += statusLines(mix, day);
  f += dueLine(mix, day);
  if (i % 8 == 0 || i % 8 == 3) {
    f += format(
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n"
        "TRIGGER;VALUE=DATE-TIME:202404%02dT081500Z\r\nEND:VALARM\r\n",
        day);
  }
  f += "END:VTODO\r\nEND:VCALENDAR\r\n";
  return f;
}

constexpr const char* kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nX-LIC-LOCATION:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

// The zone Outlook names "W. Europe Standard Time", as it writes it.
constexpr const char* kOutlookZone =
    "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n";

// A DESCRIPTION line of some 450 bytes, folded at 75 octets as the format asks.
std::string description(int i) {
  std::string text = format("Notes for reminder %d: ", i);
  while (text.size() < 420) {
    text +=
        "bring the signed forms\\, the receipts from March and the spare key\\; ask about the "
        "parking permit.\\n";
  }
  text.resize(420);
  if (text.back() == '\\') text.pop_back();
  std::string folded = "DESCRIPTION:";
  size_t width = folded.size();
  for (const char c : text) {
    if (width == 75) {
      folded += "\r\n ";
      width = 1;
    }
    folded += c;
    ++width;
  }
  return folded + "\r\n";
}

std::string realisticFile(int i, int mix, const std::string& uid) {
  const int day = 1 + i % 28;
  const bool recurring = i % 10 == 4;
  std::string f =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp.//Calendar 15.0//EN\r\n"
      "CALSCALE:GREGORIAN\r\n";
  const bool outlook = i % 5 == 2;
  f += kBerlin;
  if (outlook) f += kOutlookZone;
  auto todo = [&](bool exception) {
    f += "BEGIN:VTODO\r\nUID:" + uid + "\r\n";
    f += "DTSTAMP:20240301T100000Z\r\nCREATED:20240301T100000Z\r\n";
    f += "LAST-MODIFIED:20240301T100000Z\r\nSEQUENCE:2\r\n";
    f += format("SUMMARY:Reminder number %d\\, generated – größer\r\n", i);
    f += description(i);
    f += "CATEGORIES:Home,Errands\r\nPRIORITY:5\r\nCLASS:PRIVATE\r\n";
    f += "X-EXAMPLE-SORT-ORDER:" + std::to_string(100000 + i) + "\r\n";
    f += "X-EXAMPLE-COLOR;VALUE=TEXT:#FF2968\r\n";
    f += statusLines(mix, day);
    f += format(outlook ? "DTSTART;TZID=\"W. Europe Standard Time\":202404%02dT080000\r\n"
                        : "DTSTART;TZID=Europe/Berlin:202404%02dT080000\r\n",
                day);
    const std::string due = dueLine(mix, day);
    f += due.empty() ? format("DUE;TZID=Europe/Berlin:202404%02dT093000\r\n", day) : due;
    if (recurring && !exception) f += "RRULE:FREQ=WEEKLY;COUNT=10\r\n";
    if (exception) f += format("RECURRENCE-ID;TZID=Europe/Berlin:202405%02dT080000\r\n", day);
    f += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n"
         "TRIGGER;RELATED=START:-PT15M\r\nEND:VALARM\r\n";
    if (i % 4 == 0) {
      f += format(
          "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n"
          "TRIGGER;VALUE=DATE-TIME:202404%02dT081500Z\r\nEND:VALARM\r\n",
          day);
    }
    f += "END:VTODO\r\n";
  };
  todo(false);
  if (recurring) todo(true);
  f += "END:VCALENDAR\r\n";
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vdir_gen ROOT COUNT [--lists N] [--accounts N] [--realistic]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]);
  int listCount = 1;
  int accountCount = 1;
  bool realistic = false;
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "--lists") == 0 && a + 1 < argc) {
      listCount = std::max(1, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--accounts") == 0 && a + 1 < argc) {
      accountCount = std::max(1, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--realistic") == 0) {
      realistic = true;
    } else {
      std::fprintf(stderr, "vdir_gen: unknown option %s\n", argv[a]);
      return 2;
    }
  }
  auto account = [&](int l) {
    return root + "/" +
           (accountCount == 1 ? std::string("personal") : format("account-%d", l % accountCount));
  };
  if (!makeDir(root)) return 1;
  for (int a = 0; a < accountCount; ++a) {
    if (!makeDir(account(a))) return 1;
  }
  auto listDir = [&](int l) {
    return account(l) + "/" + (listCount == 1 ? std::string("tasks") : format("list-%04d", l));
  };
  for (int l = 0; l < listCount; ++l) {
    if (!makeDir(listDir(l))) return 1;
  }
  for (int i = 0; i < count; ++i) {
    char uid[64];
    std::snprintf(uid, sizeof uid, "%08x-4e2a-4c1b-9f3d-%012d",
                  static_cast<unsigned>(i * 2654435761u), i);
    const std::string path = listDir(i % listCount) + "/" + uid + ".ics";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    // The status and due forms go by `mix`, which alternates within each list as `i` does in
    // a store of one list (item i is in list i % listCount): no list holds only completed
    // reminders.
    const int mix = i / listCount + i % listCount;
    const std::string content = realistic ? realisticFile(i, mix, uid) : smallFile(i, mix, uid);
    std::fwrite(content.data(), 1, content.size(), f);
    if (std::fclose(f) != 0) return 1;
  }
  return 0;
}
