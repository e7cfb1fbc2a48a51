"""Commands that wait for a node which stopped reading or never answers: the waits hold no
worker thread, the commands that do not need the node answer meanwhile, `disconnect` ends every
wait, and a send that cannot be queued gives up at its command's limit. Driven through
korvel_app --headless against a node of the test's own on loopback (raw_node.py)."""

import base64
import os
import time
import unittest

from headless_harness import App, Home, threads_of
from raw_node import RawNode
from stand_in_node import StandInNode

SESSION = "11111111-2222-3333-4444-555555555555"
PROJECT = "22222222-3333-4444-5555-666666666666"
WAIT = 20.0
CODE = "ABCDE-FGHJK-MNPQR-STVWX"
# Far fewer than one thread for each waiting command.
MOST_THREADS = 64
# How a send that was still waiting for room ends when the connection goes away.
ENDED = ("the connection was lost", "not connected to daemon")


class NodeWaits(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = App(self.home)
        self.node = None

    def tearDown(self):
        self.app.close()
        if self.node:
            self.node.stop()
        self.home.cleanup()

    def connect(self, mode):
        self.node = RawNode(mode)
        answer = self.app.call("connect", {"addresses": [self.node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(self.node.authenticated.wait(WAIT))

    def pty_input(self, data):
        call_id = self.app.next_id
        self.app.next_id += 1
        self.app.send_raw(
            '{"id":%d,"cmd":"send_pty_input","window":"main","origin":"local",'
            '"headers":{"korvel-session-id":"%s"},"body_base64":"%s"}'
            % (call_id, SESSION, base64.b64encode(data).decode()))
        return call_id

    def assert_local_commands_answer(self):
        for command, expected in (("get_profiles", []), ("is_connected", True)):
            with self.subTest(command=command):
                answer = self.app.finish(self.app.start(command), timeout=WAIT)
                self.assertEqual(answer.get("ok"), expected, answer)

    def test_a_node_that_stops_reading_leaves_the_other_commands_answering(self):
        self.connect("stalled")
        # A large paste, then keystrokes, all of which the node never takes off its socket.
        calls = [self.pty_input(b"p" * (16 << 20))]
        calls += [self.pty_input(b"k") for _ in range(250)]
        self.assert_local_commands_answer()
        self.assertLess(threads_of(self.app.proc.pid), MOST_THREADS)
        answer = self.app.finish(self.app.start("disconnect"), timeout=WAIT)
        self.assertEqual(answer.get("ok"), None, answer)
        self.assertNotIn("err", answer)
        # Every waiting send ends with the disconnect: queued before it, or refused.
        for call_id in calls:
            answer = self.app.finish(call_id, timeout=WAIT)
            self.assertTrue("ok" in answer or answer.get("err") in ENDED, answer)
        self.assertEqual(self.app.call("is_connected").get("ok"), False)

    def test_commands_waiting_for_a_silent_node_hold_no_worker(self):
        self.connect("silent")
        calls = [self.app.start("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0,
                                            "limit": 10}) for _ in range(300)]
        deadline = time.monotonic() + WAIT
        while len(self.node.requests("git_log")) < 300 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(self.node.requests("git_log")), 300)
        self.assert_local_commands_answer()
        self.assertLess(threads_of(self.app.proc.pid), MOST_THREADS)
        self.assertIn("ok", self.app.finish(self.app.start("disconnect"), timeout=WAIT))
        for call_id in calls:
            answer = self.app.finish(call_id, timeout=WAIT)
            self.assertEqual(answer.get("err"), "connection lost before git answered", answer)

    def test_a_send_that_cannot_be_queued_gives_up_at_its_commands_limit(self):
        self.connect("stalled")
        # The paste fills the socket and the priority lane; the requests after it fill the
        # normal lane, so that the last ones can only wait for room.
        paste = self.pty_input(b"p" * (16 << 20))
        # Far more than the socket's buffers hold: by now the writer is stuck in the paste.
        time.sleep(2)
        fillers = [self.app.start("send_input", {"sessionId": SESSION, "input": "x" * 64})
                   for _ in range(400)]
        cases = [
            (self.app.start("kill_session", {"sessionId": SESSION}),
             "timed out waiting for session kill"),
            (self.app.start("send_input", {"sessionId": SESSION, "input": "late"}),
             "timed out waiting for the node to take the request"),
        ]
        for call_id, text in cases:
            with self.subTest(text=text):
                answer = self.app.finish(call_id, timeout=90)
                self.assertEqual(answer.get("err"), text, answer)
        self.assert_local_commands_answer()
        self.assertIn("ok", self.app.finish(self.app.start("disconnect"), timeout=WAIT))
        for call_id in [paste] + fillers:
            self.assertIn("id", self.app.finish(call_id, timeout=90))


class DiagnosticsFlood(unittest.TestCase):
    """A node that asks for the log again and again and reads none of the answers: the answers in
    flight stay bounded, and pairing with another node, whose key derivation has its own thread,
    goes on as usual."""

    def setUp(self):
        self.home = Home()
        self.app = App(self.home)
        self.flooding = RawNode("flood", flood=20000)
        self.healthy = StandInNode("--tls", "--pairing-code", CODE)

    def tearDown(self):
        self.app.close()
        self.flooding.stop()
        self.healthy.stop()
        self.home.cleanup()

    def test_pairing_answers_while_a_node_floods_log_requests(self):
        answer = self.app.call("connect", {"addresses": [self.flooding.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(self.flooding.flooded.wait(WAIT))
        self.assertEqual(self.app.call("get_profiles")["ok"], [])
        paired = self.app.call("pair_node", {"addresses": [self.healthy.address], "code": CODE})
        self.assertIn("ok", paired, paired)
        self.assertEqual(paired["ok"]["token"], "T")
        self.assertIn("ok", self.app.call("disconnect"))


if __name__ == "__main__":
    unittest.main()
