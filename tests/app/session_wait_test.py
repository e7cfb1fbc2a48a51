"""The deadlines of the commands that wait for the node, against a korvel-testnode that records
their requests and never answers: all waits run side by side in one application, so the test
takes as long as the longest (30 seconds for a session's creation)."""

import os
import sys
import time
import unittest

from connection_test import ConnectedCase
from node_case import FixtureCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostile_node import HostileNode, read_until_closed  # noqa: E402

SESSION = "11111111-2222-3333-4444-555555555555"
SILENT = ("new_session", "kill_session", "get_session_activity", "get_local_addresses",
          "list_watch_tokens", "list_directory")


class Deadlines(FixtureCase):
    fixture = {tag: {"no_reply": True} for tag in SILENT}

    def test_each_waiting_command_gives_up_at_its_deadline(self):
        self.connected()
        cases = [
            ("new_session", {"workingDir": "/w", "mode": "pty"},
             "timed out waiting for session creation", 30),
            ("kill_session", {"sessionId": SESSION}, "timed out waiting for session kill", 15),
            ("get_session_activity", {"sessionId": SESSION},
             "timed out waiting for the session's activity", 5),
            ("get_local_addresses", {}, "timed out waiting for local addresses", 5),
            ("watch_tokens_list", {}, "timed out waiting for the node's watch tokens", 15),
            ("list_directory", {"path": "/"}, "timed out waiting for the node's answer", 15),
        ]
        calls = [(self.start(command, args), command, text, limit)
                 for command, args, text, limit in cases]
        for call, command, text, limit in sorted(calls, key=lambda c: c[3]):
            with self.subTest(command=command):
                answer = self.finish(call, timeout=60)
                self.assertEqual(answer.get("err"), text)
        # A late answer finds nobody waiting and is dropped.
        activity = [r for r in self.sent() if r["type"] == "get_session_activity"][0]
        self.push({"type": "session_activity", "session_id": SESSION,
                   "request_id": activity["request_id"], "processes": []},
                  {"type": "session_killed", "session_id": SESSION},
                  {"type": "local_addresses", "addresses": []})
        self.event("korvel:session-killed")
        self.assertEqual(self.app.call("is_connected")["ok"], True)


class CrowdedDeadlines(FixtureCase):
    """Many one-shot questions asked at once, each on a connection of its own: the 15 seconds of
    each count from its call, the wait for its connection included."""

    fixture = {"list_directory": {"no_reply": True}}
    LIMIT = 15
    # What a crowd of connections to make may add on a loaded machine, well short of the seconds
    # a deadline counted from each connection came to.
    ROOM = 1.5

    def test_each_question_of_a_crowd_ends_by_its_calls_deadline(self):
        self.connected()
        for count in (600, 1500):
            with self.subTest(count=count):
                asked = time.monotonic()
                calls = {self.start("list_directory", {"path": "/"}) for _ in range(count)}
                last = asked
                while calls:
                    line = self.app.line(60)
                    if line.get("id") not in calls:
                        continue
                    calls.discard(line["id"])
                    last = time.monotonic()
                    self.assertEqual(line.get("err"), "timed out waiting for the node's answer")
                self.assertGreaterEqual(last - asked, self.LIMIT - 0.5)
                self.assertLessEqual(last - asked, self.LIMIT + self.ROOM)


def slow_to_authenticate(delays):
    """A node that lets its first connection in at once and every later one only after `delays`
    seconds (before its upgrade, before its token's answer), and then answers no request."""
    return HostileNode(read_until_closed, pauses=lambda index: delays if index else (0, 0),
                       read_wait=60)


class DeadlineFromTheCall(ConnectedCase):
    """A question whose connection takes seconds to be let in still ends 15 seconds after it was
    asked, not 15 seconds after its connection."""

    def test_the_connections_wait_counts_against_the_questions_limit(self):
        # Let in after 6 s; and let in only past the limit, each step within its own.
        for delays in ((0, 6), (7.5, 7.8)):
            with self.subTest(delays=delays):
                slow = slow_to_authenticate(delays)
                self.addCleanup(slow.close)
                self.assertIn("ok", self.connect(addresses=[slow.address]))
                asked = time.monotonic()
                answer = self.app.call("list_directory", {"path": "/"})
                took = time.monotonic() - asked
                self.assertEqual(answer.get("err"), "timed out waiting for the node's answer")
                self.assertLess(took, CrowdedDeadlines.LIMIT + 3)
                self.assertGreaterEqual(took, CrowdedDeadlines.LIMIT - 0.5)


if __name__ == "__main__":
    unittest.main()
