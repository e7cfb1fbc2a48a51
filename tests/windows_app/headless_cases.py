#!/usr/bin/env python3
"""Runs the cases a list names of the headless suites (tests/app/), with the program the
environment names (KORVEL_APP), from the folder of those suites.

Usage: headless_cases.py LIST

The list has one case a line, as unittest names it (`headless_test.Profiles.test_save_get_rename_delete`);
a line that starts with '#' says why a suite's other cases are not run here."""
import subprocess
import sys


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        cases = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    sys.stdout.flush()
    return subprocess.run([sys.executable, "-m", "unittest", "-v", *cases]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
