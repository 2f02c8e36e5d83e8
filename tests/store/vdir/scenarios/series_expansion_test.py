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


if __name__ == "__main__":
    HELPER = sys.argv.pop(1)
    unittest.main()
