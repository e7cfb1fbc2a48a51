"""The cases of scan_exit_test.py; they run only inside its network namespace, where a listener on
the default node port of loopback accepts and never answers, so the scan of loopback waits on it
and reaches nothing outside."""

import os
import time
import unittest

from headless_harness import App, AppCase, Home, time_at_once_commands
import process_end  # noqa: E402  (on the path the harness sets)
from silent_listener import SilentListener  # noqa: E402  (on the path the harness sets)

DEFAULT_NODE_PORT = 9178
# How far into the scan the exit comes, and how soon it is over, with status 0.
EXIT_AFTER = 0.3
EXIT_LIMIT = 2.0 + process_end.EXIT_SCAN
# Each command that answers at once is answered within this while the scan stands.
AT_ONCE_LIMIT = 5.0


# A scan answers by its own deadline (10 s) whatever the services it asks do; past this it hangs.
SCAN_LIMIT = 20.0


def timed_scan(app):
    """How long scan_for_daemons took to answer, and its answer; fails past SCAN_LIMIT."""
    began = time.monotonic()
    answer = app.finish(app.start("scan_for_daemons"), timeout=SCAN_LIMIT)
    return time.monotonic() - began, answer


def timed_exit(app, ask):
    """How long `app` took to end, with status 0 and no signal, once `ask(app)` asked it to."""
    began = time.monotonic()
    try:
        ask(app)
        process_end.expect_end(app.proc, "korvel_app --headless", 0, 20)
    finally:
        for stream in (app.proc.stdin, app.proc.stdout, app.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass
    return time.monotonic() - began


def exit_line(app):
    app.send_raw('{"op":"exit"}')


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class ExitDuringAScan(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        # No stub tools: the Tailscale and Docker sources find nothing at once.
        self.app = App(self.home)
        self.port = SilentListener(backlog=64, port=DEFAULT_NODE_PORT)

    def tearDown(self):
        if self.app:
            self.app.close()
        self.port.stop()
        self.home.cleanup()

    def scan_standing(self, command):
        call = self.app.start(command)
        self.assertTrue(self.port.first_accepted.wait(10), "the scan never reached the node port")
        return call

    def timed_exit(self, ask):
        app, self.app = self.app, None
        took = timed_exit(app, ask)
        print("%s: ended in %.2f s" % (self.id(), took))
        self.assertLess(took, EXIT_LIMIT)

    def test_an_exit_during_a_scan_is_over_at_once(self):
        endings = (
            ("the exit line", exit_line),
            ("the end of input", lambda app: app.proc.stdin.close()),
        )
        for command in ("scan_for_daemons", "probe_local_node"):
            for name, ask in endings:
                with self.subTest(command=command, ending=name):
                    if not self.app:
                        self.app = App(self.home)
                    self.port.first_accepted.clear()
                    self.scan_standing(command)
                    time.sleep(EXIT_AFTER)
                    self.timed_exit(ask)

    def test_the_at_once_commands_answer_while_scans_stand(self):
        scans = [self.scan_standing("scan_for_daemons") for _ in range(3)]
        for command, expected, answer, took in time_at_once_commands(self.app, AT_ONCE_LIMIT):
            with self.subTest(command=command):
                print("%s: %s answered in %.3f s" % (self.id(), command, took))
                self.assertEqual(answer.get("ok", "missing"), expected, answer)
        # Each scan still ends with its findings once the silent port's probe gives up.
        for call in scans:
            answer = self.app.finish(call, timeout=30)
            self.assertIsInstance(answer.get("ok"), list, answer)


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class ABusThatNeverAnswers(AppCase):
    """The system bus takes the connection and never says a word: multicast DNS asks it through
    Avahi's client, whose calls then never come back."""

    def setUp(self):
        super().setUp()
        self.bus = SilentListener(unix_path=os.path.join(self.home.root, "system_bus_socket"))
        self.addCleanup(self.bus.stop)

    def start_app(self):
        self.app = App(self.home, extra_env={
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + self.bus.address})

    def test_the_scan_answers_by_its_deadline_and_an_exit_is_over_at_once(self):
        self.start_app()
        for round_ in range(2):
            with self.subTest(scan=round_):
                took, answer = timed_scan(self.app)
                print("%s: scan %d answered in %.2f s" % (self.id(), round_, took))
                self.assertIsInstance(answer.get("ok"), list, answer)
                self.assertTrue(self.bus.first_accepted.is_set(), "the bus was never asked")
        self.app.start("scan_for_daemons")
        time.sleep(EXIT_AFTER + 0.5)
        app, self.app = self.app, None
        took = timed_exit(app, exit_line)
        print("%s: ended in %.2f s" % (self.id(), took))
        self.assertLess(took, EXIT_LIMIT)


if __name__ == "__main__":
    unittest.main()
