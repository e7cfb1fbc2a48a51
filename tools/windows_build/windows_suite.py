#!/usr/bin/env python3
"""Builds the Windows build of a checkout (the `windows` preset) and runs its tests under Wine,
after the Linux build whose generators it runs (scripts/test builds that first).

Usage: windows_suite.py CHECKOUT JUNIT_FILE
       windows_suite.py --build-only CHECKOUT
       windows_suite.py --build-folder CHECKOUT

With --build-only it configures and builds and runs nothing; with --build-folder it prints the
folder of the checkout's Windows tree (below).

Writes the run's JUnit file as ctest does, its tests named as the Windows build names them, and
exits with ctest's status; a configuration or a build that fails is the suite's failure. Where
mingw-w64's g++ or Wine is not installed, the whole Windows suite is one skipped test in the
JUnit file, with the reason, and the exit is 0: the list of skips at the end of scripts/test
names it like any other.

A checkout below a folder every account may write (a clone under /tmp) builds its Windows tree in
a folder of the account's own instead (~/.cache/korvel/windows-builds/ID, the home of the
account's entry):
Wine shows such a folder to a Windows program as one another account may change, without the
sticky bit that keeps their entries apart, and the programs rightly refuse to load or start what
lies below it."""
import hashlib
import os
import pwd
import shutil
import subprocess
import sys
from xml.sax.saxutils import escape, quoteattr

COMPILER = "x86_64-w64-mingw32-g++-posix"
# Debian's wine64 package keeps its loader out of PATH (tests/support/windows_run finds it too).
WINE_PLACES = ("wine64", "/usr/lib/wine/wine64")
SUITE_NAME = "windows_build"


def missing_tool():
    """Why the Windows suite cannot run here, or None."""
    if shutil.which(COMPILER) is None:
        return "mingw-w64's g++ (%s) is not installed; scripts/setup installs it" % COMPILER
    if not any(shutil.which(place) for place in WINE_PLACES):
        return "Wine (wine64) is not installed; scripts/setup installs it"
    return None


def skipped_junit(reason):
    """A JUnit file of one skipped test that says why, as ctest writes a skip."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<testsuite name="windows" tests="1" failures="0" disabled="0" skipped="1">\n'
            '  <testcase name=%s classname=%s status="notrun">\n'
            '    <skipped message=%s/>\n'
            '    <system-out>%s</system-out>\n'
            '  </testcase>\n'
            '</testsuite>\n') % (quoteattr(SUITE_NAME), quoteattr(SUITE_NAME), quoteattr(reason),
                                 escape("skipped: " + reason))


def run(command, checkout, env=None):
    print("+ " + " ".join(command), flush=True)
    return subprocess.run(command, cwd=checkout, stdin=subprocess.DEVNULL, env=env).returncode


def others_may_write_above(path):
    """Whether a folder on the way to `path` is one every account may write."""
    folder = os.path.realpath(path)
    while True:
        try:
            if os.stat(folder).st_mode & 0o002:
                return True
        except OSError:
            return False
        parent = os.path.dirname(folder)
        if parent == folder:
            return False
        folder = parent


def build_folder(checkout):
    """The Windows tree of the checkout: its build-windows, else one of the account's own."""
    if not others_may_write_above(checkout):
        return None
    # The account's home from its entry, not from HOME: the tests give the programs homes of
    # their own, and their wrappers find the tree the same way.
    base = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".cache", "korvel", "windows-builds")
    os.makedirs(base, mode=0o700, exist_ok=True)
    if others_may_write_above(base):
        return None
    name = hashlib.sha256(os.path.realpath(checkout).encode()).hexdigest()[:16]
    return os.path.join(base, name)


def marked_as_this_suite(checkout):
    """The environment of the Windows suite's run, marked as its own: the Linux programs it starts
    (the stand-in node of the Linux build) are then told apart from the Linux suite's, which runs
    beside it and looks, at its end, for processes of its build that outlive it."""
    env = dict(os.environ)
    folder = build_folder(checkout) or os.path.join(checkout, "build-windows")
    env["TEST_SUITE_OF_THIS_BUILD"] = os.path.realpath(folder)
    return env


def main(argv):
    build_only = len(argv) == 3 and argv[1] == "--build-only"
    if len(argv) != 3:
        sys.exit(__doc__)
    if argv[1] == "--build-folder":
        checkout = os.path.abspath(argv[2])
        print(build_folder(checkout) or os.path.join(checkout, "build-windows"))
        return 0
    if build_only:
        reason = missing_tool()
        if reason:
            print("the Windows build is skipped: " + reason)
            return 0
        return build(os.path.abspath(argv[2]))
    checkout, junit = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    os.makedirs(os.path.dirname(junit), exist_ok=True)
    if os.path.exists(junit):
        os.remove(junit)
    reason = missing_tool()
    if reason:
        print("the Windows build and its tests are skipped: " + reason)
        with open(junit, "w", encoding="utf-8") as f:
            f.write(skipped_junit(reason))
        return 0
    status = build(checkout)
    if status != 0:
        return status
    folder = build_folder(checkout)
    if folder is None:
        tests = ["ctest", "--preset", "windows", "--output-junit", junit]
    else:
        # The preset's test settings, for the tree of the account's own.
        tests = ["ctest", "--test-dir", folder, "--output-junit", junit, "--output-on-failure",
                 "-j", "15", "--timeout", "600", "--repeat", "until-pass:2"]
    return run(tests, checkout, marked_as_this_suite(checkout))


def build(checkout):
    folder = build_folder(checkout)
    if folder is None:
        steps = (["cmake", "--preset", "windows"], ["cmake", "--build", "--preset", "windows"])
    else:
        print("the Windows tree is built in %s: the checkout lies below a folder every account "
              "may write" % folder, flush=True)
        steps = (["cmake", "--preset", "windows", "-B", folder], ["cmake", "--build", folder])
    for step in steps:
        status = run(step, checkout)
        if status != 0:
            print("the Windows build failed at: " + " ".join(step))
            return status or 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
