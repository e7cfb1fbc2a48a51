"""The deadlines of the commands that wait for the node, against a korvel-testnode that records
their requests and never answers: all waits run side by side in one application, so the test
takes as long as the longest (30 seconds for a session's creation)."""

import unittest

from node_case import FixtureCase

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


if __name__ == "__main__":
    unittest.main()
