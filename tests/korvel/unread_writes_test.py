#!/usr/bin/env python3
"""The built korvel against a node of this test's own on loopback that completes the WebSocket
upgrade, accepts the token and then never reads again. Whatever the size of what a command
writes, from a few bytes to many megabytes, the command ends by itself with a clear error and a
non-zero status; the test's own wait is bounded well above the reply limit, and a command still
running at that bound counts as hung. Usage: unread_writes_test.py KORVEL"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from websocket_frames import FrameReader, accept_upgrade, server_frame  # noqa: E402
import process_end  # noqa: E402

KORVEL = None
TOKEN = "unread-writes-token"
REPLY_LIMIT = 2  # seconds, KORVEL_REPLY_TIMEOUT_SECS
BOUND = 40  # seconds the test waits for a command before calling it hung
SESSION = "5e550000-0000-4000-8000-000000000001"
PROJECT = "9a0e0000-0000-4000-8000-000000000001"
AUTH_OK = (b'{"type":"auth_result","success":true,"message":null,"daemon_version":"9.9.9",'
           b'"platform":"linux"}')


class DeafNode:
    """Accepts any number of connections; each is upgraded, authenticated and then left unread
    (and open) until the node is closed."""

    def __init__(self):
        self.listener = socket.socket()
        # Small buffers, so that a write of a few hundred kilobytes already fills them.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self.authenticated = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.held.append(conn)
            try:
                self.authenticate(conn)
            except (OSError, ConnectionError):
                continue

    def authenticate(self, conn):
        conn.settimeout(10)
        reader = FrameReader(conn)
        try:
            accept_upgrade(conn, reader)
            _, auth = reader.frame()
        except (EOFError, IndexError) as error:
            raise ConnectionError("no upgrade and authentication") from error
        if TOKEN.encode() not in auth:
            raise ConnectionError("no token in the authentication")
        conn.sendall(server_frame(0x1, AUTH_OK))
        self.authenticated += 1
        # From here on nothing is read: the connection stays open, unread.

    def close(self):
        self.stopping.set()
        self.listener.close()
        self.thread.join(5)
        for conn in self.held:
            conn.close()


class EveryWriteEnds(unittest.TestCase):
    def setUp(self):
        self.node = DeafNode()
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
