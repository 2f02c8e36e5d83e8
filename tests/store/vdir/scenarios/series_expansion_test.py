#!/usr/bin/python3
"""Closing an occurrence of a repeating reminder, checked against an independent expansion.

Each case is a reminder file of one series. The built helper closes it as the host would (its
stdout line, exit status and empty stderr are checked); then python-dateutil's rrule, reading
the files through python-icalendar, expands the series before the close, the closed file and
the new file of the next occurrence. The closed file must hold the closed occurrence alone, and
the new one every later occurrence of the series before the close, and nothing else.

Usage: series_expansion_test.py HELPER
"""

import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import icalendar
import pytz
from dateutil import rrule

HELPER = None
ZONE = "Europe/Berlin"
# The series are compared up to this wall-clock time of their zone.
HORIZON = datetime.datetime(2031, 1, 1)


def calendar(todo_lines):
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", "BEGIN:VTODO",
             "UID:series", "SUMMARY:Series"] + todo_lines + ["END:VTODO", "END:VCALENDAR", ""]
    return "\r\n".join(lines)


# name, the VTODO's date and rule lines
CASES = [
    ("rdate next",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=WEEKLY",
      "RDATE;TZID=Europe/Berlin:20240306T090000"]),
    ("exdate next",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=WEEKLY",
      "EXDATE;TZID=Europe/Berlin:20240311T090000,20240325T090000"]),
    ("count with rdate",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=WEEKLY;COUNT=4",
      "RDATE;TZID=Europe/Berlin:20240306T090000"]),
    ("count with exdate",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=DAILY;COUNT=5",
      "EXDATE;TZID=Europe/Berlin:20240305T090000"]),
    ("monthly on the 31st",
     ["DTSTART;VALUE=DATE:20240131", "RRULE:FREQ=MONTHLY", "RDATE;VALUE=DATE:20240215"]),
    ("yearly on 29 february",
     ["DTSTART;VALUE=DATE:20240229", "RRULE:FREQ=YEARLY", "RDATE;VALUE=DATE:20250301"]),
    ("rdate at another time of day",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=DAILY;INTERVAL=2",
      "RDATE;TZID=Europe/Berlin:20240304T170000,20240305T100000"]),
    ("every other week, rdate in its week",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=WEEKLY;INTERVAL=2",
      "RDATE;TZID=Europe/Berlin:20240307T090000"]),
    ("across the change of offset",
     ["DTSTART;TZID=Europe/Berlin:20240330T093000", "RRULE:FREQ=DAILY;COUNT=4"]),
    ("secondly, weekly in effect",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000",
      "RRULE:FREQ=SECONDLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0;BYSECOND=0;COUNT=5"]),
    ("minutely, yearly in effect",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000",
      "RRULE:FREQ=MINUTELY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=0"]),
    ("weekly by set position",
     ["DTSTART;TZID=Europe/Berlin:20240308T090000",
      "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1;UNTIL=20240430T000000Z"]),
    ("monthly last workday",
     ["DTSTART;TZID=Europe/Berlin:20240329T090000",
      "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"]),
]


def wall(value, zone):
    """A DATE or DATE-TIME as a naive wall-clock time of `zone` (a date at midnight)."""
    if not isinstance(value, datetime.datetime):
        return datetime.datetime(value.year, value.month, value.day)
    if value.tzinfo is None:
        return value
    return value.astimezone(zone).replace(tzinfo=None)


def dates_of(prop, zone):
    out = []
    for p in prop if isinstance(prop, list) else [prop]:
        out += [wall(d.dt[0] if isinstance(d.dt, tuple) else d.dt, zone) for d in p.dts]
    return out


def rule_text(recur, zone):
    """An RRULE's text with an UNTIL in UTC expressed in the series' wall-clock time, which
    dateutil wants when the start has no zone."""
    parts = []
    for part in recur.to_ical().decode().split(";"):
        name, _, value = part.partition("=")
        if name == "UNTIL" and value.endswith("Z"):
            until = pytz.utc.localize(datetime.datetime.strptime(value, "%Y%m%dT%H%M%SZ"))
            value = wall(until, zone).strftime("%Y%m%dT%H%M%S")
        parts.append(name + "=" + value)
    return ";".join(parts)


