"""The cases of scan_exit_test.py; they run only inside its network namespace, where a listener on
the default node port of loopback accepts and never answers, so the scan of loopback waits on it
and reaches nothing outside."""

import os
import time
import unittest

from headless_harness import App, Home, time_at_once_commands
import process_end  # noqa: E402  (on the path the harness sets)
from silent_listener import SilentListener  # noqa: E402  (on the path the harness sets)

DEFAULT_NODE_PORT = 9178
# How far into the scan the exit comes, and how soon it is over, with status 0.
EXIT_AFTER = 0.3
EXIT_LIMIT = 2.0
# Each command that answers at once is answered within this while the scan stands.
AT_ONCE_LIMIT = 5.0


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
        took = time.monotonic() - began
        print("%s: ended in %.2f s" % (self.id(), took))
        self.assertLess(took, EXIT_LIMIT)

    def test_an_exit_during_a_scan_is_over_at_once(self):
        endings = (
            ("the exit line", lambda app: app.send_raw('{"op":"exit"}')),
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


if __name__ == "__main__":
    unittest.main()
