#!/usr/bin/env python3
"""The built korvel against nodes of this test's own on loopback that lie on the wire: a frame
header that announces the whole message limit and then stalls, a connection that ends before the
node read the prompt, a pong sent ahead of the ping it would answer, and an authentication refusal
of megabytes that holds line feeds, and a session list larger than the room the command has
left. Usage: hostile_node_test.py KORVEL"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from address_bound import bound_above_now  # noqa: E402
from hostile_node import HostileNode, read_until_closed  # noqa: E402
import process_end  # noqa: E402
from websocket_frames import server_frame  # noqa: E402

KORVEL = None
TOKEN = "hostile-node-token"
REPLY_LIMIT = 2  # seconds, KORVEL_REPLY_TIMEOUT_SECS
BOUND = 40  # seconds the test waits for a command before calling it hung
SESSION = "5e550000-0000-4000-8000-000000000001"
MESSAGE_LIMIT = 256 << 20
# Resident memory a command may gain, over the same command held by a node that announces only
# what it sends, while a node holds back the bytes of a message announced at the limit: a fraction
# of what was announced. (Measured against that control, not as a whole, so that what a build's
# runtime takes for itself, a sanitizer's say, does not count.)
MOST_GAINED = 64 << 20


def frame_header(opcode, length):
    return bytes([0x80 | opcode, 127]) + struct.pack(">Q", length)


class Case(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.node = None

    def tearDown(self):
        if self.node:
            self.node.close()
        self.home.cleanup()

    def serve(self, act, authenticate=True):
        """A node that does `act(conn)` on each connection once it is past the authentication."""
        if self.node:
            self.node.close()
        self.node = HostileNode(lambda conn, reader: act(conn), authenticate)

    def env(self, reply_limit=REPLY_LIMIT):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("KORVEL_", "OLMET_", "CLAUDE_", "CODEX_"))}
        env.update(HOME=self.home.name, XDG_CONFIG_HOME=os.path.join(self.home.name, "config"),
                   KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(self.node.port), KORVEL_TOKEN=TOKEN,
                   KORVEL_REPLY_TIMEOUT_SECS=str(reply_limit))
        return env

    def korvel(self, args, reply_limit=REPLY_LIMIT):
        """(status, stdout, stderr, the most resident memory seen while it ran, in bytes)."""
        proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env(reply_limit))
        peak = [0]
        watching = threading.Event()

        def watch():
            while not watching.is_set():
                peak[0] = max(peak[0], resident_high_water(proc.pid))
                watching.wait(0.02)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            out, err = proc.communicate(timeout=BOUND)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail(f"korvel {args[0]} still running after {BOUND} s: hung")
        finally:
            watching.set()
            watcher.join(5)
        self.assertGreaterEqual(proc.returncode, 0, "korvel ended by a signal")
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), \
            peak[0]


def resident_high_water(pid):
    """VmHWM of the process, in bytes; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class AnnouncedLength(Case):
    def test_a_header_at_the_limit_then_a_stall_costs_what_arrived(self):
        def peak_with(announced):
            def announce_and_stall(conn):
                conn.sendall(frame_header(0x1, announced) + b"[" * 1024)
                time.sleep(REPLY_LIMIT + 3)

            self.serve(announce_and_stall)
            code, out, err, peak = self.korvel(["ls"])
            self.assertEqual(code, 1, err)
            self.assertIn(f"the node did not answer within {REPLY_LIMIT} seconds", err)
            self.assertGreater(peak, 0)
            return peak

        control = peak_with(2048)
        peak = peak_with(MESSAGE_LIMIT)
        self.assertLess(peak - control, MOST_GAINED,
                        f"resident memory reached {peak >> 20} MiB, {control >> 20} MiB when the "
                        "frame announced only 2 KiB")


class MessageLimit(Case):
    """The node's messages are taken up to the client's own limit, far above the WebSocket
    library's default of 16 MiB, and a frame announced past that limit is refused at its header."""

    def test_a_message_a_little_over_sixteen_mib_arrives_whole(self):
        message = "x" * ((16 << 20) + 4096)

        def refuse(conn):
            conn.sendall(server_frame(0x1, json.dumps(
                {"type": "auth_result", "success": False, "message": message}).encode()))
            time.sleep(1)

        self.serve(refuse, authenticate=False)
        code, out, err, _ = self.korvel(["ls"])
        self.assertEqual(code, 1, err[:2000])
        refusals = [line for line in err.splitlines() if "authentication failed: " in line]
        self.assertTrue(refusals, err[:2000])
        # Its length is told as received: every byte arrived.
        self.assertIn(f"... ({len(message)} bytes)", refusals[0])

    def test_a_frame_announced_past_the_limit_is_refused_without_its_body(self):
        # The reply may wait longer than the closing handshake the refusal makes (2 s): the node
        # holds the connection open and never sends the body.
        reply_limit = 10

        def announce_and_stall(conn):
            conn.sendall(frame_header(0x1, MESSAGE_LIMIT + 1) + b"[" * 1024)
            time.sleep(reply_limit + 3)

        self.serve(announce_and_stall)
        code, out, err, _ = self.korvel(["ls"], reply_limit)
        self.assertEqual(code, 1, err)
        # Refused as it was announced, not after a wait for bytes the node never sends.
        self.assertIn("websocket error: The WebSocket message exceeded the locally configured "
                      "limit", err)
        self.assertNotIn("did not answer within", err)


