#!/usr/bin/env python3
"""Lists the tests a run skipped, each with its reason, from the run's JUnit file
(`ctest --output-junit`): where the console shows only "***Skipped", and a script of cases shows
nothing of those it skipped, this says which and why.

Usage: skipped_tests.py JUNIT_FILE...   (the Linux run's, then the Windows run's)

- A test ctest counts as skipped: a GoogleTest case's words after its "Skipped" line, or the last
  line a skipping script printed.
- A test that passed with cases skipped inside ("OK (skipped=N)" of Python's unittest): the lines
  "skipped <case>: <reason>" the tests' helper of needs printed, and how many were skipped in all.

Prints nothing when nothing was skipped; exits 0 unless the file cannot be read."""

import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^\S+:\d+: Skipped$")
GTEST_END = re.compile(r"^\[  SKIPPED \] ")
# The helper's line, which may follow the progress dots of the cases before it.
CASE_SKIP = re.compile(r"^[.sxEF]*skipped (\S+): (.+)$")
CASES_SKIPPED = re.compile(r"^OK \(.*skipped=(\d+)")
MOST_SHOWN = 300  # characters of one reason: a reason is a line, not a log


def shown(text):
    text = " ".join(text.split())
    return text if len(text) <= MOST_SHOWN else text[:MOST_SHOWN - 3] + "..."


def gtest_reasons(lines):
    """The words of each GoogleTest skip in `lines`."""
    reasons, words = [], None
    for line in lines:
        if GTEST_SKIPPED.match(line):
            words = []
        elif words is not None and GTEST_END.match(line):
            reasons.append(" ".join(words) or "(no reason given)")
            words = None
        elif words is not None and line.strip():
            words.append(line.strip())
    return reasons


def last_words(lines):
    said = [line for line in lines if line.strip()]
    return said[-1] if said else "(no reason given)"


def skips(cases):
    """(test, reason) of every skip of the run's `cases` (JUnit testcase elements)."""
    found = []
    for case in cases:
        name = case.get("name", "?")
        out = case.findtext("system-out") or ""
        lines = out.splitlines()
        if case.find("skipped") is not None or case.get("status") == "notrun":
            reasons = gtest_reasons(lines) or [last_words(lines)]
            found += [(name, reason) for reason in reasons]
            continue
        if case.find("failure") is not None:
            continue
        told = [(CASE_SKIP.match(line).group(1), CASE_SKIP.match(line).group(2))
                for line in lines if CASE_SKIP.match(line)]
        counted = sum(int(m.group(1)) for m in map(CASES_SKIPPED.match, lines) if m)
        found += [("%s: %s" % (name, case_name), reason) for case_name, reason in told]
        if counted > len(told):
            found.append((name, "%d case%s skipped inside it, %s" % (
                counted, "" if counted == 1 else "s",
                "%d of them without a reason printed" % (counted - len(told)) if told else
                "without a reason printed")))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    found = []
    for path in argv[1:]:
        try:
            cases = ElementTree.parse(path).getroot().iter("testcase")
        except (OSError, ElementTree.ParseError) as error:
            print("skipped_tests: cannot read %s: %s" % (path, error), file=sys.stderr)
            return 1
        found += skips(cases)
    if found:
        print("\nSkipped, and why (%d):" % len(found))
        for name, reason in found:
            print("  %s: %s" % (name, shown(reason)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
