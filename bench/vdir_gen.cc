// Generates a local store of small reminder files for the benchmark:
//   vdir_gen ROOT COUNT
// makes ROOT/ACCOUNT/LIST/NAME.ics in two accounts of two lists each. Half the reminders are
// completed, the due forms are mixed (none, day, UTC, zoned, floating), a quarter have an
// absolute alarm. Lines end in CR LF, as most programs write them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool makeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string reminderFile(int i, const std::string& uid) {
  char buf[160];
  std::string f = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//reminders bench//EN\r\n";
  f += "BEGIN:VTODO\r\nUID:" + uid + "\r\n";
  f += "DTSTAMP:20240301T100000Z\r\nCREATED:20240301T100000Z\r\nLAST-MODIFIED:20240301T100000Z\r\n";
  std::snprintf(buf, sizeof buf, "SUMMARY:Reminder number %d\\, generated\r\n", i);
  f += buf;
  f += "PRIORITY:5\r\n";
  const int day = 1 + i % 28;
  if (i % 2 == 1) {
    std::snprintf(buf, sizeof buf,
                  "STATUS:COMPLETED\r\nCOMPLETED:202403%02dT%02d1500Z\r\nPERCENT-COMPLETE:100\r\n",
                  day, i % 24);
  } else {
    std::snprintf(buf, sizeof buf, "STATUS:NEEDS-ACTION\r\n");
  }
  f += buf;
  switch ((i / 2) % 5) {
    case 0:
      buf[0] = 0;
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "DUE;VALUE=DATE:202404%02d\r\n", day);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "DUE:202404%02dT093000Z\r\n", day);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "DUE;TZID=Europe/Berlin:202404%02dT093000\r\n", day);
      break;
    default:
      std::snprintf(buf, sizeof buf, "DUE:202404%02dT093000\r\n", day);
      break;
  }
  f += buf;
  if (i % 8 == 0 || i % 8 == 3) {
    std::snprintf(buf, sizeof buf,
                  "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n"
                  "TRIGGER;VALUE=DATE-TIME:202404%02dT081500Z\r\nEND:VALARM\r\n",
                  day);
    f += buf;
  }
  f += "END:VTODO\r\nEND:VCALENDAR\r\n";
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vdir_gen ROOT COUNT\n");
    return 2;
  }
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]);
  const char* accounts[] = {"personal", "work"};
  const char* lists[] = {"tasks", "errands"};
  if (!makeDir(root)) return 1;
  for (const char* a : accounts) {
    if (!makeDir(root + "/" + a)) return 1;
    for (const char* l : lists) {
      if (!makeDir(root + "/" + a + "/" + l)) return 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    char uid[64];
    std::snprintf(uid, sizeof uid, "%08x-4e2a-4c1b-9f3d-%012d",
                  static_cast<unsigned>(i * 2654435761u), i);
    const std::string path =
        root + "/" + accounts[i % 2] + "/" + lists[(i / 2) % 2] + "/" + uid + ".ics";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const std::string content = reminderFile(i, uid);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return 0;
}
