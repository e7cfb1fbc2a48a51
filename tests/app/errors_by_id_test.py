"""Which waits a node's "error" ends, by the request ids it names, against a node of the test's
own (raw_node.py) through korvel_app --headless: the ids are read from the whole text, however
long, while the text the waits end with is cut; an error naming a request already answered fails
no other wait; an error naming no request frees the key of a request that gave up, as it would
have failed its waiter."""

import queue
import time
import unittest

from held_connection_test import TwoNodes

PROJECT = "22222222-3333-4444-5555-666666666666"
GIT_LOG = {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}
ENDS_WITHIN = 2.0
# Past the 16 KiB the text of a refusal is cut to.
DETAIL = "x" * 20000
# Waits any error naming no request of the connection's ends.
ANY_ERROR_ENDS = (
    ("create_project", {"name": "p", "workingDir": "/w"}, "create_project"),
    ("set_pairing_secret", {"request": {"mode": "clear"}}, "set_pairing_secret"),
)


class ErrorsByWhatTheyName(TwoNodes):
    def setUp(self):
        super().setUp()
        self.node_a = self.node()
        self.connect(self.node_a)

    def others_waiting(self):
        calls = []
        for cmd, args, request in ANY_ERROR_ENDS:
            calls.append((cmd, self.app.start(cmd, args)))
            self.received(self.node_a, request)
        return calls

    def answer_among(self, call_ids, timeout):
        """The first answer of any of `call_ids`, within `timeout` for the whole wait."""
        wanted = set(call_ids)
        deadline = time.monotonic() + timeout
        for line in list(self.app.other):
            if line.get("id") in wanted:
                self.app.other.remove(line)
                return line
        while True:
            line = self.app.line(max(0.1, deadline - time.monotonic()))
            if line.get("id") in wanted:
                return line
            self.app.other.append(line)

    def assert_still_waiting(self, calls):
        for cmd, call_id in calls:
            with self.assertRaises(queue.Empty, msg=cmd):
                self.app.finish(call_id, timeout=0.5)

    def test_the_ids_an_error_names_far_into_its_text_end_their_waits_only(self):
        calls = self.others_waiting()
        logs = [self.app.start("git_log", GIT_LOG) for _ in range(500)]
        ids = [r["request_id"] for r in self.received(self.node_a, "git_log", len(logs))]
        # One error naming one of them after its detail, one naming them all.
        self.node_a.send({"type": "error", "message": "git log failed: %s for request %s: no such "
                          "repository" % (DETAIL, ids[0])})
        # The requests go out from several workers, so which call sent the first id received is
        # known only by the answer.
        first = self.answer_among(logs, timeout=ENDS_WITHIN)
        self.assertTrue(first.get("err", "").startswith("git log failed: xxx"), first)
        self.assertLess(len(first["err"]), 17 * 1024)
        self.assert_still_waiting(calls)
        self.node_a.send({"type": "error", "message": "git log failed for %s" % " ".join(ids[1:])})
        for call_id in [call_id for call_id in logs if call_id != first["id"]]:
            answer = self.app.finish(call_id, timeout=ENDS_WITHIN)
            self.assertTrue(answer.get("err", "").startswith("git log failed for "), answer)
        self.assert_still_waiting(calls)

    def test_a_late_error_for_an_answered_request_fails_no_other_wait(self):
        log = self.app.start("git_log", GIT_LOG)
        request = self.received(self.node_a, "git_log")[0]
        self.node_a.send({"type": "git_log_result", "request_id": request["request_id"],
                          "project_id": PROJECT, "commits": [], "has_more": False})
        self.assertIn("ok", self.app.finish(log))
        calls = self.others_waiting()
        self.node_a.send({"type": "error", "message": "git log failed for request %s: late"
                          % request["request_id"]})
        self.assert_still_waiting(calls)

    def test_an_error_naming_no_request_frees_the_key_of_one_that_gave_up(self):
        first = self.app.start("create_project", {"name": "p", "workingDir": "/w"})
        self.received(self.node_a, "create_project")
        self.assertEqual(self.app.finish(first, timeout=30).get("err"),
                         "timed out waiting for project creation")
        self.node_a.send({"type": "error", "message": "a project named p already exists"})
        time.sleep(0.3)
        again = self.app.start("create_project", {"name": "q", "workingDir": "/q"})
        self.received(self.node_a, "create_project", 2)
        self.node_a.send({"type": "project_created", "project": {
            "id": PROJECT, "name": "q", "working_dir": "/q",
            "created_at": "2026-01-01T00:00:00Z"}})
        self.assertIn("ok", self.app.finish(again))

    def test_an_error_naming_a_request_sent_without_waiting_fails_no_other_wait(self):
        node = "33333333-4444-5555-6666-777777777777"
        sent = [
            ("fs_copy", {"from": "/a", "to": "/b",
                         "requestId": "0B6F7C52-1C3E-4B8E-9A51-3C2F1D6E7A99"},
             "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a99"),
            ("fs_delete", {"path": "/a", "requestId": "my-delete-1"}, "my-delete-1"),
            ("fs_search", {"requestId": "search.7", "path": "/", "query": "q",
                           "caseSensitive": False, "wholeWord": False, "regex": False},
             "search.7"),
            ("clone_project", {"requestId": "44444444-5555-6666-7777-888888888888",
                               "nodeId": node, "url": "https://example.invalid/r.git",
                               "path": "/r"}, "44444444-5555-6666-7777-888888888888"),
        ]
        calls = self.others_waiting()
        for cmd, args, named in sent:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.app.call(cmd, args).get("ok", "no answer"), None)
                self.received(self.node_a, cmd)
                self.node_a.send({"type": "error",
                                  "message": "%s failed for request %s. permission denied"
                                  % (cmd, named)})
                self.assert_still_waiting(calls)
        # The same waits fail with an error that names none of the connection's requests.
        self.node_a.send({"type": "error", "message": "permission denied for my-delete-10"})
        for cmd, call_id in calls:
            self.assertEqual(self.app.finish(call_id, timeout=ENDS_WITHIN).get("err"),
                             "permission denied for my-delete-10", cmd)


if __name__ == "__main__":
    unittest.main()
