"""korvel_app ends with status 0 and no signal on every orderly exit, whatever its connection is
doing: connected to korvel-testnode, just disconnected, on a node that went silent or stopped
reading after authentication, through the tunnel route, with a background profile connected,
with a second start handing its arguments over, and when the main window closes on a virtual
display."""

import os
import subprocess
import time
import unittest

from headless_harness import APP, App, Home, WAIT
from raw_node import RawNode
from stand_in_node import StandInNode
from window_test import remove_home, scripted_app

PROJECT = "22222222-3333-4444-5555-666666666666"
# An orderly exit ends within this, whatever the connection is doing.
EXIT_LIMIT = 10.0


def end_input(app):
    app.proc.stdin.close()


def send_exit(app):
    app.send_raw('{"op":"exit"}')


class ExitCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.nodes = []
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        for node in self.nodes:
            node.stop()
        self.home.cleanup()

    def start_app(self, extra_env=None):
        app = App(self.home, extra_env)
        self.apps.append(app)
        return app

    def assert_exits_cleanly(self, app, how):
        how(app)
        try:
            code = app.proc.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            app.proc.kill()
            app.proc.wait()
            self.fail("korvel_app did not end within %.0f s" % EXIT_LIMIT)
        self.assertEqual(code, 0, "korvel_app ended with %d (%s)"
                         % (code, app.proc.stderr.read().decode("utf-8", "replace")[-2000:]))

    def connect(self, app, address, **more):
        args = {"addresses": [address], "token": "T"}
        args.update(more)
        answer = app.call("connect", args)
        self.assertIn("ok", answer, answer)
        return answer


class ConnectedToTheStandInNode(ExitCase):
    def test_each_orderly_exit_of_a_connected_app(self):
        cases = [
            ("end of input", end_input, False),
            ("exit line", send_exit, False),
            ("end of input after a disconnect", end_input, True),
            ("exit line after a disconnect", send_exit, True),
        ]
        for name, how, disconnect_first in cases:
            with self.subTest(name):
                node = StandInNode()
                self.nodes.append(node)
                app = self.start_app()
                self.connect(app, node.address)
                if disconnect_first:
                    self.assertEqual(app.call("disconnect")["ok"], None)
                self.assert_exits_cleanly(app, how)

    def test_exit_while_requests_wait_for_a_silent_node(self):
        # Each would wait 60 s for its answer; the exit does not wait for them.
        node = RawNode("silent")
        self.nodes.append(node)
        app = self.start_app()
        self.connect(app, node.address)
        self.assertTrue(node.authenticated.wait(WAIT))
        for _ in range(20):
            app.start("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10})
        deadline = time.monotonic() + WAIT
        while len(node.requests("git_log")) < 20 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(node.requests("git_log")), 20)
        self.assert_exits_cleanly(app, send_exit)


class OnANodeThatStopsAnswering(ExitCase):
    def test_each_misbehaving_node(self):
        # "silent" reads and never answers; "stalled" reads nothing at all, so what the
        # application writes piles up in the kernel's buffers.
        for mode in ("silent", "stalled"):
            for name, how in (("end of input", end_input), ("exit line", send_exit)):
                with self.subTest(mode=mode, exit=name):
                    node = RawNode(mode)
                    self.nodes.append(node)
                    app = self.start_app()
                    self.connect(app, node.address)
                    self.assertTrue(node.authenticated.wait(WAIT))
                    self.assert_exits_cleanly(app, how)


class ThroughTheTunnel(ExitCase):
    def test_exit_with_the_tunnel_route_connected(self):
        for name, how in (("end of input", end_input), ("exit line", send_exit)):
            with self.subTest(name):
                node = StandInNode("--tunnel", push=True)
                self.nodes.append(node)
                app = self.start_app()
                peer = {"id": node.tunnel, "relay_url": "https://" + node.address}
                answer = app.call("connect", {"addresses": [], "irohNodes": [peer],
                                              "token": "T"})
                self.assertIn("ok", answer, answer)
                self.assertEqual(answer["ok"]["route"], "tunnel")
                self.assert_exits_cleanly(app, how)


class WithABackgroundProfile(ExitCase):
    def test_exit_with_the_active_and_a_background_connection(self):
        active = StandInNode()
        other = StandInNode(token="W")
        self.nodes += [active, other]
        app = self.start_app()
        profile = {"name": "work", "nodes": [{"node_id": "work", "address": other.address}],
                   "token": "W", "is_default": False}
        self.assertIsNone(app.call("save_profile", {"profile": profile})["ok"])
        self.connect(app, active.address)
        answer = app.call("connect_background_profile", {
            "profileName": "work", "addresses": [other.address], "token": "W"})
        self.assertIn("ok", answer, answer)
        self.assertEqual(len(app.call("list_background_profiles")["ok"]), 1)
        self.assert_exits_cleanly(app, send_exit)


class ASecondStart(ExitCase):
    def test_a_second_start_hands_over_and_both_end_cleanly(self):
        node = StandInNode()
        self.nodes.append(node)
        first = self.start_app()
        self.connect(first, node.address)
        second = subprocess.run(
            [APP, "--shell-open", "session", "/work/proj"],
            env=self.home.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        self.assertEqual(second.returncode, 0, second.stderr.decode("utf-8", "replace"))
        first.wait_other(lambda line: line.get("event") == "korvel:shell-open")
        self.assert_exits_cleanly(first, end_input)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class ClosingTheWindowWhileConnected(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.node = StandInNode()

    def tearDown(self):
        self.node.stop()
        remove_home(self.home)

    def test_closing_the_main_window_of_a_connected_page(self):
        script = [
            ["connect", {"addresses": [self.node.address], "token": "T"}],
            ["plugin:window|close", {}],
        ]
        app = scripted_app(self.home, script)
        try:
            connected = app.wait(lambda line: "id" in line and (
                "err" in line or isinstance(line.get("ok"), dict) and "route" in line["ok"]))
            self.assertIn("ok", connected, connected)
            try:
                code = app.proc.wait(timeout=EXIT_LIMIT)
            except subprocess.TimeoutExpired:
                self.fail("korvel_app did not end within %.0f s" % EXIT_LIMIT)
        finally:
            app.close()
        self.assertEqual(code, 0)
        log = self.home.log_text()
        self.assertIn("window shell: the program ends", log)
        self.assertIn("the main window closed", log)


if __name__ == "__main__":
    unittest.main()
