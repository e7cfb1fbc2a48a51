"""A command keeps the connection it started on: when another node is connected in the middle of
its work, none of its later requests, windows, retries or answers reaches the next node; the
command ends in words with the connection it held. Driven through korvel_app --headless against
two nodes of the test's own on loopback (raw_node.py), the second connected while the first is
still answering."""

import os
import re
import threading
import time
import unittest
import urllib.parse

from github_app_test import get, status_and_body

from headless_harness import App, Home
from raw_node import RawNode

SESSION = "11111111-2222-3333-4444-555555555555"
WAIT = 20.0
ENDS_WITHIN = 2.0
LOST = "the connection was lost"
TRANSFER_LOST = "connection lost before the transfer finished"
WINDOW = 8 * 1024 * 1024


def wait_for(predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.01)
    return predicate()


class TwoNodes(unittest.TestCase):
    """The program in a home of its own, connected to a first node; the second is connected by
    the case. Both nodes are stopped, and the program ended and its end checked, after the case."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.app = App(self.home)
        self.addCleanup(self.app.close)

    def node(self, **how):
        node = RawNode("silent", **how)
        self.addCleanup(node.stop)
        return node

    def connect(self, node):
        answer = self.app.call("connect", {"addresses": [node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(node.authenticated.wait(WAIT))

    def received(self, node, kind, count=1):
        self.assertTrue(wait_for(lambda: len(node.requests(kind)) >= count),
                        "the node got %d %s, not %d" % (len(node.requests(kind)), kind, count))
        return node.requests(kind)


class ACommandHoldsItsConnection(TwoNodes):
    def test_an_upload_whose_node_is_replaced_ends_lost_and_sends_the_next_node_nothing(self):
        # Buffers of the system's size: the windows are large.
        first = self.node(receive_buffer=None)
        self.connect(first)
        path = os.path.join(self.home.root, "host.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(2 * WINDOW + 1000))
        upload = self.app.start("save_session_host_file",
                                {"sessionId": SESSION, "hostPath": path})
        window = self.received(first, "stage_upload_chunk")[0]
        # The second node is on its way while the first takes the first window: it is installed
        # while the command reads the window after it.
        gate = threading.Event()
        second = self.node(auth_gate=gate, receive_buffer=None)
        connecting = self.app.start("connect", {"addresses": [second.address], "token": "T"})
        self.assertTrue(second.auth_asked.wait(WAIT))
        first.send({"type": "upload_chunk_staged", "request_id": window["request_id"],
                    "upload_id": window["upload_id"]})
        gate.set()
        self.assertIn("ok", self.app.finish(connecting))
        self.assertEqual(self.app.finish(upload).get("err"), TRANSFER_LOST)
        time.sleep(0.3)
        self.assertEqual([m.get("type") for m in second.received
                          if m.get("type") in ("stage_upload_chunk", "save_session_file")], [])

    def test_a_kill_retried_while_its_node_is_replaced_ends_lost_and_asks_the_next_node_nothing(
            self):
        def not_known_yet(node, message):
            if message.get("type") == "kill_session":
                node.send({"type": "error",
                           "message": "session %s: owner is not known yet" % SESSION})

        def unknown(node, message):
            if message.get("type") == "kill_session":
                node.send({"type": "session_unknown", "session_id": SESSION})

        first = self.node(on_message=not_known_yet)
        self.connect(first)
        kill = self.app.start("kill_session", {"sessionId": SESSION})
        self.received(first, "kill_session", 2)
        second = self.node(on_message=unknown)
        self.connect(second)
        replaced = time.monotonic()
        answer = self.app.finish(kill, timeout=ENDS_WITHIN + 5)
        self.assertEqual(answer.get("err"), LOST, answer)
        self.assertLess(time.monotonic() - replaced, ENDS_WITHIN)
        time.sleep(0.3)
        self.assertEqual(second.requests("kill_session"), [])

    def test_the_github_app_code_goes_only_to_the_node_the_setup_began_on(self):
        account = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
        first = self.node()
        self.connect(first)
        url = self.app.call("github_app_begin", {"accountId": account, "name": "Korvel Factory"})
        port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/start", url["ok"]).group(1))
        action = re.search(r'action="([^"]*)"',
                           status_and_body(get(port, "/start?from=app"))[1]).group(1)
        state = urllib.parse.parse_qs(urllib.parse.urlparse(action).query)["state"][0]
        second = self.node()
        self.connect(second)
        status, _ = status_and_body(get(port, "/github-app?state=%s&code=SECRETCODE" % state))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        event = self.app.wait_other(lambda line: line.get("event") == "korvel:github-error")
        self.assertEqual(event["payload"], {"account_id": account, "message": LOST,
                                            "request_id": None})
        time.sleep(0.3)
        for node in (first, second):
            self.assertEqual(node.requests("create_github_app_from_manifest"), [])


R1 = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
R2 = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
ANSWERS = ("frontend_diagnostics_response", "app_perf_response", "app_log_response")


class ANodesRequestsAreItsOwn(TwoNodes):
    def test_the_diagnostics_one_node_asked_for_reach_no_node_connected_after_it(self):
        first = self.node()
        self.connect(first)
        first.send({"type": "frontend_diagnostics_request", "request_id": R1})
        first.send({"type": "frontend_diagnostics_request", "request_id": R2})
        for rid in (R1, R2):
            self.app.wait_other(lambda line, rid=rid: line.get("event")
                                == "korvel:frontend-log-request"
                                and line["payload"]["request_id"] == rid)
        second = self.node()
        self.connect(second)
        # The front end answers the first; the second is left to its watchdog (5 s).
        answer = self.app.call("send_frontend_diagnostics_response",
                               {"requestId": R1, "lines": ["console: secret"], "error": None})
        self.assertIsNone(answer.get("ok"), answer)
        time.sleep(6.0)
        self.assertEqual([m for m in second.received if m.get("type") in ANSWERS], [])

    def test_a_node_connected_after_asks_and_is_answered_as_ever(self):
        first = self.node()
        self.connect(first)
        first.send({"type": "frontend_diagnostics_request", "request_id": R1})
        self.app.wait_other(lambda line: line.get("event") == "korvel:frontend-log-request")
        second = self.node()
        self.connect(second)
        second.send({"type": "frontend_diagnostics_request", "request_id": R2})
        self.app.wait_other(lambda line: line.get("event") == "korvel:frontend-log-request"
                            and line["payload"]["request_id"] == R2)
        answer = self.app.call("send_frontend_diagnostics_response",
                               {"requestId": R2, "lines": ["console: ok"]})
        self.assertIsNone(answer.get("ok"), answer)
        self.assertEqual(self.received(second, "frontend_diagnostics_response"), [
            {"type": "frontend_diagnostics_response", "request_id": R2,
             "lines": ["console: ok"]}])


class ANodeThatPausesItsReading(TwoNodes):
    """A node that asks for the log thousands of times while it reads nothing for a while: every
    request is answered once it reads again, none dropped while the answers had no room."""

    REQUESTS = 5000

    def test_gets_every_answer_once_it_reads_again(self):
        resume = threading.Event()

        def pause_at_the_first_answer(node, message):
            if message.get("type") == "app_log_response":
                resume.wait(WAIT)

        node = self.node(on_message=pause_at_the_first_answer)
        self.connect(node)

        def flood():
            for n in range(self.REQUESTS):
                node.send({"type": "app_log_request",
                           "request_id": "00000000-0000-4000-8000-%012x" % n, "lines": 500})

        sender = threading.Thread(target=flood, daemon=True)
        sender.start()
        # The program's writer to the node fills up meanwhile, and its answers have to wait.
        time.sleep(2.0)
        resume.set()
        self.received(node, "app_log_response", self.REQUESTS)
        sender.join(WAIT)
        self.assertFalse(sender.is_alive())
        answered = {m["request_id"] for m in node.requests("app_log_response")}
        self.assertEqual(len(answered), self.REQUESTS)


if __name__ == "__main__":
    unittest.main()
