"""Every wait made on a connection ends with it, and no reply, turn or drain of one request reaches
another: after a disconnect (or a new connection in its place) every kind of wait ends at once in
words, the next node is asked at once and its own replies answer only what was asked of it; a
request whose key another request holds waits for its turn, with its whole limit once sent, or is
refused unsent; a reply that comes after its request gave up answers nobody; the node's error
naming one request fails that one only; two kills of one session are both answered; a huge
refusal is bounded. Driven through korvel_app --headless against nodes of the test's own on
loopback that record what they are sent and answer only as each case tells them (raw_node.py)."""

import queue
import time
import unittest

from headless_harness import App, Home
from raw_node import RawNode

SESSION = "11111111-2222-3333-4444-555555555555"
OTHER = "99999999-2222-3333-4444-555555555555"
PROJECT = "22222222-3333-4444-5555-666666666666"
WAIT = 20.0
# How soon a wait ends once its connection has.
ENDS_WITHIN = 2.0
LOST = "the connection was lost"
GIT_LOG = {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}
ADDRESSES_TIMED_OUT = "timed out waiting for local addresses"
ADDRESSES_LIMIT = 5.0


def session_record(sid, working_dir="/w"):
    return {"id": sid, "name": "s", "mode": "pty", "working_dir": working_dir, "model": None,
            "created_at": "2026-01-01T00:00:00Z", "last_active": "2026-01-01T00:00:00Z",
            "attached_clients": 0}


def wait_for(predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.02)
    return predicate()