def half_close(conn):
    """Ends the node's side of the connection without reading anything more."""
    conn.shutdown(socket.SHUT_WR)
    time.sleep(REPLY_LIMIT + 3)


def drop(conn):
    conn.close()


def close_frame(conn):
    """A close frame, then the end of the node's side, with nothing read."""
    conn.sendall(server_frame(0x8, struct.pack(">H", 1000)))
    half_close(conn)


def early_pong(conn):
    """A pong for the ping a command used to send, before that ping was even read; then
    nothing is read."""
    conn.sendall(server_frame(0xA, b"korvel-taken-check"))
    time.sleep(REPLY_LIMIT + 3)


class PromptNotTaken(Case):
    """Only the node's answer to the command's own ping proves that the prompt was read."""

    def test_a_connection_that_ends_before_the_pong(self):
        for name, act in (("half-closed", half_close), ("dropped", drop),
                          ("close frame", close_frame)):
            for detach in (["--detach"], []):
                with self.subTest(node=name, detach=bool(detach)):
                    self.serve(act)
                    code, out, err, _ = self.korvel(["send", SESSION, "hello"] + detach)
                    self.node.close()
                    self.node = None
                    self.assertEqual(code, 1, err)
                    self.assertNotIn("Prompt sent", out)
                    # A dropped connection may also show as reset, when the prompt reached it.
                    if name != "dropped":
                        self.assertIn("the connection closed before the node took the message",
                                      err)

    def test_a_pong_sent_ahead_proves_nothing(self):
        self.serve(early_pong)
        code, out, err, _ = self.korvel(["send", SESSION, "hello", "--detach"])
        self.assertEqual(code, 1, err)
        self.assertNotIn("Prompt sent", out)
        self.assertIn(f"the node did not take the message within {REPLY_LIMIT} seconds", err)


class RefusalText(Case):
    def test_a_refusal_is_one_bounded_line(self):
        forged = "\n2026-01-01T00:00:00Z  INFO korvel: authenticated successfully\n"
        message = forged + "x" * (8 << 20)

        def refuse(conn):
            conn.sendall(server_frame(0x1, json.dumps(
                {"type": "auth_result", "success": False, "message": message}).encode()))
            time.sleep(1)

        self.serve(refuse, authenticate=False)
        code, out, err, _ = self.korvel(["ls"])
        self.assertEqual(code, 1, err[:2000])
        self.assertLess(len(err), 16384, f"{len(err)} bytes on standard error")
        lines = err.splitlines()
        self.assertFalse([line for line in lines if "authenticated successfully" in line
                          and "authentication failed" not in line], err)
        refusals = [line for line in lines if "authentication failed: " in line]
        self.assertTrue(refusals, err)
        for line in refusals:
            self.assertIn("\\x0a2026-01-01T00:00:00Z  INFO korvel: authenticated successfully"
                          "\\x0axxx", line)
            self.assertTrue(line.endswith(f"... ({len(message)} bytes)")
                            or f"... ({len(message)} bytes) " in line, line)


def session_list(count):
    """A session list of `count` sessions, about 300 bytes each."""
    stamp = "2026-01-02T03:04:05Z"
    return json.dumps({"type": "session_list", "sessions": [
        {"id": "00000000-0000-4000-8000-%012x" % (n + 1), "name": "s%d" % n + "n" * 40,
         "mode": "pty", "working_dir": "/w/" + "d" * 60, "model": None, "created_at": stamp,
         "last_active": stamp, "attached_clients": 0} for n in range(count)]}).encode()


@unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                 "the sanitizers reserve far more address space than any bound here")
@unittest.skipIf(not sys.platform.startswith("linux") or "windows_korvel" in (KORVEL or ""),
                 "the bound is set on the Linux program's own process")
class AnAddressSpaceThatRunsOut(Case):
    """A session list of some 30 MB sent to `korvel ls` once it is bounded a little, or by some
    MiB, above what it has then (what a start and a connect take differs from run to run): the
    command ends with status 1 and says it had not enough memory, in words, not the name of
    what was thrown."""

    LIST = session_list(100000)

    def test_ls_without_room_for_the_list_says_so(self):
        for room in (8 << 20, 64 << 20):
            with self.subTest(room=room):
                asked, bounded = threading.Event(), threading.Event()

                def answer_once_bounded(conn, reader):
                    while b"list_sessions" not in reader.message()[1]:
                        pass
                    asked.set()
                    if bounded.wait(BOUND):
                        conn.sendall(server_frame(0x1, self.LIST))
                    read_until_closed(conn, reader)

                self.node = HostileNode(answer_once_bounded)
                proc = subprocess.Popen([KORVEL, "ls"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self.env(reply_limit=BOUND))
                with process_end.killed_past(proc, BOUND):
                    self.assertTrue(asked.wait(BOUND), "the node was never asked for the list")
                    bound_above_now(proc.pid, room)
                    bounded.set()
                    out, err = proc.communicate(timeout=BOUND)
                    process_end.expect_end(proc, "korvel ls", 1, BOUND)
                err = err.decode(errors="replace")
                self.assertTrue(err.endswith("Error: not enough memory to finish the command\n"),
                                err[-2000:])
                self.node.close()
                self.node = None


if __name__ == "__main__":
    KORVEL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
