"""The list of skipped tests that scripts/test ends with, read from a JUnit file as ctest writes
it: every kind of skip is listed with its reason, and nothing else is."""

import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                    "test_report", "skipped_tests.py")

GTEST_SKIP = """[ RUN      ] Files.OfAnotherAccount
../tests/files/x_test.cpp:12: Skipped
needs root to play another account (uid 65534); left out: their file
[  SKIPPED ] Files.OfAnotherAccount (3 ms)
"""
PYTHON_SKIPS = """..s.skipped headless_test.Cloud.test_theirs: needs root to play another account \
(uid 65534)
----------------------------------------------------------------------
Ran 9 tests in 1.2s

OK (skipped=2)
"""
FAILED_PYTHON = "skipped a.B.c: needs root\nFAILED (failures=1, skipped=1)\n"


def junit(*cases):
    """A JUnit file of (name, status, skipped, output) cases, as ctest writes one."""
    body = "".join(
        '<testcase name="%s" classname="%s" time="0.1" status="%s">%s%s'
        '<system-out>%s</system-out></testcase>' % (
            name, name, status, '<skipped message="x"/>' if skipped else "",
            "<failure/>" if status == "fail" else "", escape(out))
        for name, status, skipped, out in cases)
    return '<?xml version="1.0"?><testsuite name="t">%s</testsuite>' % body


class SkippedTests(unittest.TestCase):
    def listed(self, *texts):
        files = []
        for text in texts:
            with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
                f.write(text)
            self.addCleanup(os.remove, f.name)
            files.append(f.name)
        done = subprocess.run([sys.executable, TOOL, *files], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_each_kind_of_skip_is_listed_with_its_reason(self):
        out = self.listed(junit(
            ("Files.OfAnotherAccount", "notrun", True, GTEST_SKIP),
            ("mcp_sdk_client", "notrun", True, "setting up\nskipped: the SDK is not installed\n"),
            ("app_headless_test", "run", False, PYTHON_SKIPS),
            ("Passing.Case", "run", False, "[       OK ] Passing.Case (1 ms)\n")))
        self.assertEqual(out, "\nSkipped, and why (4):\n"
                         "  Files.OfAnotherAccount: needs root to play another account (uid "
                         "65534); left out: their file\n"
                         "  mcp_sdk_client: skipped: the SDK is not installed\n"
                         "  app_headless_test: headless_test.Cloud.test_theirs: needs root to "
                         "play another account (uid 65534)\n"
                         "  app_headless_test: 2 cases skipped inside it, 1 of them without a "
                         "reason printed\n")

    def test_a_run_without_skips_lists_nothing_and_a_failure_is_no_skip(self):
        self.assertEqual(self.listed(junit(("A.b", "run", False, "ok\n"),
                                           ("c_test", "fail", False, FAILED_PYTHON))), "")

    def test_the_skips_of_every_run_are_listed_together_in_the_runs_order(self):
        out = self.listed(junit(("linux_case", "notrun", True, "skipped: no root\n")),
                          junit(("A.b", "run", False, "ok\n")),
                          junit(("windows.Case", "notrun", True, "skipped: no Wine\n")))
        self.assertEqual(out, "\nSkipped, and why (2):\n  linux_case: skipped: no root\n"
                         "  windows.Case: skipped: no Wine\n")

    def test_a_long_reason_is_cut_to_a_line(self):
        out = self.listed(junit(("T", "notrun", True, "why " * 500)))
        self.assertEqual(len(out.splitlines()[-1]), len("  T: ") + 300)

    def test_a_file_that_cannot_be_read_is_said_and_fails(self):
        done = subprocess.run([sys.executable, TOOL, "/nonexistent/results.xml"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertIn("cannot read /nonexistent/results.xml", done.stderr)


if __name__ == "__main__":
    unittest.main()