class NodeCase(unittest.TestCase):
    """The program in a home of its own, and the nodes it is connected to in turn; each is
    stopped, and the program ended and its end checked, after the case."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.app = App(self.home)
        self.addCleanup(self.app.close)

    def connect_node(self):
        node = RawNode("silent")
        self.addCleanup(node.stop)
        answer = self.app.call("connect", {"addresses": [node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(node.authenticated.wait(WAIT))
        return node

    def recorded(self, node, kind, count=1, timeout=WAIT):
        self.assertTrue(wait_for(lambda: len(node.requests(kind)) >= count, timeout),
                        "the node got %d %s, not %d" % (len(node.requests(kind)), kind, count))
        return node.requests(kind)

    def still_waiting(self, call_id, within=0.5):
        try:
            answer = self.app.finish(call_id, timeout=within)
        except queue.Empty:
            return True
        self.fail("answered while it should wait: %s" % answer)
        return False


class AConnectionsEndEndsItsWaits(NodeCase):
    # Each waits for a node that never answers; those that declare no text of their own for a
    # lost connection waited out their whole limit.
    CASES = (
        ("new_session", {"workingDir": "/w", "mode": "pty"}, "new_session", LOST),
        ("kill_session", {"sessionId": SESSION}, "kill_session", LOST),
        ("set_pairing_secret", {"request": {"mode": "clear"}}, "set_pairing_secret", LOST),
        ("get_session_activity", {"sessionId": SESSION}, "get_session_activity", LOST),
        ("get_local_addresses", {}, "get_local_addresses", LOST),
        ("watch_token_create", {"label": "ci", "scopes": ["read"]}, "create_watch_token", LOST),
        ("watch_tokens_list", {}, "list_watch_tokens", LOST),
        ("create_project", {"name": "p", "workingDir": "/w"}, "create_project", LOST),
        ("git_log", GIT_LOG, "git_log", "connection lost before git answered"),
        ("fs_read_chunk", {"path": "/f", "offset": 0}, "fs_read_chunk",
         "connection lost before the transfer finished"),
    )

    def test_every_kind_of_wait_ends_in_words_when_the_connection_ends(self):
        for how in ("disconnect", "a new connection"):
            with self.subTest(how=how):
                node = self.connect_node()
                calls = []
                for cmd, args, request, text in self.CASES:
                    calls.append((cmd, self.app.start(cmd, args), text))
                    self.recorded(node, request)
                probe = self.app.start("probe_connection", {"timeoutMs": 600000})
                time.sleep(0.2)
                ended = time.monotonic()
                if how == "disconnect":
                    self.assertEqual(self.app.call("disconnect").get("ok"), None)
                else:
                    self.connect_node()
                for cmd, call_id, text in calls:
                    answer = self.app.finish(call_id, timeout=ENDS_WITHIN)
                    self.assertEqual(answer.get("err"), text, "%s: %s" % (cmd, answer))
                self.assertEqual(self.app.finish(probe, timeout=ENDS_WITHIN).get("ok"), False)
                self.assertLess(time.monotonic() - ended, ENDS_WITHIN)


class TheNextConnection(NodeCase):
    def test_the_same_requests_reach_the_next_node_at_once_and_take_its_own_replies(self):
        first = self.connect_node()
        old = [self.app.start("new_session", {"workingDir": "/w", "mode": "pty"}),
               self.app.start("get_local_addresses")]
        self.recorded(first, "new_session")
        self.recorded(first, "get_local_addresses")
        self.assertEqual(self.app.call("disconnect").get("ok"), None)
        for call_id in old:
            self.assertEqual(self.app.finish(call_id, timeout=ENDS_WITHIN).get("err"), LOST)
        second = self.connect_node()
        creation = self.app.start("new_session", {"workingDir": "/next", "mode": "pty"})
        addresses = self.app.start("get_local_addresses")
        # At once: nothing of the first connection holds their keys.
        self.recorded(second, "new_session", timeout=ENDS_WITHIN)
        self.recorded(second, "get_local_addresses", timeout=ENDS_WITHIN)
        second.send({"type": "local_addresses", "addresses": ["10.0.0.2"]})
        second.send({"type": "session_created", "session": session_record(OTHER, "/next")})
        self.assertEqual(self.app.finish(addresses).get("ok"), ["10.0.0.2"])
        self.assertEqual(self.app.finish(creation).get("ok"), OTHER)

    def test_a_push_of_the_next_node_answers_nothing_asked_of_the_one_before(self):
        first = self.connect_node()
        old = self.app.start("new_session", {"workingDir": "/w", "mode": "pty"})
        self.recorded(first, "new_session")
        second = self.connect_node()
        # A session someone else made on the next node.
        second.send({"type": "session_created", "session": session_record(OTHER)})
        self.assertEqual(self.app.finish(old, timeout=ENDS_WITHIN).get("err"), LOST)
        self.app.wait_other(lambda line: line.get("event") == "korvel:session-created"
                            and line.get("payload", {}).get("session", {}).get("id") == OTHER)
        creation = self.app.start("new_session", {"workingDir": "/mine", "mode": "pty"})
        self.recorded(second, "new_session", timeout=ENDS_WITHIN)
        second.send({"type": "session_created", "session": session_record(SESSION, "/mine")})
        self.assertEqual(self.app.finish(creation).get("ok"), SESSION)


class TurnsOfAKey(NodeCase):
    def timed_out_request(self, node):
        first = self.app.start("get_local_addresses")
        self.recorded(node, "get_local_addresses")
        answer = self.app.finish(first, timeout=ADDRESSES_LIMIT + 5)
        self.assertEqual(answer.get("err"), ADDRESSES_TIMED_OUT, answer)

    def test_a_turn_that_comes_late_is_sent_with_what_is_left_of_its_limit(self):
        node = self.connect_node()
        self.timed_out_request(node)
        called = time.monotonic()
        second = self.app.start("get_local_addresses")
        time.sleep(2.0)
        self.assertEqual(len(node.requests("get_local_addresses")), 1, "sent before its turn")
        # The first one's late answer frees the key; the second goes out only then.
        node.send({"type": "local_addresses", "addresses": ["answer to call 1"]})
        self.recorded(node, "get_local_addresses", 2, timeout=ENDS_WITHIN)
        # Answered past the limit counted from the call, within the one a count from the send
        # would give: the call's own limit has ended it.
        time.sleep(max(0.0, ADDRESSES_LIMIT + 1.5 - (time.monotonic() - called)))
        node.send({"type": "local_addresses", "addresses": ["answer to call 2"]})
        answer = self.app.finish(second)
        self.assertEqual(answer.get("err"), ADDRESSES_TIMED_OUT, answer)
        # That late answer answered nobody: the next request of the key gets its own.
        third = self.app.start("get_local_addresses")
        self.recorded(node, "get_local_addresses", 3, timeout=ENDS_WITHIN)
        node.send({"type": "local_addresses", "addresses": ["answer to call 3"]})
        self.assertEqual(self.app.finish(third).get("ok"), ["answer to call 3"])

    def test_a_turn_that_never_comes_is_refused_unsent(self):
        node = self.connect_node()
        self.timed_out_request(node)
        second = self.app.start("get_local_addresses")
        answer = self.app.finish(second, timeout=ADDRESSES_LIMIT + 5)
        self.assertEqual(
            answer.get("err"),
            "another get_local_addresses is still waiting for the node's answer", answer)
        self.assertEqual(len(node.requests("get_local_addresses")), 1)

    def test_a_reply_twice_late_answers_nobody(self):
        node = self.connect_node()
        called = time.monotonic()
        self.timed_out_request(node)
        # Past twice the limit, a second call; the node, stuck until then, answers in order.
        time.sleep(max(0.0, 2 * ADDRESSES_LIMIT + 0.4 - (time.monotonic() - called)))
        second = self.app.start("get_local_addresses")
        time.sleep(0.6)
        node.send({"type": "local_addresses", "addresses": ["answer to call 1"]})
        self.recorded(node, "get_local_addresses", 2, timeout=ENDS_WITHIN)
        node.send({"type": "local_addresses", "addresses": ["answer to call 2"]})
        self.assertEqual(self.app.finish(second).get("ok"), ["answer to call 2"])

    def test_two_kills_of_one_session_are_both_answered(self):
        node = self.connect_node()
        kills = [self.app.start("kill_session", {"sessionId": SESSION}) for _ in range(2)]
        self.recorded(node, "kill_session")
        time.sleep(0.3)
        self.assertEqual(len(node.requests("kill_session")), 1, "sent before its turn")
        node.send({"type": "session_killed", "session_id": SESSION})
        self.recorded(node, "kill_session", 2, timeout=ENDS_WITHIN)
        node.send({"type": "session_killed", "session_id": SESSION})
        for call_id in kills:
            answer = self.app.finish(call_id)
            self.assertIn("ok", answer, answer)
            self.assertIsNone(answer["ok"])


class TheNodesRefusals(NodeCase):
    OTHERS = (
        ("create_project", {"name": "p", "workingDir": "/w"}, "create_project"),
        ("watch_token_create", {"label": "ci", "scopes": ["read"]}, "create_watch_token"),
        ("set_pairing_secret", {"request": {"mode": "clear"}}, "set_pairing_secret"),
        ("new_session", {"workingDir": "/w", "mode": "pty"}, "new_session"),
    )

    def test_an_error_naming_one_of_five_waiting_requests_fails_only_that_one(self):
        node = self.connect_node()
        git_log = self.app.start("git_log", GIT_LOG)
        request_id = self.recorded(node, "git_log")[0]["request_id"]
        others = []
        for cmd, args, request in self.OTHERS:
            others.append((cmd, self.app.start(cmd, args)))
            self.recorded(node, request)
        text = "git log failed for request %s: not a repository" % request_id
        node.send({"type": "error", "message": text})
        self.assertEqual(self.app.finish(git_log).get("err"), text)
        for cmd, call_id in others:
            with self.subTest(cmd=cmd):
                self.still_waiting(call_id)
        self.assertEqual(self.app.call("disconnect").get("ok"), None)
        for cmd, call_id in others:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.app.finish(call_id, timeout=ENDS_WITHIN).get("err"), LOST)

    def test_a_huge_unsupported_request_is_bounded_in_the_answer_and_the_log(self):
        node = self.connect_node()
        git_log = self.app.start("git_log", GIT_LOG)
        self.recorded(node, "git_log")
        logged_before = len(self.home.log_text())
        node.send({"type": "unsupported_request", "request_type": "git_log",
                   "message": "unknown request " + "x" * (1 << 20)})
        answer = self.app.finish(git_log)
        text = answer.get("err", "")
        self.assertTrue(text.startswith("unknown request xxx"), answer)
        self.assertLessEqual(len(text.encode()), 16 * 1024 + 64)
        log = self.home.log_with("node does not understand request")
        self.assertIn("node does not understand request", log)
        self.assertLess(len(log) - logged_before, 64 * 1024)


if __name__ == "__main__":
    unittest.main()
