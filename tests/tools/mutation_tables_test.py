#!/usr/bin/env python3
"""The mutation runner reads the table it is given with --table, not its own: a row of that table
is listed and checked against its file, and a table that cannot be read is named in words.
Nothing is built. Usage: mutation_tables_test.py (from anywhere)"""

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


if __name__ == "__main__":
    unittest.main()
