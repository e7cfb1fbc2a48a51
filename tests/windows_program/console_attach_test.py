"""`korvel.exe attach` on a Windows console, under Wine, against the stand-in node over TLS: the
session's output is written as it comes, on a console made ready for it (virtual-terminal
processing on, UTF-8 as its output code page), and the console's modes (its input, output and
error handles' and both code pages) are as they were once the program ended, however it ended:
the session's end (status 0), the node's error or the node gone (status 1), Ctrl+C typed at the
console (status 130, nothing said to the node: the stream is read-only, as on Linux, and the
session runs on), and a command that ends the process at once (`team status` outside a team,
which skips the program's orderly end). The console a user left in a code page of their own
(850) has that one back.

Wine gives a program a console when its standard streams are a terminal: each run is in a
pseudo-terminal that is its controlling terminal, so that a Ctrl+C typed there reaches the
console's programs. console_modes.exe, built beside korvel.exe, runs korvel.exe on that console
and writes the console's modes before it started and after it ended to a report. What Wine cannot
show is skipped with the reason: a Ctrl+Break (Wine hands no generated console event to a
program) and the console's close (a Wine console backed by a terminal has no window to close,
and the terminal's hang-up ends Wine's programs outright).

KORVEL_WINDOWS_BUILD names the Windows build, whose korvel.exe runs in a prefix of this test's
own (wine-prefix-console); KORVEL_TESTNODE the Linux build's korvel-testnode."""

import fcntl
import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "korvel"))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402
from wine_paths import backslashes  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
SESSION = "0e0e0e0e-0000-4000-8000-000000000001"
OUTPUT = "session screen é"
FIXTURE = {"attach": [{"type": "attached", "session_id": SESSION},
                      {"type": "output", "session_id": SESSION, "seq": 1, "data": OUTPUT}]}
COMPLETED = {"type": "session_completed", "session_id": SESSION, "exit_code": 0}
NODE_ERROR = {"type": "error", "message": "session store is gone"}
INTERRUPTED = 130


def program(name):
    return os.path.join(WINDOWS_BUILD, "bin", name)


