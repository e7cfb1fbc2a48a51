"""The Windows program check (local_boundary/program.h) under Wine, through program_check.exe,
with files and folders laid out as another account would leave them: owned by uid 65534 (which
Wine shows as another account's, Anonymous Logon, S-1-5-7) or open to every account's writes
(which Wine shows as Everyone's write in the access list). A program file and every folder on
its way are checked by their owner; the file and the folder that holds it by who else may write
them, every folder above by who else may replace what it holds; a folder asked for as a holder of
programs is checked the same way and must be a folder; the checked file is held without write or
delete sharing; the path said is the one reached, as Windows names it without "\\\\?\\".

KORVEL_PROGRAM_CHECK names program_check.exe, KORVEL_CHECK_FOLDER the folder the cases lay out
(in the build, below folders no other account may change), KORVEL_WINE_PREFIX the test's prefix.
The test runs as root, which may give a file to another account."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402

CHECK = os.environ.get("KORVEL_PROGRAM_CHECK", "")
FOLDER = os.environ.get("KORVEL_CHECK_FOLDER", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run copies the prefix; on a loaded machine a run under Wine takes seconds. A check that
# never ends (a walk that does not stop at the root) fails the case at this bound, and every
# check after it at once.
RUN_SECONDS = 180
OTHER = 65534
ANOTHER = "belongs to another account (S-1-5-7)"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Checks:
    never_ended = None  # the first check that did not end within its bound


def check(mode, path):
    """What program_check.exe says of `path`: its lines, each split at its tab."""
    assert Checks.never_ended is None, "an earlier check never ended: " + Checks.never_ended
    try:
        done = subprocess.run([sys.executable, RUN, "--prefix", PREFIX, CHECK, mode,
                               windows_path(path)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        Checks.never_ended = "%s %s" % (mode, path)
        raise
    process_end.no_signal(done, "program_check.exe")
    if done.returncode == 125:
        raise unittest.SkipTest("Wine cannot run here: " + done.stderr.decode("utf-8", "replace"))
    assert done.returncode == 0, done.stderr.decode("utf-8", "replace")
    return [tuple(line.split("\t", 1)) for line in done.stdout.decode("utf-8").splitlines()]


@unittest.skipUnless(CHECK and FOLDER and PREFIX and os.geteuid() == 0,
                     "needs program_check.exe, a folder and a prefix of the test's, and root")
class ProgramCheck(unittest.TestCase):
    def setUp(self):
        # Every folder above the case's own is the account's alone (the build's), as a user's
        # profile is: what a case changes below it is all the check meets. A folder of the case's
        # own in it, whatever an earlier run left.
        os.makedirs(FOLDER, mode=0o700, exist_ok=True)
        os.chmod(FOLDER, 0o700)
        self.folder = tempfile.mkdtemp(dir=FOLDER)
        os.chmod(self.folder, 0o700)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def lay_out(self, name):
        """`name`/above/holder/tool.exe, all the account's own: no other account may write them."""
        top = os.path.join(self.folder, name)
        holder = os.path.join(top, "above", "holder")
        os.makedirs(holder)
        for folder in (top, os.path.dirname(holder), holder):
            os.chmod(folder, 0o755)
        program = os.path.join(holder, "tool.exe")
        with open(program, "wb") as f:
            f.write(b"MZ")
        os.chmod(program, 0o755)
        return program

    def test_a_program_or_library_is_refused_where_another_account_could_have_chosen_it(self):
        def chown(path):
            os.chown(path, OTHER, OTHER)

        def open_to_all(path):
            os.chmod(path, 0o777)

        def holder_of(program):
            return os.path.dirname(program)

        def above(program):
            return os.path.dirname(os.path.dirname(program))

        # name, what is done to which, the refusal (None: it passes), of which path
        rows = [
            ("the account's own", None, None, None),
            ("a program another account owns", chown, lambda p: p, "it " + ANOTHER),
            ("a program others may write", open_to_all, lambda p: p,
             "another account may write it"),
            ("its folder another account owns", chown, holder_of, "its folder {} " + ANOTHER),
            ("its folder others may write", open_to_all, holder_of,
             "another account may write its folder {}"),
            ("a folder above that another account owns", chown, above,
             "its folder {} " + ANOTHER),
            ("a folder above that others may change", open_to_all, above,
             "another account may write its folder {}"),
        ]
        # A program to start, and a library this program would load into itself.
        cases = [(mode, row) for mode in ("program", "code") for row in rows]
        for mode, (name, change, which, refusal) in cases:
            with self.subTest(name, mode=mode):
                program = self.lay_out(mode + "-" + name.replace(" ", "-").replace("'", ""))
                if change:
                    change(which(program))
                said = check(mode, program)
                if refusal is None:
                    self.assertEqual(said, [("ok", windows_path(program))])
                    continue
                shown = refusal.format(windows_path(which(program)))
                self.assertEqual(said, [("refused", shown)])

    def test_a_folder_as_a_programs_holder_is_checked_as_the_one_that_holds_a_program(self):
        rows = [
            ("the account's own", None, None),
            ("another account owns it", lambda f: os.chown(f, OTHER, OTHER),
             "its folder {} " + ANOTHER),
            ("others may write it", lambda f: os.chmod(f, 0o777),
             "another account may write its folder {}"),
            ("another account owns the folder above", lambda f: os.chown(
                os.path.dirname(f), OTHER, OTHER), "its folder {above} " + ANOTHER),
        ]
        for name, change, refusal in rows:
            with self.subTest(name):
                holder = os.path.dirname(self.lay_out(name.replace(" ", "-")))
                if change:
                    change(holder)
                said = check("folder", holder)
                if refusal is None:
                    self.assertEqual(said, [("ok",)])
                    continue
                shown = refusal.format(windows_path(holder),
                                       above=windows_path(os.path.dirname(holder)))
                self.assertEqual(said, [("refused", shown)])
        # What is asked for as a folder must be one; what is asked for as a program must not.
        program = self.lay_out("kinds")
        said = check("folder", program)
        self.assertEqual(len(said), 1, said)
        self.assertEqual(said[0][0], "refused", said)
        self.assertTrue(said[0][1].startswith("it cannot be looked at: "), said)
        self.assertEqual(check("program", os.path.dirname(program)),
                         [("refused", "it is not a regular file")])

    def test_a_checked_program_is_held_from_changes_until_it_is_let_go(self):
        program = self.lay_out("held")
        # Held, nobody may write or rename it; let go, the account may again.
        self.assertEqual(check("held", program), [
            ("ok", windows_path(program)), ("write", "refused"), ("rename", "refused"),
            ("write", "done"), ("rename", "done")])


if __name__ == "__main__":
    unittest.main()
