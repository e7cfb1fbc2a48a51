"""A later start handing its arguments over to the running instance (korvel_app --headless):
every link and shell-open request it hands over reaches the instance, or the start is refused in
words naming the bound it passes, with status 1, before it sends anything; the instance tells a
start it does not take (one of an earlier release, which checks nothing first) why, and that
start's words are its own, never "did not answer"."""

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

from headless_harness import APP, WAIT, App, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
import stopped_processes  # noqa: E402

import earlier_release_test as earlier  # noqa: E402

LINK = "korvel://team/join?code="


def shell_opens(count):
    return [word for _ in range(count) for word in ("--shell-open", "session", "/tmp")]


class HandOverBounds(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.socket = os.path.join(self.home.env["XDG_RUNTIME_DIR"], self.home.channel())
        self.app = App(self.home)
        self.addCleanup(self.app.close)

    def later_start(self, args):
        done = subprocess.run([APP, *args], env=self.home.env, capture_output=True,
                              timeout=WAIT * 2)
        process_end.no_signal(done, "korvel_app (a later start)")
        return done.returncode, done.stderr.decode()

    def events_up_to_next_answer(self):
        """The instance's events until it answers a call: what the starts before reached it."""
        self.assertEqual(self.app.call("get_app_version")["ok"], "1.15.71")
        events = [l for l in self.app.other if "event" in l or "shell" in l]
        self.app.other.clear()
        return events

    def test_a_start_past_a_bound_is_refused_in_its_words_and_nothing_reaches_the_instance(self):
        refused = ("korvel_app: not handing this start over to %s: %%s; nothing was sent to it, "
                   "and no second instance is started\n" % self.socket)
        cases = [
            ("5000 links", [LINK + str(i) for i in range(5000)],
             "it carries 5000 links, and a start hands over at most 64"),
            ("a link of 9000 bytes", [LINK + "x" * (9000 - len(LINK))],
             "it carries a link of 9000 bytes, and a link is at most 8192 bytes"),
            ("two shell-open requests", shell_opens(2),
             "it carries 2 \"--shell-open\" requests, and a start hands over at most 1"),
            ("3000 shell-open requests", shell_opens(3000),
             "it carries 3000 \"--shell-open\" requests, and a start hands over at most 1"),
            ("64 links of 8192 bytes", [LINK + "%04d" % i + "y" * (8188 - len(LINK))
                                        for i in range(64)], None),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                status, text = self.later_start(args)
                self.assertEqual(status, 1, text)
                if words:
                    self.assertEqual(text, refused % words)
                else:
                    self.assertRegex(text, r"its arguments and working folder come to \d+ bytes, "
                                           r"and a hand-over is at most 65536 bytes")
                    self.assertTrue(text.startswith(refused.split("%s")[0]), text)
                self.assertEqual(self.events_up_to_next_answer(), [])

    def test_a_start_at_the_bounds_is_delivered_whole(self):
        longest = LINK + "z" * (8192 - len(LINK))
        links = [LINK + str(i) for i in range(63)] + [longest]
        status, text = self.later_start([*shell_opens(1), *links])
        self.assertEqual((status, text), (
            0, "korvel_app: this start was handed over to the instance already running with no "
               "display (%s)\n" % self.socket))
        events = self.events_up_to_next_answer()
        self.assertIn({"event": "deep-link://new-url", "to": "*", "payload": links}, events)
        self.assertIn({"event": "korvel:shell-open", "to": "*",
                       "payload": {"action": "session", "path": "/tmp"}}, events)
        self.assertIn({"shell": {"focus": "main"}}, events)

    def earlier_start(self, line):
        """An earlier release's start, which checks nothing before it sends, at the one name
        earlier releases listened on (which the instance also answers): its answer."""
        return earlier.earlier_line_start(
            os.path.join(self.home.env["XDG_RUNTIME_DIR"], "korvel-app.sock"), line, self.home.env)

    def test_the_instance_tells_a_start_it_does_not_take_why(self):
        def line(args):
            return (json.dumps({"args": [APP, *args], "cwd": "/"}) + "\n").encode()
        cases = [
            ("two shell-open requests", line(shell_opens(2)),
             b"rit carries 2 \"--shell-open\" requests, and a start hands over at most 1\n"),
            ("a link of 9000 bytes", line([LINK + "x" * (9000 - len(LINK))]),
             b"rit carries a link of 9000 bytes, and a link is at most 8192 bytes\n"),
        ]
        for name, sent, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.earlier_start(sent), answer)
                self.assertEqual(self.events_up_to_next_answer(), [])
        with self.subTest("a line past the hand-over's bound"):
            answer = self.earlier_start(line([LINK + str(i) for i in range(6000)]))
            self.assertRegex(answer, rb"^rits arguments and working folder come to \d+ bytes, "
                                     rb"and a hand-over is at most 65536 bytes\n$")
            self.assertEqual(self.events_up_to_next_answer(), [])


class AStoppedInstance(unittest.TestCase):
    """An instance stopped (SIGSTOP) while a later start hands over: a start that gave up
    waiting, and said so, is never acted on once the instance goes on; one whose instance goes on
    within the bound is handed over, and acted on once."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.socket = os.path.join(self.home.env["XDG_RUNTIME_DIR"], self.home.channel())
        # In a session of its own: the kernel hangs up and continues the stopped processes of the
        # test's process group once that loses its last tie to a parent outside it.
        self.app = App(self.home, preexec_fn=os.setsid)
        self.addCleanup(self.app.close)
        # Before its close: a stopped instance would not end.
        self.addCleanup(self.go_on)

    def instance_now(self):
        return "the instance, " + stopped_processes.state_of(self.app.proc, self.socket)

    # By the instance's Popen, which signals nothing once the instance was reaped (its number may
    # be another's by then).
    def stop(self):
        self.app.proc.send_signal(signal.SIGSTOP)

    def go_on(self):
        self.app.proc.send_signal(signal.SIGCONT)

    def handed_over(self, done):
        process_end.no_signal(done, "korvel_app (a later start)")
        self.assertEqual((done.returncode, done.stderr.decode()), (
            0, "korvel_app: this start was handed over to the instance already running with no "
               "display (%s)\n" % self.socket))

    def events_of(self, link):
        """The instance's events up to the focus that follows the deep link event of `link`
        (the last of that start's, within the wait) and the answer of a call after it: what the
        starts until then reached it."""
        seen = False
        deadline = time.monotonic() + WAIT
        for line in iter(lambda: self.app.line(max(0.1, deadline - time.monotonic())), None):
            self.app.other.append(line)
            seen = seen or line.get("payload") == [link]
            if seen and line == {"shell": {"focus": "main"}}:
                break
        self.assertEqual(self.app.call("get_app_version")["ok"], "1.15.71")
        events = [l for l in self.app.other if "event" in l or "shell" in l]
        self.app.other.clear()
        return events

    def test_a_start_that_gave_up_is_not_acted_on_when_the_instance_goes_on(self):
        self.stop()
        before = self.instance_now()
        done = subprocess.run([APP, *shell_opens(1), LINK + "given-up"], env=self.home.env,
                              capture_output=True, timeout=WAIT * 2)
        process_end.no_signal(done, "korvel_app (a later start)")
        self.assertEqual((done.returncode, done.stderr.decode()), (
            1, "korvel_app: another instance is running (%s) but did not answer within 5 s; "
               "not starting a second one\n" % self.socket),
            "before the start: %s; after it: %s" % (before, self.instance_now()))
        self.go_on()
        # The instance takes its starts in turn: once the next one is acted on, the one that gave
        # up was read and dropped.
        self.handed_over(subprocess.run([APP, LINK + "after"], env=self.home.env,
                                        capture_output=True, timeout=WAIT * 2))
        self.assertEqual(self.events_of(LINK + "after"), [
            {"event": "deep-link://new-url", "to": "*", "payload": [LINK + "after"]},
            {"shell": {"focus": "main"}}])

    def test_a_start_whose_instance_goes_on_within_the_bound_is_handed_over_once(self):
        self.stop()
        start = subprocess.Popen([APP, *shell_opens(1), LINK + "in-time"], env=self.home.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Well within the start's 5 s: it has sent its line and waits for the answer.
            time.sleep(1.5)
            self.assertIsNone(start.poll(), "the start ended while the instance was stopped (%s)"
                              % self.instance_now())
        finally:
            self.go_on()
            _, err = start.communicate(timeout=WAIT * 2)
        self.handed_over(subprocess.CompletedProcess(start.args, start.returncode, None, err))
        self.assertEqual(self.events_of(LINK + "in-time"), [
            {"event": "deep-link://new-url", "to": "*", "payload": [LINK + "in-time"]},
            {"event": "korvel:shell-open", "to": "*",
             "payload": {"action": "session", "path": "/tmp"}},
            {"shell": {"focus": "main"}}])


class AStoppedInstanceOfARunItsShellLeft(unittest.TestCase):
    """The stopped instance's cases run as the background job of a shell that ends while the
    instance is stopped (`ctest ... &`, and the shell gone): the kernel then hangs up and continues
    the stopped processes of the job's process group, and the instance is none of them."""

    def test_its_cases_hold_when_the_shell_ends_while_the_instance_is_stopped(self):
        words, launcher = stopped_processes.run_as_a_job_whose_launcher_ends(
            [sys.executable, "-m", "unittest", "hand_over_test.AStoppedInstance"], WAIT * 3,
            cwd=os.path.dirname(os.path.abspath(__file__)))
        # It ended at the instance's stop, not at its bound or the job's end.
        self.assertEqual(launcher, 0, words)
        self.assertTrue(words.endswith(stopped_processes.ENDED + "0\n"), words)


class AnInstanceThatClosesUnanswered(unittest.TestCase):
    """An instance whose end has begun closes a start's hand-over unanswered: the start tries
    again, within the hand-over's bound, and becomes the instance once that one is gone; one that
    keeps closing it is told of after the bound, and no second instance starts."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.socket = os.path.join(self.home.env["XDG_RUNTIME_DIR"], self.home.channel())
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(self.listener.close)
        self.listener.bind(self.socket)
        self.listener.listen(8)
        self.lines = []

    def close_unanswered(self, times):
        """Reads each start's line and closes it unanswered; past `times` starts it goes, as an
        ending instance does."""
        self.listener.settimeout(WAIT * 2)
        try:
            for _ in range(times):
                client, _ = self.listener.accept()
                with client:
                    client.settimeout(WAIT)
                    line = b""
                    while not line.endswith(b"\n"):
                        piece = client.recv(65536)
                        if not piece:
                            break
                        line += piece
                    self.lines.append(line)
        except OSError:
            return
        os.unlink(self.socket)
        self.listener.close()

    def later_start(self, closes, input_lines=b""):
        closer = threading.Thread(target=self.close_unanswered, args=(closes,), daemon=True)
        closer.start()
        done = subprocess.run([APP, "--headless", LINK + "retried"], env=self.home.env,
                              input=input_lines, capture_output=True, timeout=WAIT * 3)
        process_end.no_signal(done, "korvel_app (a later start)")
        closer.join(WAIT)
        return done

    def test_the_start_tries_again_and_becomes_the_instance(self):
        asked = json.dumps({"id": 1, "cmd": "plugin:deep-link|get_current", "args": {},
                            "window": "main", "origin": "local"}).encode()
        done = self.later_start(2, asked + b'\n{"op":"exit"}\n')
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        answers = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertIn({"id": 1, "ok": [LINK + "retried"]}, answers)
        self.assertEqual(len(self.lines), 2)
        self.assertEqual(os.listdir(self.home.env["XDG_RUNTIME_DIR"]), [])

    def test_an_instance_that_keeps_closing_it_is_given_up_on_within_the_bound(self):
        done = self.later_start(1000)
        self.assertEqual((done.returncode, done.stderr.decode()), (1, (
            "korvel_app: the instance already running (%s) ended the hand-over without taking "
            "this start; not starting a second one\n" % self.socket)))
        self.assertGreater(len(self.lines), 1)


class ASocketTakenOver(unittest.TestCase):
    """An instance whose socket was removed, and whose name a later listener then took, leaves
    that one's socket where it is at its end: a start still reaches the later listener."""

    def test_an_instance_ending_removes_only_the_socket_it_made(self):
        home = Home()
        self.addCleanup(home.cleanup)
        path = os.path.join(home.env["XDG_RUNTIME_DIR"], home.channel())
        app = App(home)
        later = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(later.close)
        try:
            self.assertTrue(app.ready.get("ready"), app.ready)
            os.unlink(path)
            later.bind(path)
            later.listen(8)
            made = os.stat(path)
        finally:
            app.close()
        self.assertEqual(os.stat(path).st_ino, made.st_ino)
        reached = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        with reached:
            reached.settimeout(WAIT)
            reached.connect(path)
            later.settimeout(WAIT)
            accepted, _ = later.accept()
            accepted.close()

if __name__ == "__main__":
    unittest.main()
