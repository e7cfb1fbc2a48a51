"""The suite's closing line over the JUnit files of its runs (the Linux build's and the Windows
build's), and the Windows suite's own file where it cannot run: one skipped test with the
reason, which the list of skips names."""

import os
import subprocess
import sys
import tempfile
import unittest

from skipped_tests_test import junit

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOTALS = os.path.join(ROOT, "tools", "test_report", "suite_totals.py")
SKIPPED = os.path.join(ROOT, "tools", "test_report", "skipped_tests.py")
WINDOWS_SUITE = os.path.join(ROOT, "tools", "windows_build", "windows_suite.py")


def run(*command, env=None):
    return subprocess.run([sys.executable, *command], capture_output=True, text=True,
                          timeout=120, env=env, stdin=subprocess.DEVNULL)


class SuiteTotals(unittest.TestCase):
    def written(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write(text)
        self.addCleanup(os.remove, f.name)
        return f.name

    def test_every_run_counts_each_case_once_by_its_outcome(self):
        linux = self.written(junit(("A.passes", "run", False, "ok\n"),
                                   ("A.fails", "fail", False, "bad\n"),
                                   ("A.skips", "notrun", True, "skipped: why\n")))
        windows = self.written(junit(("windows.A.passes", "run", False, "ok\n"),
                                     ("windows.B.passes", "run", False, "ok\n")))
        done = run(TOTALS, linux, windows)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, "suite: 3 passed, 1 failed, 1 skipped\n", ""))

    def test_a_file_that_cannot_be_read_is_said_and_fails(self):
        done = run(TOTALS, self.written(junit()), "/nonexistent/results.xml")
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertIn("cannot read /nonexistent/results.xml", done.stderr)

    def test_a_windows_suite_without_its_tools_is_one_skip_with_its_reason(self):
        # A PATH with the interpreter alone: neither mingw-w64's g++ nor Wine is on it. (Debian
        # keeps wine64 in /usr/lib/wine; the suite finds it there, so this runs where mingw is
        # missing from PATH whatever Wine's place.)
        with tempfile.TemporaryDirectory() as folder:
            results = os.path.join(folder, "Testing", "windows-results.xml")
            bare = dict(os.environ, PATH=os.path.dirname(sys.executable))
            done = run(WINDOWS_SUITE, ROOT, results, env=bare)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("the Windows build and its tests are skipped: mingw-w64's g++", done.stdout)
            totals = run(TOTALS, results)
            self.assertEqual(totals.stdout, "suite: 0 passed, 0 failed, 1 skipped\n")
            listed = run(SKIPPED, results)
            self.assertEqual(listed.stdout,
                             "\nSkipped, and why (1):\n  windows_build: skipped: mingw-w64's g++ "
                             "(x86_64-w64-mingw32-g++-posix) is not installed; scripts/setup "
                             "installs it\n")


if __name__ == "__main__":
    unittest.main()
