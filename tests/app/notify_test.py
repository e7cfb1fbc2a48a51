"""A notification through the session bus's notification service (python3-dbusmock's stand-in,
run under dbus-run-session): korvel_app --headless hands it over, and a click on it brings the
main window forward and hands the target back to the front end."""

import os
import subprocess
import time
import unittest

from headless_harness import App, Home, WAIT

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", SERVICE, "--object-path", PATH,
                           *args], capture_output=True, text=True, timeout=WAIT)


def calls_once_holding(*texts):
    """The calls the stand-in service took, once they hold every one of `texts` (the command
    answers before the notifier's thread has handed the notification over), or as they are at
    the deadline."""
    deadline = time.monotonic() + WAIT
    while True:
        calls = gdbus("--method", "org.freedesktop.DBus.Mock.GetCalls").stdout
        if all(t in calls for t in texts) or time.monotonic() > deadline:
            return calls
        time.sleep(0.05)


@unittest.skipUnless(os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
                     "needs a session bus (run under dbus-run-session)")
class Notification(unittest.TestCase):
    def setUp(self):
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template",
                                      "notification_daemon"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while gdbus("--method", "org.freedesktop.Notifications.GetCapabilities").returncode != 0:
            self.assertLess(time.monotonic(), deadline, "the notification stand-in never answered")
            time.sleep(0.1)
        self.home = Home()
        self.app = App(self.home, {"DBUS_SESSION_BUS_ADDRESS":
                                   os.environ["DBUS_SESSION_BUS_ADDRESS"]})

    def tearDown(self):
        self.app.close()
        self.home.cleanup()
        self.mock.terminate()
        self.mock.wait(timeout=WAIT)

    def test_click_reaches_the_front_end(self):
        answer = self.app.call("show_native_notification",
                               {"title": "Build", "body": "done", "target": "session:42",
                                "silent": True})
        self.assertIsNone(answer["ok"])
        calls = calls_once_holding("'Build'", "'default'")
        self.assertIn("'Build'", calls)
        self.assertIn("'default'", calls)
        # Another program's notification is not ours to act on.
        emitted = gdbus("--method", "org.freedesktop.DBus.Mock.EmitSignal", SERVICE,
                        "ActionInvoked", "us", "[<uint32 77>, <'default'>]")
        self.assertEqual(emitted.returncode, 0, emitted.stderr)
        emitted = gdbus("--method", "org.freedesktop.DBus.Mock.EmitSignal", SERVICE,
                        "ActionInvoked", "us", "[<uint32 1>, <'default'>]")
        self.assertEqual(emitted.returncode, 0, emitted.stderr)
        event = self.app.wait_other(lambda l: l.get("event") == "korvel:notification-activated")
        self.assertEqual(event["payload"], "session:42")
        self.assertIn({"shell": {"focus": "main"}}, self.app.other)
        activations = [l for l in self.app.other if l.get("event") == event["event"]]
        self.assertEqual(len(activations), 1)

    def test_the_service_is_handed_every_field_as_the_application_sends_it(self):
        cases = [("Build", "done", True, "true"), ("Tests passed", "all 12", False, "false")]
        for title, body, silent, sound_off in cases:
            with self.subTest(title=title):
                answer = self.app.call("show_native_notification",
                                       {"title": title, "body": body, "target": "t",
                                        "silent": silent})
                self.assertIsNone(answer["ok"])
                calls = calls_once_holding(f"'{title}'")
                self.assertIn(f"'Notify', [<'Korvel'>, <uint32 0>, <''>, <'{title}'>, <'{body}'>, "
                              f"<['default', 'Open']>, <{{'suppress-sound': <{sound_off}>, "
                              f"'desktop-entry': <'korvel'>}}>, <-1>]", calls)

    def test_a_closed_notification_opens_nothing_and_one_on_screen_still_opens(self):
        for title, target in (("First", "session:1"), ("Second", "session:2")):
            answer = self.app.call("show_native_notification",
                                   {"title": title, "body": "", "target": target,
                                    "silent": False})
            self.assertIsNone(answer["ok"])
            calls_once_holding(f"'{title}'")
            if title == "First":
                # The stand-in service numbers its notifications from 1 and says each one it
                # closes has closed.
                closed = gdbus("--method", SERVICE + ".CloseNotification", "1")
                self.assertEqual(closed.returncode, 0, closed.stderr)
        # The service's signals come in the order it sends them: a late action on the closed one
        # first, then one on the notification still on screen.
        for notification in (1, 2):
            emitted = gdbus("--method", "org.freedesktop.DBus.Mock.EmitSignal", SERVICE,
                            "ActionInvoked", "us", f"[<uint32 {notification}>, <'default'>]")
            self.assertEqual(emitted.returncode, 0, emitted.stderr)
        event = self.app.wait_other(lambda l: l.get("event") == "korvel:notification-activated")
        self.assertEqual(event["payload"], "session:2")

    def test_page_notification_reaches_the_service(self):
        answer = self.app.call("plugin:notification|notify",
                               {"options": {"title": "Tests passed", "body": "all 12"}})
        self.assertIsNone(answer["ok"])
        calls = calls_once_holding("'Tests passed'", "'all 12'")
        self.assertIn("'Tests passed'", calls)
        self.assertIn("'all 12'", calls)
        active = self.app.call("plugin:notification|get_active", {})["ok"]
        self.assertEqual([(n["title"], n["body"]) for n in active], [("Tests passed", "all 12")])


if __name__ == "__main__":
    unittest.main()