class ConsoleRun:
    """korvel.exe with `arguments` run by console_modes.exe on a Wine console, in a
    pseudo-terminal of its own that is the run's controlling terminal."""

    def __init__(self, test, arguments, env, before=()):
        folder = tempfile.mkdtemp(prefix="console-")
        test.addCleanup(shutil.rmtree, folder)
        self.report = os.path.join(folder, "report.txt")
        self.sample = os.path.join(folder, "sample")
        self.leader, follower = pty.openpty()
        self.seen = b""

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            [WINDOWS_RUN, "--prefix", os.path.join(WINDOWS_BUILD, "wine-prefix-console"),
             program("console_modes.exe"), backslashes(self.report), *before, "--sample-when",
             backslashes(self.sample), program("korvel.exe"), *arguments],
            stdin=follower, stdout=follower, stderr=follower, env=env, preexec_fn=own_terminal)
        os.close(follower)

    def during(self, test):
        """The console's modes while the program runs, as console_modes.exe saw them."""
        open(self.sample, "w").close()
        end = time.monotonic() + RUN_SECONDS
        while time.monotonic() < end:
            with open(self.report) as f:
                for line in f.read().splitlines():
                    if line.startswith("during "):
                        return line
            self.read_until(b"\0never", seconds=0.2)
        test.fail("console_modes.exe said nothing of the console while the program ran")

    def read_until(self, wanted, seconds=RUN_SECONDS):
        """Reads the terminal until `wanted` shows (true) or it closes or time runs out."""
        end = time.monotonic() + seconds
        while wanted not in self.seen and time.monotonic() < end:
            ready, _, _ = select.select([self.leader], [], [], 0.5)
            if not ready:
                continue
            try:
                chunk = os.read(self.leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
        return wanted in self.seen

    def type(self, keys):
        os.write(self.leader, keys)

    def finish(self, test):
        """The report's lines once console_modes.exe ended with status 0: the modes before,
        "started", those while it ran (when asked), after, and the status."""
        try:
            process_end.expect_end(self.proc, "console_modes.exe", 0, RUN_SECONDS)
        finally:
            self.read_until(b"\0never", seconds=1)
            os.close(self.leader)
        with open(self.report) as f:
            lines = [line for line in f.read().splitlines() if not line.startswith("during ")]
        test.assertEqual(len(lines), 4, lines)
        return lines


def fields(modes):
    """The modes of a report's line, by name: {"in": 0x1f7, "outcp": 65001, ...}."""
    named = dict(word.split("=") for word in modes.split()[1:])
    return {k: (None if v == "-" else int(v, 16 if k in ("in", "out", "err") else 10))
            for k, v in named.items()}


VIRTUAL_TERMINAL_PROCESSING = 0x4
UTF8 = 65001


@unittest.skipUnless(WINDOWS_BUILD and TESTNODE and os.path.exists(program("korvel.exe"))
                     and os.path.exists(program("console_modes.exe")),
                     "the Windows build has no korvel.exe")
class AttachOnTheConsole(unittest.TestCase):

    def setUp(self):
        self.node = node_cli.Node(TESTNODE, FIXTURE, extra=["--push-stdin"], tls=True)
        self.addCleanup(self.stop_node)

    def stop_node(self):
        if self.node.proc.poll() is None:
            self.node.close()
        else:
            self.node.proc.stdout.close()
            self.node.dir.cleanup()

    def push(self, message):
        self.node.proc.stdin.write(json.dumps(message).encode() + b"\n")
        self.node.proc.stdin.flush()

    def attach(self, end, before=()):
        """The report of an attach that streamed the session's output, then was ended by
        `end(run)`; checks the console was ready for the output while it streamed (the input
        left in its normal mode, as the Linux program leaves a terminal), and its modes after
        the end are those before it."""
        run = ConsoleRun(self, ["attach", SESSION], self.node.env(), before)
        self.assertTrue(run.read_until(OUTPUT.encode()), run.seen)
        during = fields(run.during(self))
        end(run)
        lines = run.finish(self)
        first = fields(lines[0])
        self.assertTrue(during["out"] & VIRTUAL_TERMINAL_PROCESSING, lines)
        self.assertEqual(during["outcp"], UTF8)
        self.assertEqual((during["in"], during["incp"]), (first["in"], first["incp"]))
        self.assertEqual(lines[1], "started")
        self.assertEqual(lines[2].replace("after ", "before ", 1), lines[0])
        return lines

    def test_every_end_gives_the_console_back(self):
        def node_gone(run):
            self.node.proc.stdin.close()
            process_end.expect_end(self.node.proc, "korvel-testnode", 0, 10)

        ends = (
            ("the session's end", lambda run: self.push(COMPLETED), 0),
            ("the node's error", lambda run: self.push(NODE_ERROR), 1),
            ("the node gone", node_gone, 1),
            ("Ctrl+C", lambda run: run.type(b"\x03"), INTERRUPTED),
        )
        for name, end, status in ends:
            with self.subTest(end=name):
                if self.node.proc.poll() is not None:
                    self.stop_node()
                    self.setUp()
                lines = self.attach(end)
                self.assertEqual(lines[3], "status %d" % status)
                # The stream sends nothing of the user's, and no end says anything to the node:
                # the session runs on.
                self.assertEqual([r.get("type") for r in self.node.requests()], ["attach"])

    def test_the_users_own_code_page_comes_back(self):
        lines = self.attach(lambda run: self.push(COMPLETED), before=["--set-output-cp", "850"])
        self.assertIn(" outcp=850", lines[0])
        self.assertEqual(lines[3], "status 0")

    def test_an_end_at_once_gives_the_console_back(self):
        run = ConsoleRun(self, ["team", "status"], self.node.env())
        self.assertTrue(run.read_until(b"not running inside a Korvel team session"), run.seen)
        lines = run.finish(self)
        self.assertEqual(lines[2].replace("after ", "before ", 1), lines[0])
        self.assertEqual(lines[3], "status 1")

    def test_ctrl_break(self):
        self.skipTest("Wine hands no generated console event (GenerateConsoleCtrlEvent) to a "
                      "program, so no Ctrl+Break can be sent to korvel.exe here")

    def test_the_consoles_close(self):
        self.skipTest("a Wine console backed by a terminal has no window to close, and the "
                      "terminal's hang-up ends Wine's programs outright: the console's close is "
                      "never handed to korvel.exe here")


if __name__ == "__main__":
    unittest.main()
