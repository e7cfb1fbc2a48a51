"""korvel_app --headless ends by itself once its end is asked, however much was asked of it
before: commands queued before the end answer "the application is closing" instead of running, a
watchdog the node's diagnostics request started is stopped with its connection, and a one-shot
question cut short by the end says so in the same words. Each end is checked for status 0 and no
signal; its bound only tells a hang from an end. How long an end takes is measured by
bench/app_exit_timing."""

import json
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

from headless_harness import App, Home
from raw_node import RawNode
from stand_in_node import StandInNode

import process_end  # noqa: E402  (on the path the harness set)

CLOSING = "the application is closing"
WAIT = 20.0
# A program still running this long after its end was asked is taken as hung (the sanitized
# build's heap scan comes after the end).
HUNG_AFTER = process_end.END_WAIT + process_end.EXIT_SCAN


def sigterm(app):
    app.proc.send_signal(signal.SIGTERM)


def exit_line(app):
    app.send_raw('{"op":"exit"}')


def disconnect_then_sigterm(app):
    assert app.call("disconnect").get("ok") is None
    sigterm(app)


class ExitCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def start(self, extra_env=None):
        app = App(self.home, extra_env)
        self.addCleanup(app.close)
        return app

    def node(self):
        node = RawNode("silent")
        self.addCleanup(node.stop)
        return node

    def connect(self, app, node):
        answer = app.call("connect", {"addresses": [node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(node.authenticated.wait(WAIT))

    def every_line(self, app):
        """Every line the program wrote, once its output has closed."""
        while True:
            try:
                app.line(WAIT)
            except EOFError:
                return [json.loads(text) for text in app.raw]

    def assert_ends_by_itself(self, app, end):
        """Asks for the end in the way `end` does; the program then ends with status 0 and no
        signal, without being asked again."""
        end(app)
        process_end.expect_end(app.proc, "korvel_app --headless", 0, HUNG_AFTER)


class AWatchdogOfTheNodesRequest(ExitCase):
    REQUESTS = (
        ({"type": "frontend_diagnostics_request",
          "request_id": "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"}, "korvel:frontend-log-request"),
        ({"type": "app_perf_request", "request_id": "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b",
          "action": "report"}, "korvel:app-perf-request"),
    )
    ENDS = (("SIGTERM", sigterm), ("the exit line", exit_line),
            ("disconnect, then SIGTERM", disconnect_then_sigterm))

    def test_keeps_no_end_waiting(self):
        for request, event in self.REQUESTS:
            for how, end in self.ENDS:
                with self.subTest(request=request["type"], end=how):
                    app = self.start()
                    node = self.node()
                    self.connect(app, node)
                    node.send(request)
                    app.wait_other(lambda line: line.get("event") == event)
                    self.assert_ends_by_itself(app, end)


class AConnectionThroughTheTunnel(ExitCase):
    """The tunnel endpoint's connections close at the end without their linger keeping it."""

    def switch_then_sigterm(self, app):
        self.connect(app, self.node())
        sigterm(app)

    def test_keeps_no_end_waiting(self):
        tunnelled = StandInNode("--tunnel")
        self.addCleanup(tunnelled.stop)
        ends = (("SIGTERM", sigterm), ("the exit line", exit_line),
                ("another node, then SIGTERM", self.switch_then_sigterm),
                ("disconnect, then SIGTERM", disconnect_then_sigterm))
        for how, end in ends:
            with self.subTest(end=how):
                app = self.start()
                answer = app.call("connect", {"addresses": [], "token": "T", "irohNodes": [
                    {"id": tunnelled.tunnel, "relay_url": "https://" + tunnelled.address}]})
                self.assertEqual(answer.get("ok", {}).get("route"), "tunnel", answer)
                self.assert_ends_by_itself(app, end)


PROJECT = "9b1f0c1e-2d3a-4b5c-8d7e-6f5a4b3c2d1e"


class CommandsQueuedBeforeTheEnd(ExitCase):
    """Window opens, fast or slow, behind and among commands that wait for a node that never
    answers: the end comes while work is still queued however fast the opens are."""

    WAITING = 2000

    def test_answer_that_the_application_is_closing_instead_of_running(self):
        for count, title in ((1000, "Layout"), (1000, "T" * 200)):
            with self.subTest(count=count, title=len(title)):
                app = self.start({"KORVEL_HEADLESS_MONITORS": "0,0,1920,1080,1"})
                self.connect(app, self.node())
                opens = {1000 + n: json.dumps({
                    "id": 1000 + n, "cmd": "open_detached_window", "window": "main",
                    "origin": "local", "args": {"request": {
                        "kind": "layout", "resourceId": "L%d" % n, "title": title}}})
                    for n in range(count)}
                logs = {10000 + n: json.dumps({
                    "id": 10000 + n, "cmd": "git_log", "args": {
                        "projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}})
                    for n in range(self.WAITING)}
                # Half the waiting commands before the opens, half after them.
                half = self.WAITING // 2
                order = list(logs.values())[:half] + list(opens.values()) + \
                    list(logs.values())[half:]
                app.proc.stdin.write(("\n".join(order) + "\n").encode())
                app.proc.stdin.flush()
                time.sleep(0.5)
                self.assert_ends_by_itself(app, sigterm)
                lines = self.every_line(app)
                answers = [line for line in lines if line.get("id") in opens or
                           line.get("id") in logs]
                ids = [a["id"] for a in answers]
                self.assertEqual(sorted(ids), sorted(list(opens) + list(logs)),
                                 "every command is answered once")
                self.assertEqual([a for a in answers if a["id"] in logs and
                                  a.get("err") != CLOSING], [])
                self.assertEqual([a for a in answers if a["id"] in opens and
                                  "ok" not in a and a.get("err") != CLOSING], [])
                # A window is opened only for an open answered ok: none answered "closing" ran.
                opened = [line for line in lines if "window_opened" in line.get("shell", {})]
                self.assertEqual(len(opened),
                                 len([a for a in answers if a["id"] in opens and "ok" in a]))


class ProgramsOfCommandsQueuedBeforeTheEnd(ExitCase):
    """Commands that run the command-line program, more than can run at once: the ones waiting
    for their turn when the end comes start no program after it."""

    COMMANDS = 300

    def test_start_none_after_the_end(self):
        started = os.path.join(self.home.root, "started")
        folder = os.path.join(self.home.env["XDG_DATA_HOME"], "korvel")
        os.makedirs(folder, exist_ok=True)
        stub = os.path.join(folder, "korvel")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >> %s\nexec sleep 40\n" % started)
        os.chmod(stub, 0o755)

        def count():
            if not os.path.exists(started):
                return 0
            with open(started) as f:
                return len(f.read().splitlines())

        app = self.start()
        ids = range(1000, 1000 + self.COMMANDS)
        app.proc.stdin.write("".join(json.dumps({"id": n, "cmd": "local_node_service_status",
                                                 "args": {}}) + "\n" for n in ids).encode())
        app.proc.stdin.flush()
        # Until every thread that can run one is busy with a program that does not end.
        seen, deadline = -1, time.monotonic() + WAIT
        while time.monotonic() < deadline and (seen <= 0 or count() != seen):
            seen = count()
            time.sleep(1.0)
        self.assertGreater(seen, 0)
        self.assertLess(seen, self.COMMANDS)
        self.assert_ends_by_itself(app, sigterm)
        time.sleep(0.5)
        self.assertEqual(count(), seen, "programs started after the end")
        answers = [line for line in self.every_line(app) if line.get("id") in ids]
        self.assertEqual(sorted(a["id"] for a in answers), list(ids))
        self.assertEqual([a for a in answers if a.get("err") != CLOSING], [])


class CommandsTheEndCutsShort(ExitCase):
    """Commands under way at the end, each on a peer of its own that takes the connection and
    never answers, or on a dialog nobody answers: each says the application is closing, in
    those words, as every other wait the end cuts short does."""

    def silent_port(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        kept = []

        def accept():
            try:
                while True:
                    kept.append(listener.accept()[0])
            except OSError:
                pass
        threading.Thread(target=accept, daemon=True).start()

        def close():
            listener.close()
            for connection in kept:
                connection.close()
        self.addCleanup(close)
        return listener.getsockname()[1]

    def test_answer_that_the_application_is_closing(self):
        port = self.silent_port()
        url = "http://127.0.0.1:%d" % port
        app = self.start({"KORVEL_GITHUB_URL": url, "KORVEL_CLOUD_URL": url})
        calls = [
            ("check_remote_manifest", {"manifestUrl": url + "/m.json", "token": "t"}),
            ("update_app_from_url", {"manifestUrl": url + "/m.json", "token": "t"}),
            ("github_app_exists", {"slug": "korvel-yes"}),
            ("cloud_api", {"method": "GET", "path": "/api/x"}),
            ("probe_node_routes", {"addresses": ["127.0.0.1:%d" % port], "token": "T"}),
            ("pick_device_files", {"kind": "photos"}),
            ("pick_device_file_paths", {"kind": "photos"}),
        ]
        ids = {app.start(cmd, args): cmd for cmd, args in calls}
        time.sleep(2.0)
        self.assert_ends_by_itself(app, sigterm)
        answers = {line["id"]: line for line in self.every_line(app) if line.get("id") in ids}
        for call_id, cmd in ids.items():
            with self.subTest(cmd=cmd):
                self.assertEqual(answers.get(call_id), {"id": call_id, "err": CLOSING})


class CommandsInLineForOneKey(ExitCase):
    """Commands that take turns at one key of a silent node: the one that holds the turn and
    every one in line behind it end for one cause, the application's end, and say so in its
    words, not in the words of the connection that ends after it; those past the line's bound
    were refused at once in its words."""

    COUNT = 1000
    COMMANDS = (("watch_tokens_list", {}),
                ("update_project", {"projectId": PROJECT, "name": "x"}))
    REQUESTS = {"watch_tokens_list": "list_watch_tokens", "update_project": "update_project"}

    def test_answer_that_the_application_is_closing(self):
        for cmd, args in self.COMMANDS:
            with self.subTest(cmd=cmd):
                app = self.start()
                self.connect(app, self.node())
                ids = range(1000, 1000 + self.COUNT)
                app.proc.stdin.write(("\n".join(json.dumps(
                    {"id": n, "cmd": cmd, "args": args, "window": "main", "origin": "local"})
                    for n in ids) + "\n").encode())
                app.proc.stdin.flush()
                time.sleep(0.5)
                self.assert_ends_by_itself(app, sigterm)
                answers = [line for line in self.every_line(app) if line.get("id") in ids]
                self.assertEqual(sorted(a["id"] for a in answers), list(ids))
                # Past the line's bound a command is refused at once, in the line's words; every
                # one that took its place in line ends for the application's end.
                line_full = ("too many %s requests are waiting for their turn (64); this one was "
                             "not sent: try it again once some of them have answered"
                             % self.REQUESTS[cmd])
                self.assertEqual([a for a in answers if a.get("err") not in (CLOSING, line_full)],
                                 [])
                self.assertIn(CLOSING, [a.get("err") for a in answers])


class AOneShotQuestionAtTheEnd(ExitCase):
    def test_answers_that_the_application_is_closing(self):
        app = self.start()
        node = self.node()
        self.connect(app, node)
        # The listing's own connection to the same node: the node takes the socket and says
        # nothing (it serves one connection), so the question waits until the end.
        listing = app.start("list_directory", {"path": "/", "nodeAddress": node.address})
        time.sleep(0.5)
        self.assert_ends_by_itself(app, sigterm)
        answer = next((line for line in self.every_line(app) if line.get("id") == listing), None)
        self.assertEqual(answer, {"id": listing, "err": CLOSING})


if __name__ == "__main__":
    unittest.main()
