#!/usr/bin/env python3
"""The mutation runner reads the table it is given with --table, not its own: a row of that table
is listed and checked against its file, and a table that cannot be read is named in words. The
runner reads ctest's words: the failed tests it names, a failure that names none, and the tests
it skipped, which neither catch a fault nor fail. Two runs on one tree do not run at once.
Nothing is built. Usage: mutation_tables_test.py (from anywhere)"""

import contextlib
import fcntl
import importlib
import io
import os
import select
import subprocess
import sys
import tempfile
import time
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
        plain = "The following tests FAILED:\n  12 - Area.Case (Failed)\n"
        param = ("The following tests FAILED:\n"
                 "\t1192 - Update/Bad.Is/Long  # GetParam() = Long (Failed)\n"
                 "\t1193 - Update/Bad.Is/Slow  # GetParam() = Slow (Timeout)\n")
        closing = "50% tests passed, 1 tests failed out of 2\n\n"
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

    # ctest's own closing words, a skipped test and a disabled one among them.
    SKIPPED_AND_FAILED = (
        "    Start 3: Skip.Case\n"
        "3/5 Test #3: Skip.Case ........................***Skipped   0.00 sec\n"
        "\n50% tests passed, 2 tests failed out of 4\n\n"
        "Total Test time (real) =   0.01 sec\n\n"
        "The following tests did not run:\n"
        "\t  3 - Skip.Case (Skipped)\n"
        "\t  5 - Dis (Disabled)\n\n"
        "The following tests FAILED:\n"
        "\t  2 - Fail.Case (Failed)\n"
        "\t  4 - Missing (Not Run)\n"
        "Errors while running CTest\n")
    ONLY_SKIPPED = (
        "\n100% tests passed, 0 tests failed out of 1\n\n"
        "The following tests did not run:\n"
        "\t  3 - Skip.Case (Skipped)\n")

    def test_a_skipped_test_neither_fails_nor_counts_as_run(self):
        for what, status, out, names, total in (
                ("beside failures", 8, self.SKIPPED_AND_FAILED, ["Fail.Case", "Missing"], 3),
                ("alone", 0, self.ONLY_SKIPPED, [], 0)):
            with self.subTest(what):
                self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, status, out)
                failed, ran, _, trouble = self.mutants.run_tests("build", "^(x)$")
                self.assertEqual((failed, ran, trouble), (names, total, None))

    def row(self):
        return self.mutants.Row({"id": "r", "file": "f", "match": "m", "tests": ["x"],
                                 "rule": "r"})

    def test_a_ctest_failure_naming_no_test_is_unknown_not_caught(self):
        self.mutants.build_targets = lambda *a: (True, "")
        self.mutants.targets_of = lambda *a: []
        for out, outcome in (("broken\n", "unknown"),
                             ("The following tests FAILED:\n  3 - x (Failed)\n", "caught")):
            with self.subTest(outcome):
                self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, 8, out)
                self.assertEqual(self.mutants.run_row(self.row(), "build", [])[0], outcome)

    def test_a_skip_under_a_fault_is_no_catch_and_a_skip_before_it_no_failure(self):
        self.mutants.build_targets = lambda *a: (True, "")
        self.mutants.targets_of = lambda *a: []
        skipped_beside_a_pass = ("\n100% tests passed, 0 tests failed out of 2\n\n"
                                 "The following tests did not run:\n\t  3 - y (Skipped)\n")
        for out, outcome in ((skipped_beside_a_pass, "survived"),
                             (self.ONLY_SKIPPED, "no tests")):
            with self.subTest(outcome):
                self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, 0, out)
                self.assertEqual(self.mutants.run_row(self.row(), "build", [])[0], outcome)
        # A test skipped on the tree as it is leaves its row to be tried, not told unknown.
        self.mutants.tests_of = lambda *a: [{"name": "x"}, {"name": "y"}]
        self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, 0, skipped_beside_a_pass)
        with tempfile.TemporaryDirectory() as tree:
            self.mutants.TREE = tree
            with open(os.path.join(tree, "f"), "w") as f:
                f.write("m\n")
            results = self.mutants.run_rows([self.row()], [self.mutants.Body("linux", "build")],
                                            contextlib.nullcontext)
        self.assertEqual([outcome for _, outcome, _ in results], ["survived"])

    def test_a_fixture_failing_alone_is_no_catch(self):
        self.mutants.build_targets = lambda *a: (True, "")
        self.mutants.targets_of = lambda *a: []
        closing = "The following tests FAILED:\n  9 - suite_leaves_no_process (Failed)\n"
        both = ("The following tests FAILED:\n  3 - x (Failed)\n"
                "  9 - suite_leaves_no_process (Failed)\n")
        for out, outcome in ((closing, "broken"), (both, "caught")):
            with self.subTest(outcome):
                self.mutants.run = lambda *a, **k: subprocess.CompletedProcess(a, 8, out)
                self.assertEqual(self.mutants.run_row(self.row(), "build", [])[0], outcome)

    def test_a_row_is_told_by_its_worse_body_and_each_body_runs_its_own_tests(self):
        self.mutants.build_targets = lambda *a: (True, "")
        self.mutants.targets_of = lambda *a: []
        row = self.mutants.Row({"id": "r", "file": "f", "match": "m", "change": "n",
                                "tests": ["x"], "windows_tests": ["windows\\.x"], "rule": "r"})
        self.mutants.tests_of = lambda build, pattern: [{"name": pattern}]
        asked = []

        def ctest(argv, **_):
            build, pattern = argv[argv.index("--test-dir") + 1], argv[argv.index("-R") + 1]
            asked.append((build, pattern))
            with open(os.path.join(self.mutants.TREE, "f")) as f:
                faulty = f.read() != "m\n"
            if faulty and build == "win" and pattern == "^(windows\\.x)$":
                return subprocess.CompletedProcess(argv, 8, "The following tests FAILED:\n"
                                                   "  3 - windows.x (Failed)\n")
            return subprocess.CompletedProcess(argv, 0, "100% tests passed, 0 tests failed "
                                               "out of 1\n")

        self.mutants.run = ctest
        bodies = [self.mutants.Body("linux", "lin"), self.mutants.Body("windows", "win")]
        with tempfile.TemporaryDirectory() as tree:
            self.mutants.TREE = tree
            with open(os.path.join(tree, "f"), "w") as f:
                f.write("m\n")
            (_, outcome, detail), = self.mutants.run_rows([row], bodies, contextlib.nullcontext)
        self.assertEqual(outcome, "survived", detail)
        self.assertIn("linux: survived", detail)
        self.assertIn("windows: caught windows.x", detail)
        self.assertIn(("win", "^(windows\\.x)$"), asked)
        self.assertIn(("lin", "^(x)$"), asked)

    @unittest.skipUnless(os.geteuid() == 0, "a process namespace is root's to make")
    def test_what_a_run_of_the_tests_leaves_running_ends_with_it(self):
        # A sleeper left in the background holds the pipe's writing end: the reading end sees its
        # end once no process holds it.
        reading, writing = os.pipe()
        self.addCleanup(os.close, reading)
        try:
            done = subprocess.run(self.mutants.own_processes() + [
                "sh", "-c", "sleep 300 >/dev/null 2>&1 <&- & echo started >&%d" % writing],
                pass_fds=[writing], timeout=60)
        finally:
            os.close(writing)
        self.assertEqual(done.returncode, 0)
        seen = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([reading], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(reading, 100)
            if not chunk:
                break
            seen += chunk
        else:
            chunk = None
        self.assertEqual(seen, b"started\n")
        self.assertTrue(ready and not chunk, "the sleeper outlived its run")


class OneRunAtATime(unittest.TestCase):
    """A run holds its tree's build folder: a second run on it does not start."""

    def setUp(self):
        self.mutants = runner_module()
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.tree = scratch.name
        self.build = os.path.join(self.tree, "build")
        os.mkdir(self.build)
        with open(os.path.join(self.tree, "f.cpp"), "w") as f:
            f.write("int rule = 1;\n")
        self.table = os.path.join(self.tree, "table.toml")
        with open(self.table, "w") as f:
            f.write('[[mutant]]\nid = "r"\nfile = "f.cpp"\nmatch = "int rule = 1;"\n'
                    'change = "int rule = 2;"\ntests = ["x"]\nrule = "r"\n')
        self.mutants.TREE = self.tree
        self.mutants.in_own_mount_namespace = lambda: None

    def held_by_another(self):
        """Whether another run (another open of the lock, as another process has) is kept out."""
        fd = os.open(os.path.join(self.build, self.mutants.LOCK_NAME), os.O_RDWR | os.O_CREAT)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return False
        except BlockingIOError:
            return True
        finally:
            os.close(fd)

    def main(self):
        self.addCleanup(setattr, sys, "argv", sys.argv)
        sys.argv = ["run_mutants.py", "--table", self.table]
        with contextlib.redirect_stdout(io.StringIO()):
            return self.mutants.main()

    def test_a_run_holds_the_tree_while_its_rows_run(self):
        seen = []

        def rows_run(rows, *_):
            seen.append(self.held_by_another())
            return [(rows[0], "caught", "x")]

        self.mutants.run_all = rows_run
        self.assertEqual(self.main(), 0)
        self.assertEqual(seen, [True])
        self.assertFalse(self.held_by_another())

    def test_a_second_run_on_a_held_tree_does_not_start(self):
        started = []
        self.mutants.run_all = lambda *a: started.append(True) or []
        with self.mutants.tree_held(self.build):
            with self.assertRaises(SystemExit) as refused:
                self.main()
        self.assertIn("another mutation run holds " + self.build, str(refused.exception))
        self.assertEqual(started, [])

    def test_a_run_in_another_process_is_refused(self):
        held = ("import sys; sys.path.insert(0, %r); import run_mutants\n"
                "with run_mutants.tree_held(%r): pass\n" % (os.path.dirname(RUNNER), self.build))
        with self.mutants.tree_held(self.build):
            done = subprocess.run([sys.executable, "-c", held], capture_output=True, text=True,
                                  timeout=60)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn("another mutation run holds", done.stderr)
        done = subprocess.run([sys.executable, "-c", held], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
