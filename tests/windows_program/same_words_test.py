"""The Windows program says what the Linux program says: `--version`, `--help` and the help of
every command (the tree walked from the Linux program's own lists), and the refusal of a command
line with letters beyond ASCII, byte for byte on standard output and standard error, with the
same status; every run ends with a status, never a signal.

KORVEL_LINUX names the Linux build's korvel; KORVEL the command that runs the program compared
with it (tests/support/windows_korvel: the Windows build's korvel.exe under Wine)."""

import concurrent.futures
import os
import re
import shlex
import subprocess
import unittest

LINUX = os.environ.get("KORVEL_LINUX", "")
OTHER = shlex.split(os.environ.get("KORVEL", ""))
RUN_SECONDS = 300
WORKERS = 8
# The command tree is a few levels deep; a walk past these bounds is a fault of the walk.
MOST_DEPTH = 5
MOST_COMMANDS = 3000
# A line of a help's "Commands:" list: two spaces, the name, at least two spaces, its words.
COMMAND_LINE = re.compile(r"^  ([a-z][a-z0-9-]*)(?:  +|$)")
# Command lines the parser refuses before anything runs (status 2), naming the argument it does
# not know, each with letters a code page would lose.
BEYOND_ASCII = [["créer"], ["ls", "--hôte-ü", "x"], ["new", "--名前-😀"]]


def run(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_SECONDS)
    return done.returncode, done.stdout, done.stderr


def listed_commands(help_text):
    """The names in the "Commands:" list of a help text, but `help` (the help of the others)."""
    names, inside = [], False
    for line in help_text.decode("utf-8", "replace").splitlines():
        if line == "Commands:":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            found = COMMAND_LINE.match(line)
            if found and found.group(1) != "help":
                names.append(found.group(1))
    return names


def command_tree():
    """Every command path, walked from the Linux program's helps."""
    paths, waiting = [], [[]]
    while waiting:
        path = waiting.pop(0)
        status, out, err = run([LINUX, *path, "--help"])
        if status != 0:
            raise AssertionError("%s --help ended with %d: %r" % (" ".join(path), status, err))
        if path:
            paths.append(path)
        if len(path) < MOST_DEPTH:
            waiting += [path + [name] for name in listed_commands(out)]
        if len(paths) > MOST_COMMANDS:
            raise AssertionError("more than %d commands: the walk does not end" % MOST_COMMANDS)
    return paths


def first_difference(mine, theirs):
    mine_lines, their_lines = mine.splitlines(), theirs.splitlines()
    for number, (a, b) in enumerate(zip(mine_lines, their_lines), 1):
        if a != b:
            return "line %d: %r != %r" % (number, a, b)
    return "%d lines != %d lines" % (len(mine_lines), len(their_lines))


@unittest.skipUnless(LINUX and OTHER, "KORVEL_LINUX and KORVEL name the two programs")
class SameWords(unittest.TestCase):
    def assert_same(self, argument_lists):
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            linux = list(pool.map(lambda a: run([LINUX, *a]), argument_lists))
            other = list(pool.map(lambda a: run([*OTHER, *a]), argument_lists))
        faults = []
        for arguments, (status, out, err), (their_status, their_out, their_err) in zip(
                argument_lists, linux, other):
            said = " ".join(arguments)
            if status < 0:
                faults.append("%s: the Linux program ended by signal %d" % (said, -status))
            if their_status < 0:
                faults.append("%s: ended by signal %d" % (said, -their_status))
            elif their_status != status:
                faults.append("%s: status %d, the Linux program's %d" % (said, their_status,
                                                                        status))
            if their_out != out:
                faults.append("%s: standard output differs, %s" % (said,
                                                                  first_difference(their_out, out)))
            if their_err != err:
                faults.append("%s: standard error differs, %s" % (said,
                                                                 first_difference(their_err, err)))
        if faults:
            self.fail("%d of %d runs differ:\n%s" % (len(faults), len(argument_lists),
                                                    "\n".join(faults[:20])))

    def test_version_and_the_programs_help(self):
        self.assert_same([["--version"], ["--help"], ["help"]])

    def test_the_help_of_every_command(self):
        paths = command_tree()
        self.assertGreater(len(paths), 0)
        self.assert_same([path + ["--help"] for path in paths])

    def test_arguments_beyond_ascii_come_through_whole(self):
        for arguments in BEYOND_ASCII:
            self.assertEqual(run([LINUX, *arguments])[0], 2, arguments)
        self.assert_same(BEYOND_ASCII)


if __name__ == "__main__":
    unittest.main()
