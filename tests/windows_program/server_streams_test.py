#!/usr/bin/env python3
"""A Windows program's standard error ends with the program, though the Wine server of its
prefix, and the services the server boots, run on for another program: a test that reads a
program's output to its end waits for that program alone (tests/support/windows_run starts the
server on no stream of a program's). Programs of one prefix meet its one server whatever TMPDIR
each was started with: what one writes in the registry the next reads while the server holds it."""

import os
import select
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402
from wine_environment import for_wine  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
WINE_SERVERS = ("wineserver", "/usr/lib/wine/wineserver")
# A run on a loaded machine, Wine's first start of the prefix included.
RUN_SECONDS = 600
PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n'


def wine_server():
    for place in WINE_SERVERS:
        if os.path.isabs(place) and os.access(place, os.X_OK):
            return place
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            found = os.path.join(folder, place)
            if os.access(found, os.X_OK):
                return found
    return None


def read_to_end(stream, seconds):
    """The bytes of `stream` up to its end, or None when it has not ended within `seconds`."""
    deadline = time.monotonic() + seconds
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([stream], [], [], left)
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                return data
            data += chunk


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(os.path.join(WINDOWS_BUILD, "bin",
                                                                   "korvel.exe")),
                     "the Windows build has no korvel.exe")
@unittest.skipUnless(wine_server(), "Wine's server is not installed")
class ServerStreams(unittest.TestCase):

    def setUp(self):
        # A prefix of this test's own, so that its server is started by the first run here.
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-streams")
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.env = for_wine({k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")})
        self.env.update(WINEPREFIX=self.prefix, HOME=self.home.name, KORVEL_TOKEN="t")
        self.program = os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")
        self.server_ended()
        self.addCleanup(self.server_ended)

    def server_ended(self):
        """Waits for the prefix's server to end (none runs once the prefix's programs are gone)."""
        if os.path.exists(os.path.join(self.prefix, "system.reg")):
            subprocess.run([wine_server(), "-w"], env=self.env, timeout=RUN_SECONDS, check=False)

    def serve(self):
        """A tool server of the prefix, its first answer read: it runs, in the prefix's server."""
        proc = subprocess.Popen([WINDOWS_RUN, "--prefix", self.prefix, self.program, "mcp"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        proc.stdin.write(PING)
        proc.stdin.flush()
        self.assertIn(b'"id":1', proc.stdout.readline(), "the server's answer to its ping")
        return proc

    def test_the_first_programs_error_stream_ends_with_it(self):
        first = self.serve()
        second = self.serve()
        # The first program ends at the end of its input; the second runs on.
        first.stdin.close()
        said = read_to_end(first.stderr, RUN_SECONDS / 2)
        self.assertIsNotNone(said, "the first program's standard error did not end while the "
                                   "second program of its prefix ran")
        self.assertEqual(said, b"")
        self.assertIsNone(second.poll(), "the second program ran on meanwhile")
        process_end.expect_end(first, "korvel mcp (first)", 0, RUN_SECONDS)
        second.stdin.close()
        self.assertEqual(read_to_end(second.stderr, RUN_SECONDS / 2), b"")
        process_end.expect_end(second, "korvel mcp (second)", 0, RUN_SECONDS)
        for proc in (first, second):
            proc.stdout.close()
            proc.stderr.close()

    def reg(self, temporary, *arguments):
        """reg.exe of the prefix run with TMPDIR naming `temporary`: its status and output."""
        reg = os.path.join(self.prefix, "drive_c", "windows", "system32", "reg.exe")
        done = subprocess.run([WINDOWS_RUN, "--prefix", self.prefix, reg, *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=dict(self.env, TMPDIR=temporary), timeout=RUN_SECONDS)
        process_end.no_signal(done, "reg.exe " + arguments[0])
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")

    def test_programs_started_with_two_temporary_folders_meet_one_server(self):
        # The server writes its registry to the prefix only at its end: a second server of the
        # prefix would read the value's absence from there.
        key, mark = "HKCU\\Software\\KorvelSuiteServer", uuid.uuid4().hex
        folders = [tempfile.mkdtemp(dir=self.home.name) for _ in range(2)]
        # The prefix made (its reg.exe with it) by a first run, as every test's is.
        made = subprocess.run([WINDOWS_RUN, "--prefix", self.prefix, self.program, "--version"],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                              timeout=RUN_SECONDS)
        process_end.no_signal(made, "korvel --version")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.server_ended()
        status, said = self.reg(folders[0], "add", key, "/v", "Mark", "/d", mark, "/f")
        self.assertEqual(status, 0, said)
        status, said = self.reg(folders[1], "query", key, "/v", "Mark")
        self.assertEqual(status, 0, said)
        self.assertIn(mark, said)
        self.reg(folders[1], "delete", key, "/f")


if __name__ == "__main__":
    unittest.main()
