"""Commands whose bodies wait (on a silent node, on a dialog nobody answers) fill none of the
lane that connection control and local state run in: with thousands of such waits standing,
is_connected, get_profiles and disconnect are answered, each within the bound of the harness's
ordinary time-out (the time each took is printed), and korvel_app holds few threads. Past the
waiting lane's bound a new waiting command is refused in words at once. Driven through
korvel_app --headless, against a node of the test's own on loopback that accepts and never
answers."""

import os
import time
import unittest

from headless_harness import App, Home, threads_of
import process_end  # noqa: F401  (on the path the harness sets; App.close uses it)
from raw_node import RawNode

WAIT = 20.0
MOST_WAITING = 8192
# Far fewer than one thread for each waiting command.
MOST_THREADS = 64
REFUSED = ("too many commands are waiting for an answer (8192); this one was not started: "
           "try it again once some of them have answered")
DIALOGS = 130


class Case(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = App(self.home)

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.cleanup()

    def end_app(self):
        """Ends the program as the user would; `close` checks it ended with status 0."""
        app, self.app = self.app, None
        app.close()

    def timed(self, command):
        started = time.monotonic()
        answer = self.app.finish(self.app.start(command), timeout=WAIT)
        return answer, time.monotonic() - started

    def assert_at_once_commands_answer(self, connected):
        """Each at-once command is answered, as it is with no wait standing."""
        for command, expected in (("is_connected", connected), ("get_profiles", []),
                                  ("disconnect", None)):
            with self.subTest(command=command):
                answer, took = self.timed(command)
                print("%s: %s answered in %.3f s" % (self.id(), command, took))
                self.assertEqual(answer.get("ok", "missing"), expected, answer)
        threads = threads_of(self.app.proc.pid)
        print("%s: %d threads" % (self.id(), threads))
        self.assertLess(threads, MOST_THREADS, "korvel_app runs %d threads" % threads)

    def refused_of(self, calls, expected):
        """The calls refused at once, read until `expected` of them came or the time-out."""
        refused = set()
        deadline = time.monotonic() + 2 * WAIT
        while len(refused) < expected and time.monotonic() < deadline:
            line = self.app.line(max(0.1, deadline - time.monotonic()))
            if line.get("err") == REFUSED and line.get("id") in calls:
                refused.add(line["id"])
            else:
                self.app.other.append(line)
        return refused

    def answers_of(self, calls):
        """The answers of `calls`, read until all came or the time-out."""
        answers = {line["id"]: line for line in self.app.other if line.get("id") in calls}
        self.app.other = [line for line in self.app.other if line.get("id") not in calls]
        deadline = time.monotonic() + WAIT
        while not calls <= answers.keys() and time.monotonic() < deadline:
            line = self.app.line(max(0.1, deadline - time.monotonic()))
            if line.get("id") in calls:
                answers[line["id"]] = line
            else:
                self.app.other.append(line)
        return answers


class NodeWaitsOfHandWrittenBodies(Case):
    """Bodies written by hand that wait for a node's answer, flooded past the waiting lane's
    bound on a node that never answers."""

    TOTAL = 8300
    CASES = (
        ("fs_download_to_path",
         lambda case, n: {"srcPath": "/srv/f%d" % n,
                          "destPath": os.path.join(case.home.root, "d%d" % n)}),
        ("fs_read_chunk", lambda case, n: {"path": "/srv/f%d" % n, "offset": 0}),
        ("read_report_attachment_chunk",
         lambda case, n: {"reportId": "11111111-2222-4333-8444-555555555555",
                          "attachmentId": "11111111-2222-4333-8444-%012d" % n, "offset": 0}),
    )

    def test_the_waits_are_refused_past_the_bound_and_the_at_once_commands_answer(self):
        for command, args in self.CASES:
            with self.subTest(command=command):
                if not self.app:
                    self.app = App(self.home)
                node = RawNode("silent")
                try:
                    self.flood(node, command, args)
                finally:
                    node.stop()

    def flood(self, node, command, args):
        answer = self.app.call("connect", {"addresses": [node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(node.authenticated.wait(WAIT))
        calls = {self.app.start(command, args(self, n)) for n in range(self.TOTAL)}
        refused = self.refused_of(calls, self.TOTAL - MOST_WAITING)
        self.assertEqual(len(refused), self.TOTAL - MOST_WAITING)
        self.assert_at_once_commands_answer(connected=True)
        # The disconnect ended every wait that was started, each with an error.
        started = calls - refused
        answers = self.answers_of(started)
        self.assertEqual(answers.keys(), started)
        self.assertEqual([line for line in answers.values() if "err" not in line], [])
        self.end_app()


class UnansweredDialogs(Case):
    def test_dialogs_nobody_answers_hold_no_worker(self):
        calls = {self.app.start("plugin:dialog|message", {"message": "question %d" % n})
                 for n in range(DIALOGS)}
        deadline = time.monotonic() + WAIT
        opened = []
        while len(opened) < DIALOGS and time.monotonic() < deadline:
            line = self.app.line(max(0.1, deadline - time.monotonic()))
            (opened if "dialog" in line.get("shell", {}) else self.app.other).append(line)
        self.assertEqual(len(opened), DIALOGS)
        self.assert_at_once_commands_answer(connected=False)
        # The dialogs still wait for the user: answering one answers its command.
        first = opened[0]["shell"]["dialog"]["id"]
        self.app.send_raw('{"op":"dialog_answer","dialog":%d,"ok":true}' % first)
        answered = self.app.wait_other(lambda line: line.get("id") in calls)
        self.assertEqual(answered.get("ok"), True, answered)
        self.end_app()


if __name__ == "__main__":
    unittest.main()