def occurrences(ics):
    """The series of a reminder file up to HORIZON, as RFC 5545 has it: the start is the first
    occurrence, and counts as the first of each rule's COUNT whether or not the rule matches
    it."""
    cal = icalendar.Calendar.from_ical(ics)
    todo = [t for t in cal.walk("VTODO") if "RECURRENCE-ID" not in t][0]
    start_prop = todo.get("DTSTART") or todo.get("DUE")
    zone = pytz.timezone(ZONE)
    start = wall(start_prop.dt, zone)
    found = {start}
    rules = todo.get("RRULE")
    for recur in (rules if isinstance(rules, list) else [rules] if rules else []):
        text = rule_text(recur, zone)
        count = recur.get("COUNT", [None])[0]
        unbounded = ";".join(p for p in text.split(";") if not p.startswith("COUNT="))
        members = []
        for t in rrule.rrulestr(unbounded, dtstart=start):
            if t > HORIZON or (count is not None and len(members) >= count):
                break
            members.append(t)
        if count is not None and (not members or members[0] != start):
            members = members[: count - 1]
        found.update(members)
    if "RDATE" in todo:
        found.update(dates_of(todo["RDATE"], zone))
    if "EXDATE" in todo:
        found.difference_update(dates_of(todo["EXDATE"], zone))
    return {t for t in found if t <= HORIZON}


def is_done(todo):
    status = str(todo.get("STATUS", "")).upper()
    return status in ("COMPLETED", "CANCELLED") or "COMPLETED" in todo


def states(ics):
    """Each occurrence of a reminder file's series (see occurrences) and whether it is done: by
    the exception of the file that names it, else by the series' own state."""
    cal = icalendar.Calendar.from_ical(ics)
    todos = cal.walk("VTODO")
    master = [t for t in todos if "RECURRENCE-ID" not in t][0]
    zone = pytz.timezone(ZONE)
    own = {}
    for t in todos:
        if "RECURRENCE-ID" in t:
            own.setdefault(wall(t["RECURRENCE-ID"].dt, zone), is_done(t))
    return {t: own.get(t, is_done(master)) for t in occurrences(ics)}


# A client's file: a series (its own lines) and its exceptions, each (RECURRENCE-ID line, lines),
# written with CRLF or LF line endings.
def client_file(todo_lines, exceptions, crlf=True, zone=False):
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN"]
    if zone:
        lines += ["BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "BEGIN:STANDARD",
                  "DTSTART:19701025T030000", "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10",
                  "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "END:STANDARD", "BEGIN:DAYLIGHT",
                  "DTSTART:19700329T020000", "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3",
                  "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200", "END:DAYLIGHT", "END:VTIMEZONE"]
    lines += ["BEGIN:VTODO", "UID:client-series", "SUMMARY:Water the plants",
              "STATUS:NEEDS-ACTION"] + todo_lines + ["END:VTODO"]
    for rid, extra in exceptions:
        lines += ["BEGIN:VTODO", "UID:client-series", rid, "SUMMARY:Water the plants"] + extra + [
            "END:VTODO"]
    lines += ["END:VCALENDAR", ""]
    return ("\r\n" if crlf else "\n").join(lines)


DONE = ["STATUS:COMPLETED", "COMPLETED:20240305T100000Z", "PERCENT-COMPLETE:100"]
DONE_LATER = ["STATUS:COMPLETED", "COMPLETED:20240306T100000Z"]
BY_DATE = ["COMPLETED:20240305T110000Z"]
CANCELLED = ["STATUS:CANCELLED"]

