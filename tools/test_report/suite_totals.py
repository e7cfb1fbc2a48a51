#!/usr/bin/env python3
"""The closing line of the whole suite, from the JUnit files of its runs (`ctest --output-junit`:
the Linux build's, then the Windows build's), where each ctest closes on its own run alone.

Usage: suite_totals.py JUNIT_FILE...

Prints "suite: N passed, N failed, N skipped": a case is skipped as skipped_tests.py takes it (a
skip, or not run), failed when it has a failure or ctest marks it failed, passed otherwise. Exits
1 when a file cannot be read, else 0 (the suite's status is its runs')."""

import sys
import xml.etree.ElementTree as ElementTree


def kind(case):
    if case.find("skipped") is not None or case.get("status") == "notrun":
        return "skipped"
    if case.find("failure") is not None or case.find("error") is not None \
            or case.get("status") == "fail":
        return "failed"
    return "passed"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for path in argv[1:]:
        try:
            cases = list(ElementTree.parse(path).getroot().iter("testcase"))
        except (OSError, ElementTree.ParseError) as error:
            print("suite_totals: cannot read %s: %s" % (path, error), file=sys.stderr)
            return 1
        for case in cases:
            counts[kind(case)] += 1
    print("suite: %(passed)d passed, %(failed)d failed, %(skipped)d skipped" % counts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
