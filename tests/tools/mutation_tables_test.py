#!/usr/bin/env python3
"""The mutation runner reads the table it is given with --table, not its own: a row of that table
is listed and checked against its file, and a table that cannot be read is named in words. The
runner reads ctest's words: the failed tests it names, and a failure that names none.
Nothing is built. Usage: mutation_tables_test.py (from anywhere)"""

import importlib
import os
import subprocess
import sys
import tempfile
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mutation",
                      "run_mutants.py")
ROW = """[[mutant]]
id = "{id}"
file = "net/dial.cpp"
match = "{match}"
tests = ['korvel_hostile_node']
rule = "a rule of the test's own"
"""


def runner(*args):
    done = subprocess.run([sys.executable, RUNNER] + list(args), capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout + done.stderr


class OtherTable(unittest.TestCase):
    def table(self, text):
        handle = tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False)
        self.addCleanup(os.unlink, handle.name)
        with handle:
            handle.write(text)
        return handle.name

    def test_its_rows_are_the_ones_listed_and_checked(self):
        path = self.table(ROW.format(id="own-row", match="ws.read_message_max(kMaxNodeMessage);"))
        self.assertEqual(runner("--table", path, "--list"),
                         (0, "own-row  net/dial.cpp: a rule of the test's own\n"))
        self.assertEqual(runner("--table", path, "--check"), (0, "1 rows, each line found once\n"))

    def test_a_row_whose_line_is_not_in_its_file_fails_the_check(self):
        path = self.table(ROW.format(id="lost-row", match="no such line in the file;"))
        status, out = runner("--table", path, "--check")
        self.assertNotEqual(status, 0, out)
        self.assertIn("net/dial.cpp: the line 'no such line in the file;' stands 0 times", out)

    def test_a_table_that_cannot_be_read_is_named(self):
        for text, words in (("[[mutant]\n", "(at line 1, column 9)"),
                            ("[other]\n", "no [[mutant]] rows"),
                            ('[[mutant]]\nid = "x"\n', "a row has no 'file'")):
            with self.subTest(words=words):
                path = self.table(text)
                status, out = runner("--table", path, "--list")
                self.assertEqual(status, 1, out)
                self.assertTrue(out.startswith(os.path.basename(path) + ": "), out)
                self.assertIn(words, out)
        status, out = runner("--table", "/nonexistent/table.toml", "--list")
        self.assertEqual((status, out), (1, "/nonexistent/table.toml: No such file or directory\n"))


def runner_module():
    """The runner read afresh, so that what one case replaces in it is not another's."""
    if os.path.dirname(RUNNER) not in sys.path:
        sys.path.insert(0, os.path.dirname(RUNNER))
    import run_mutants  # noqa: E402
    return importlib.reload(run_mutants)


class CtestOutcomes(unittest.TestCase):
    def setUp(self):
        self.mutants = runner_module()

    def test_output_that_is_not_utf8_is_read_with_replacements(self):
        done = self.mutants.run([sys.executable, "-c",
                                 "import sys; sys.stdout.buffer.write(b'bad \\xff byte\\n')"])
        self.assertEqual((done.returncode, done.stdout), (0, "bad \ufffd byte\n"))

    def test_failed_names_and_failures_that_name_none(self):
        plain = "  12 - Area.Case (Failed)\n"
        param = ("\t1192 - Update/Bad.Is/Long  # GetParam() = Long (Failed)\n"
                 "\t1193 - Update/Bad.Is/Slow  # GetParam() = Slow (Timeout)\n")
        closing = "50% tests passed, 1 tests failed out of 2\n"
        cases = (
            ("a plain name", 8, closing + plain, ["Area.Case"], None),
            ("value-parameterised names", 8, closing + param,
             ["Update/Bad.Is/Long", "Update/Bad.Is/Slow"], None),
            ("all passed", 0, "100% tests passed, 0 tests failed out of 2\n", [], None),
            ("no failed name", 8, "CMake Error: the test list is broken\n", [],
             "ctest: CMake Error: the test list is broken"),
            ("no output", 8, "", [], "ctest: (no output)"),
        )
        for what, status, out, names, trouble in cases:
            with self.subTest(what):
                self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, status, out)
                failed, _, _, seen = self.mutants.run_tests("build", "^(x)$")
                self.assertEqual((failed, seen), (names, trouble))

    def test_a_ctest_failure_naming_no_test_is_unknown_not_caught(self):
        row = self.mutants.Row({"id": "r", "file": "f", "match": "m", "tests": ["x"],
                                "rule": "r"})
        self.mutants.build_targets = lambda *a: (True, "")
        self.mutants.targets_of = lambda *a: []
        for out, outcome in (("broken\n", "unknown"), ("  3 - x (Failed)\n", "caught")):
            with self.subTest(outcome):
                self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, 8, out)
                self.assertEqual(self.mutants.run_row(row, "build", [])[0], outcome)


if __name__ == "__main__":
    unittest.main()