# name, series lines, exceptions, the due day `open` shows (None: every occurrence is done)
DONE_CASES = [
    ("daily, first done", ["DUE;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=DAILY"],
     [("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000", DONE)], "2024-03-05"),
    ("daily, two done, one by its date",
     ["DUE;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=DAILY"],
     [("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000", DONE),
      ("RECURRENCE-ID;TZID=Europe/Berlin:20240305T090000", BY_DATE)], "2024-03-06"),
    ("weekly by day, three done, one cancelled",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "DUE;TZID=Europe/Berlin:20240304T100000",
      "RRULE:FREQ=WEEKLY;BYDAY=MO,TH"],
     [("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000", DONE),
      ("RECURRENCE-ID;TZID=Europe/Berlin:20240307T090000", CANCELLED),
      ("RECURRENCE-ID;TZID=Europe/Berlin:20240311T090000", DONE_LATER)], "2024-03-14"),
    ("monthly, first done", ["DUE;VALUE=DATE:20240131", "RRULE:FREQ=MONTHLY"],
     [("RECURRENCE-ID;VALUE=DATE:20240131", DONE)], "2024-03-31"),
    ("utc, first done", ["DUE:20240304T080000Z", "RRULE:FREQ=DAILY;COUNT=5"],
     [("RECURRENCE-ID:20240304T080000Z", DONE)], "2024-03-05"),
    ("floating, first done, an exdate in the way",
     ["DUE:20240304T090000", "RRULE:FREQ=DAILY", "EXDATE:20240305T090000"],
     [("RECURRENCE-ID:20240304T090000", DONE)], "2024-03-06"),
    ("dates, first done, rdate next",
     ["DUE;VALUE=DATE:20240304", "RRULE:FREQ=WEEKLY", "RDATE;VALUE=DATE:20240306"],
     [("RECURRENCE-ID;VALUE=DATE:20240304", DONE)], "2024-03-06"),
    ("the next one retitled and moved",
     ["DTSTART;TZID=Europe/Berlin:20240304T090000", "DUE;TZID=Europe/Berlin:20240304T100000",
      "RRULE:FREQ=DAILY;COUNT=4"],
     [("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000", DONE),
      ("RECURRENCE-ID;TZID=Europe/Berlin:20240305T090000",
       ["DTSTART;TZID=Europe/Berlin:20240305T170000", "DUE;TZID=Europe/Berlin:20240306T170000"])],
     "2024-03-06"),
    ("count used up by the done ones",
     ["DUE;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=DAILY;COUNT=2"],
     [("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000", DONE),
      ("RECURRENCE-ID;TZID=Europe/Berlin:20240305T090000", DONE_LATER)], None),
]


