#!/usr/bin/env python3
"""The built korvel against a node of this test's own on loopback that completes the WebSocket
upgrade, accepts the token and then never reads again. Whatever the size of what a command
writes, from a few bytes to many megabytes, the command ends by itself with a clear error and a
non-zero status; the test's own wait is bounded well above the reply limit, and a command still
running at that bound counts as hung. Usage: unread_writes_test.py KORVEL"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostile_node import HostileNode  # noqa: E402
import process_end  # noqa: E402

KORVEL = None
TOKEN = "unread-writes-token"
REPLY_LIMIT = 2  # seconds, KORVEL_REPLY_TIMEOUT_SECS
BOUND = 40  # seconds the test waits for a command before calling it hung
SESSION = "5e550000-0000-4000-8000-000000000001"
PROJECT = "9a0e0000-0000-4000-8000-000000000001"
# Small buffers, so that a write of a few hundred kilobytes already fills them.
RECEIVE_BUFFER = 16384


class EveryWriteEnds(unittest.TestCase):
    def setUp(self):
        # Any number of connections, each authenticated and then never read again.
        self.node = HostileNode(token=TOKEN, receive_buffer=RECEIVE_BUFFER)
        self.home = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.node.close()
        self.home.cleanup()

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("KORVEL_", "OLMET_", "CLAUDE_", "CODEX_"))}
        env.update(HOME=self.home.name, XDG_CONFIG_HOME=os.path.join(self.home.name, "config"),
                   KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(self.node.port), KORVEL_TOKEN=TOKEN,
                   KORVEL_REPLY_TIMEOUT_SECS=str(REPLY_LIMIT))
        return env

    def korvel(self, args, stdin=b""):
        try:
            done = subprocess.run([KORVEL] + args, input=stdin, capture_output=True,
                                  env=self.env(), timeout=BOUND)
        except subprocess.TimeoutExpired:
            self.fail(f"korvel {args[0]} still running after {BOUND} s: hung")
        process_end.no_signal(done, "korvel " + args[0])
        return done.returncode, done.stdout.decode(errors="replace"), \
            done.stderr.decode(errors="replace")

    def test_a_prompt_the_node_never_reads(self):
        # The largest prompt is as long as one command-line argument may be.
        for size in (5, 4096, 120 * 1024, 128 * 1024 - 1):
            for detach in ([], ["--detach"]):
                with self.subTest(size=size, detach=bool(detach)):
                    code, out, err = self.korvel(["send", SESSION, "p" * size] + detach)
                    self.assertEqual(code, 1, err)
                    self.assertIn(f"the node did not take the message within {REPLY_LIMIT} "
                                  "seconds", err)
                    self.assertNotIn("Prompt sent", out)

    def test_content_the_node_never_reads(self):
        for size in (3, 256 * 1024, 8 << 20, 48 << 20):
            with self.subTest(size=size):
                code, out, err = self.korvel(["file", "write", PROJECT, "notes.txt"],
                                             stdin=b"c" * size)
                self.assertEqual(code, 1, err)
                self.assertTrue(
                    f"the node did not take the message within {REPLY_LIMIT} seconds" in err
                    or f"the node did not answer within {REPLY_LIMIT} seconds" in err, err)
        self.assertGreater(self.node.authenticated, 0)


if __name__ == "__main__":
    KORVEL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
