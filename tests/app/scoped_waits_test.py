"""Every wait of korvel_app --headless ends at its scope's end: an orderly exit (the end of input or
the exit line) is over at once whatever waits (a reply of any kind, a probe, a connect, a pairing
or a probe of routes to an address that accepts and never speaks); a probe ends with its
connection; a reply paired by its tag reaches only the request it was sent for; a node's refusal
addressed to a waiting request ends that wait with the node's text. Driven against nodes of the
test's own on loopback."""

import json
import subprocess
import time
import unittest

from headless_harness import App, Home
from node_case import FixtureCase
from raw_node import RawNode
from silent_listener import SilentListener  # noqa: E402  (on the path the harness sets)

PROJECT = "22222222-3333-4444-5555-666666666666"
SESSION = "11111111-2222-3333-4444-555555555555"
WAIT = 20.0
# The bound of every orderly exit, whatever waits.
EXIT_LIMIT = 2.0


def end_input(app):
    app.proc.stdin.close()


def send_exit(app):
    app.send_raw('{"op":"exit"}')


EXITS = (("end of input", end_input), ("exit line", send_exit))


class ExitCase(unittest.TestCase):
    def setUp(self):
        self.homes = []
        self.peers = []
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            if app.proc.poll() is None:
                app.proc.kill()
                app.proc.wait()
            app.proc.stdout.close()
            app.proc.stderr.close()
        for peer in self.peers:
            peer.stop()
        for home in self.homes:
            home.cleanup()

    def start_app(self):
        # A home of its own, so that no earlier case's program takes this start over.
        home = Home()
        self.homes.append(home)
        app = App(home)
        self.apps.append(app)
        return app

    def silent_node_app(self):
        node = RawNode("silent")
        self.peers.append(node)
        app = self.start_app()
        answer = app.call("connect", {"addresses": [node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(node.authenticated.wait(WAIT))
        return node, app

    def assert_exits_within_bound(self, app, how):
        started = time.monotonic()
        how(app)
        try:
            code = app.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            app.proc.kill()
            app.proc.wait()
            self.fail("korvel_app did not end within %.0f s" % WAIT)
        took = time.monotonic() - started
        self.assertEqual(code, 0, "korvel_app ended with %d" % code)
        self.assertLess(took, EXIT_LIMIT, "the exit took %.1f s" % took)


def wait_for(predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.02)
    return predicate()


class ExitWhileARequestWaits(ExitCase):
    # Each waits for a reply the silent node never sends; several declare no text for a lost
    # connection and waited out their whole limit at the exit.
    CASES = (
        ("set_pairing_secret", {"request": {"mode": "clear"}}),
        ("new_session", {"workingDir": "/w", "mode": "pty"}),
        ("kill_session", {"sessionId": SESSION}),
        ("get_local_addresses", {}),
        ("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}),
    )

    def test_each_waiting_request_and_each_exit(self):
        for cmd, args in self.CASES:
            for name, how in EXITS:
                with self.subTest(cmd=cmd, exit=name):
                    node, app = self.silent_node_app()
                    app.start(cmd, args)
                    self.assertTrue(wait_for(lambda: node.requests(cmd)), cmd)
                    self.assert_exits_within_bound(app, how)

    def test_exit_while_a_probe_waits_for_ten_minutes(self):
        for name, how in EXITS:
            with self.subTest(exit=name):
                _, app = self.silent_node_app()
                app.start("probe_connection", {"timeoutMs": 600000})
                time.sleep(0.3)
                self.assert_exits_within_bound(app, how)


class ExitWhileAConnectionIsUnderWay(ExitCase):
    # The address accepts TCP and never answers, so each stays in its handshake.
    CASES = (
        ("connect", lambda address: {"addresses": [address], "token": "T"}),
        ("pair_node", lambda address: {"addresses": [address], "code": "ABCDE-FGHJK-MNPQR-STVWX"}),
        ("probe_node_routes", lambda address: {"addresses": [address], "token": "T"}),
    )

    def test_each_handshake_under_way_and_each_exit(self):
        for cmd, args in self.CASES:
            for name, how in EXITS:
                with self.subTest(cmd=cmd, exit=name):
                    mute = SilentListener(wait=WAIT)
                    self.peers.append(mute)
                    app = self.start_app()
                    app.start(cmd, args(mute.address))
                    self.assertTrue(mute.first_accepted.wait(WAIT))
                    time.sleep(0.2)
                    self.assert_exits_within_bound(app, how)


class AProbeAndItsConnection(ExitCase):
    def test_a_probe_ends_when_its_connection_does(self):
        _, app = self.silent_node_app()
        probe = app.start("probe_connection", {"timeoutMs": 600000})
        time.sleep(0.3)
        self.assertEqual(app.call("disconnect")["ok"], None)
        self.assertEqual(app.finish(probe, timeout=5.0)["ok"], False)
        self.assert_exits_within_bound(app, send_exit)

    def test_a_deadline_too_far_to_count_still_waits_for_the_node(self):
        node, app = self.silent_node_app()
        # Counted in nanoseconds this is past what the clock can hold.
        probe = app.start("probe_connection", {"timeoutMs": 9300000000000})
        time.sleep(0.3)
        node.send({"type": "pong_like_traffic"})
        self.assertEqual(app.finish(probe, timeout=5.0)["ok"], True)
        self.assert_exits_within_bound(app, send_exit)


class RepliesPairedByTag(FixtureCase):
    fixture = {"get_local_addresses": {"no_reply": True}}

    def test_a_late_reply_answers_nobody(self):
        self.connected()
        late = self.start("get_local_addresses")
        self.sent(1)
        self.assertEqual(self.finish(late)["err"], "timed out waiting for local addresses")
        following = self.start("get_local_addresses")
        self.push({"type": "local_addresses", "addresses": ["10.0.0.1"]})
        self.assertEqual(len(self.sent(2)), 2)
        self.push({"type": "local_addresses", "addresses": ["10.0.0.2"]})
        self.assertEqual(self.finish(following)["ok"], ["10.0.0.2"])


class ARefusalOfAWaitingRequest(FixtureCase):
    fixture = {"git_log": {"no_reply": True}}
    ARGS = {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}

    def test_the_nodes_refusals_end_the_wait_with_its_text(self):
        cases = (
            ("unsupported_request naming it",
             lambda request: {"type": "unsupported_request", "request_type": "git_log",
                              "message": "unknown request git_log"},
             "unknown request git_log"),
            ("error carrying its request id",
             lambda request: {"type": "error",
                              "message": "request %s failed: no such project" % request},
             None),
        )
        self.connected()
        for count, (name, refusal, text) in enumerate(cases, start=1):
            with self.subTest(name):
                call = self.start("git_log", self.ARGS)
                request = self.sent(count)[-1]["request_id"]
                message = refusal(request)
                self.push(message)
                answer = self.finish(call, timeout=10.0)
                self.assertEqual(answer.get("err"), text or message["message"], answer)


if __name__ == "__main__":
    unittest.main()