class SeriesExpansion(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="reminders-series-")
        self.list = os.path.join(self.base, "reminders", "a", "l")
        os.makedirs(self.list)
        os.chmod(os.path.join(self.base, "reminders"), 0o700)

    def tearDown(self):
        shutil.rmtree(self.base)

    def close(self, name):
        env = {"XDG_DATA_HOME": self.base, "TZ": ZONE, "LANG": "C.UTF-8",
               "PATH": os.environ.get("PATH", "")}
        return subprocess.run([HELPER, "close", "--id", "a/l/" + name], env=env,
                              capture_output=True, timeout=60)

    def test_a_close_divides_the_series_and_loses_nothing(self):
        for name, lines in CASES:
            with self.subTest(name):
                for entry in os.listdir(self.list):
                    os.unlink(os.path.join(self.list, entry))
                before = calendar(lines)
                with open(os.path.join(self.list, "series.ics"), "w", newline="") as f:
                    f.write(before)
                run = self.close("series")
                self.assertEqual(run.stdout, b'{"ok":true,"data":{"ok":true}}\n')
                self.assertEqual(run.stderr, b"")
                self.assertEqual(run.returncode, 0)
                files = sorted(os.listdir(self.list))
                self.assertEqual(len(files), 2, files)
                files.remove("series.ics")
                with open(os.path.join(self.list, "series.ics"), "rb") as f:
                    closed = f.read()
                with open(os.path.join(self.list, files[0]), "rb") as f:
                    following = f.read()
                series = occurrences(before)
                first = min(series)
                self.assertEqual(occurrences(closed), {first})
                self.assertEqual(occurrences(following), series - {first},
                                 following.decode())


    def run_helper(self, *args):
        env = {"XDG_DATA_HOME": self.base, "TZ": ZONE, "LANG": "C.UTF-8",
               "PATH": os.environ.get("PATH", "")}
        run = subprocess.run([HELPER] + list(args), env=env, capture_output=True, timeout=60)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0, run.stdout)
        return json.loads(run.stdout)["data"]

    def list_states(self):
        """Every occurrence of the list's files with whether it is done, and how often each
        occurrence is there."""
        found, seen = {}, {}
        for entry in os.listdir(self.list):
            with open(os.path.join(self.list, entry), "rb") as f:
                for t, done in states(f.read()).items():
                    seen[t] = seen.get(t, 0) + 1
                    found[t] = done
        return found, seen

    def test_a_series_is_shown_and_closed_at_its_first_occurrence_not_done(self):
        for name, lines, exceptions, due in DONE_CASES:
            for crlf in (True, False):
                with self.subTest(name=name, crlf=crlf):
                    for entry in os.listdir(self.list):
                        os.unlink(os.path.join(self.list, entry))
                    before = client_file(lines, exceptions, crlf, zone=crlf)
                    with open(os.path.join(self.list, "series.ics"), "w", newline="") as f:
                        f.write(before)
                    start = states(before.encode())
                    shown = self.run_helper("open")
                    if due is None:
                        self.assertEqual(shown, [])
                        done = self.run_helper("completed", "--since", "2024-01-01T00:00:00Z")
                        self.assertEqual([d["completedAt"] for d in done],
                                         ["2024-03-06T10:00:00.000Z"])
                        continue
                    self.assertEqual([(r["id"], r["due"]) for r in shown], [("a/l/series", due)])
                    self.assertEqual(self.run_helper("completed", "--since",
                                                     "2024-01-01T00:00:00Z"), [])
                    # It is open: reopen changes nothing.
                    self.assertEqual(self.run_helper("reopen", "--id", "a/l/series"), {"ok": True})
                    with open(os.path.join(self.list, "series.ics"), "r", newline="") as f:
                        self.assertEqual(f.read(), before)
                    first_open = min(t for t, d in start.items() if not d)
                    self.run_helper("close", "--id", "a/l/series")
                    after, seen = self.list_states()
                    self.assertEqual(set(after), set(start))
                    self.assertEqual({t for t, n in seen.items() if n != 1}, set())
                    expected = dict(start)
                    expected[first_open] = True
                    self.assertEqual(after, expected)
                    shown = self.run_helper("open")
                    self.assertEqual(len(shown), 1, shown)
                    closed = self.run_helper("completed", "--since", "2024-03-07T00:00:00Z")
                    self.assertEqual([r["id"] for r in closed], ["a/l/series"])

    def test_an_rdate_before_the_start_stays_with_the_closed_one(self):
        for entry in os.listdir(self.list):
            os.unlink(os.path.join(self.list, entry))
        before = client_file(["DUE;TZID=Europe/Berlin:20240304T090000", "RRULE:FREQ=DAILY;COUNT=3",
                              "RDATE;TZID=Europe/Berlin:20240301T090000"], [])
        with open(os.path.join(self.list, "series.ics"), "w", newline="") as f:
            f.write(before)
        start = states(before.encode())
        self.run_helper("close", "--id", "a/l/series")
        after, seen = self.list_states()
        self.assertEqual({t for t, n in seen.items() if n != 1}, set())
        expected = dict(start)
        expected[datetime.datetime(2024, 3, 1, 9)] = True
        expected[datetime.datetime(2024, 3, 4, 9)] = True
        self.assertEqual(after, expected)

    def test_forward_moves_the_shown_occurrence_alone(self):
        for name, lines, exceptions, due in DONE_CASES:
            if due is None:
                continue
            with self.subTest(name=name):
                for entry in os.listdir(self.list):
                    os.unlink(os.path.join(self.list, entry))
                before = client_file(lines, exceptions)
                with open(os.path.join(self.list, "series.ics"), "w", newline="") as f:
                    f.write(before)
                self.run_helper("forward", "--id", "a/l/series", "--due", "2024-04-20")
                shown = self.run_helper("open")
                self.assertEqual([(r["id"], r["due"]) for r in shown],
                                 [("a/l/series", "2024-04-20")])
                after, seen = self.list_states()
                self.assertEqual(after, states(before.encode()))


if __name__ == "__main__":
    HELPER = sys.argv.pop(1)
    unittest.main()
