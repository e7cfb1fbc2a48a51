"""korvel_app's peers on this machine that are no node: the session bus, the notification service
on it and the front end reading the program's output. A session bus that accepts and never
answers, a notification service that takes every call and answers none, and a front end that
stops reading hold neither the start, nor the commands that answer at once (is_connected,
get_profiles, disconnect), nor the end: each orderly exit is over with status 0 within 2 s.
Driven through korvel_app --headless."""

import errno
import json
import os
import signal
import tempfile
import threading
import time
import unittest
import urllib.parse

from exit_signals_test import ReadingFrontEnd
from headless_harness import App, AppCase, Home, WAIT, status_of, time_at_once_commands
import process_end  # noqa: E402  (on the path the harness sets)
import sanitized_run  # noqa: E402  (on the path the harness sets)
from session_bus import SessionBus, stand_in_python
from silent_listener import SilentListener  # noqa: E402  (on the path the harness sets)
from window_test import WindowedApp, remove_home, scripted_app

# Each orderly exit is over within this, counted from what starts it.
EXIT_BOUND = 2.0 + process_end.EXIT_SCAN
# A command that answers at once does so within this, whatever the peers are doing.
AT_ONCE = 2.0
# The ready line of a start that does not wait for the session bus.
START_BOUND = 5.0
# Longer than any front end was once given to take a line before it counted as gone.
PAUSE = 6.0
SHIM = os.environ.get("KORVEL_CRASH_SHIM")
# Well below the program with all of 160 MiB of answers held; a sanitized build keeps more.
MOST_RESIDENT = sanitized_run.memory_bound(400 << 20)
# A sanitized run records whole stacks where the accessibility bridge is loaded, so that its
# known leak is told apart from the programs' own.
BRIDGE_ENV = {"ASAN_OPTIONS": "fast_unwind_on_malloc=0"} if sanitized_run.SANITIZED else {}



class PeersCase(AppCase):
    def start_app(self, extra_env=None):
        since = time.monotonic()
        self.app = App(self.home, extra_env)
        self.assertEqual(self.app.ready, {"ready": True, "version": "1.15.71"})
        return time.monotonic() - since

    def answered_within(self, limit, cmd, args=None):
        """The answer of `cmd`, which must come within `limit` seconds."""
        since = time.monotonic()
        call_id = self.app.start(cmd, args)
        answer = self.app.finish(call_id, timeout=limit + WAIT)
        took = time.monotonic() - since
        self.assertLess(took, limit, "%s answered after %.2f s: %s" % (cmd, took, answer))
        return answer

    def assert_at_once_commands_answer(self):
        for cmd, expected, answer, took in time_at_once_commands(self.app, AT_ONCE + WAIT):
            with self.subTest(command=cmd):
                self.assertLess(took, AT_ONCE, "%s answered after %.2f s: %s" % (cmd, took, answer))
                self.assertEqual(answer.get("ok", "missing"), expected, answer)

    def assert_signal_ends_in_order(self, number=signal.SIGTERM):
        since = time.monotonic()
        self.app.proc.send_signal(number)
        process_end.expect_end(self.app.proc, "korvel_app --headless", 0,
                               max(0.05, since + EXIT_BOUND - time.monotonic()))


class SilentSessionBus(PeersCase):
    """DBUS_SESSION_BUS_ADDRESS names a socket that accepts and never answers."""

    def setUp(self):
        super().setUp()
        self.bus_dir = tempfile.TemporaryDirectory(prefix="korvel-silent-bus-")
        self.addCleanup(self.bus_dir.cleanup)
        self.bus = SilentListener(unix_path=os.path.join(self.bus_dir.name, "bus"))
        self.addCleanup(self.bus.stop)

    def test_the_start_does_not_wait_for_the_bus_and_a_signal_ends_it(self):
        took = self.start_app({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.bus.address})
        self.assertLess(took, START_BOUND, "the ready line came after %.2f s" % took)
        self.assertTrue(self.bus.first_accepted.wait(WAIT), "the bus was never tried")
        self.assert_at_once_commands_answer()
        self.assert_signal_ends_in_order()

    def test_notifications_answer_at_once_while_the_bus_is_silent(self):
        self.start_app({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.bus.address})
        cases = [("show_native_notification",
                  {"title": "Build", "body": "done", "target": "t", "silent": True}),
                 ("plugin:notification|notify", {"options": {"title": "Tests", "body": "12"}})]
        for cmd, args in cases:
            with self.subTest(command=cmd):
                answer = self.answered_within(AT_ONCE, cmd, args)
                self.assertEqual(answer.get("ok", "missing"), None, answer)
        # Past the bus's bound the start goes on without notifications, as with no bus.
        time.sleep(6)
        answer = self.answered_within(AT_ONCE, "show_native_notification",
                                      {"title": "Later", "body": "b", "target": "t",
                                       "silent": False})
        self.assertEqual(answer.get("ok", "missing"), None, answer)
        self.assert_at_once_commands_answer()
        self.assert_signal_ends_in_order()


class SilentServices:
    """A private session bus whose notification service and file manager take every call and
    answer none; what they were handed is kept in `handed`."""

    def __init__(self):
        self.bus = SessionBus()
        try:
            self.service = self.bus.start_stand_in(stand_in_python(),
                                                   "silent_desktop_services.py",
                                                   "the silent desktop services")
        except Exception:
            self.bus.close()
            raise
        self.address = self.bus.address
        self.handed = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.service.stdout:
            with self.lock:
                self.handed.append(raw.decode().strip())

    def was_handed(self, line):
        """Whether the services were handed `line` ("notify TITLE", "show URI"), within WAIT."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            with self.lock:
                if line in self.handed:
                    return True
            time.sleep(0.05)
        return False

    def close(self):
        self.bus.close()


@unittest.skipUnless(stand_in_python(), "needs Python's D-Bus and GLib bindings")
class SilentNotificationService(PeersCase):
    """A private session bus whose notification service takes every call and answers none."""

    def setUp(self):
        super().setUp()
        self.services = SilentServices()
        self.addCleanup(self.services.close)
        self.start_app({"DBUS_SESSION_BUS_ADDRESS": self.services.address})

    def handed_over(self, title):
        return self.services.was_handed("notify " + title)

    def test_a_page_notification_answers_at_once(self):
        answer = self.answered_within(AT_ONCE, "plugin:notification|notify",
                                      {"options": {"title": "Tests passed", "body": "all 12"}})
        self.assertEqual(answer.get("ok", "missing"), None, answer)
        self.assertTrue(self.handed_over("Tests passed"), self.services.handed)
        active = self.answered_within(AT_ONCE, "plugin:notification|get_active")["ok"]
        self.assertEqual([(n["title"], n["body"]) for n in active], [("Tests passed", "all 12")])
        self.assert_signal_ends_in_order()

    def test_a_batch_holds_no_command_and_no_exit(self):
        batch = [{"title": "B%d" % i, "body": "b"} for i in range(6)]
        call_id = self.app.start("plugin:notification|batch", {"notifications": batch})
        version = self.answered_within(AT_ONCE, "get_app_version")
        self.assertEqual(version["ok"], "1.15.71")
        self.assert_at_once_commands_answer()
        self.assertEqual(self.app.finish(call_id, timeout=AT_ONCE).get("ok", "missing"), None)
        self.assertTrue(self.handed_over("B0"), self.services.handed)
        self.assert_signal_ends_in_order()

    def test_many_native_notifications_hold_no_local_command(self):
        calls = [self.app.start("show_native_notification",
                                {"title": "N%d" % i, "body": "b", "target": "t", "silent": True})
                 for i in range(200)]
        self.assert_at_once_commands_answer()
        for call_id in calls:
            answer = self.app.finish(call_id, timeout=AT_ONCE + WAIT)
            self.assertEqual(answer.get("ok", "missing"), None, answer)
        self.assertTrue(self.handed_over("N0"), self.services.handed)
        self.assert_signal_ends_in_order()

    def test_the_end_of_input_ends_in_order_with_notifications_unanswered(self):
        for i in range(20):
            self.app.start("show_native_notification",
                           {"title": "E%d" % i, "body": "b", "target": "t", "silent": False})
        self.assertTrue(self.handed_over("E0"), self.services.handed)
        since = time.monotonic()
        self.app.proc.stdin.close()
        process_end.expect_end(self.app.proc, "korvel_app --headless", 0,
                               max(0.05, since + EXIT_BOUND - time.monotonic()))


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
@unittest.skipUnless(stand_in_python(), "needs Python's D-Bus and GLib bindings")
class TheWindowWithSilentServices(unittest.TestCase):
    """The window on a virtual display, with a notification service and a file manager that take
    every call and answer none: showing a file and the page's notifications hold neither a worker
    nor the user-interface thread, the window commands after them are carried over to that
    thread at once, and SIGTERM ends it all in order."""

    # The page's whole script is answered within this.
    SCRIPT_BOUND = 5.0

    def test_the_page_goes_on_and_a_signal_ends_it(self):
        home = Home()
        services = SilentServices()
        script = [["reveal_in_file_manager", {"path": home.root}],
                  ["plugin:notification|batch", {"notifications": [
                      {"title": "B%d" % i, "body": "b"} for i in range(6)]}],
                  ["open_detached_window", {"request": {
                      "kind": "layout", "resourceId": "L", "title": "Layout",
                      "state": {"k": 1}}}]]
        page = "index.html?script=" + urllib.parse.quote(json.dumps(script))
        app = WindowedApp(home, {"KORVEL_SHELL_PAGE": page,
                                 "DBUS_SESSION_BUS_ADDRESS": services.address})
        try:
            app.wait(lambda l: l.get("ok") == "1.15.71")
            since = time.monotonic()
            app.wait(lambda l: str(l.get("ok", "")).startswith("detached-layout-"),
                     timeout=self.SCRIPT_BOUND + WAIT)
            took = time.monotonic() - since
            self.assertLess(took, self.SCRIPT_BOUND, "the script took %.2f s" % took)
            self.assertTrue(services.was_handed("show file://" + home.root), services.handed)
            self.assertTrue(services.was_handed("notify B0"), services.handed)
            since = time.monotonic()
            app.proc.send_signal(signal.SIGTERM)
            process_end.expect_end(app.proc, "korvel_app (window)", 0,
                                   max(0.05, since + EXIT_BOUND - time.monotonic()))
        finally:
            app.close()
            services.close()
            remove_home(home)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class TheWindowWithASilentSessionBus(unittest.TestCase):
    """The window on a virtual display, with a session bus that accepts and never answers: named
    in DBUS_SESSION_BUS_ADDRESS, or the runtime folder's "bus" with no address named. The
    toolkit's accessibility bridge and the web engine ask for the session bus on the window's
    thread as the window opens; the program's own connection gives the bus up at its limit, and
    the page then answers its commands at once, a notification goes nowhere at once, and SIGTERM
    ends the program in order."""

    # The program's connection gives a silent bus up after this (SessionBusLink::kConnectLimit).
    CONNECT_LIMIT = 3.0
    # The window's start under a loaded machine, on top of that limit.
    START_SLACK = WAIT

    def silent_bus_in(self, folder):
        bus = SilentListener(unix_path=os.path.join(folder, "bus"))
        self.addCleanup(bus.stop)
        return bus

    def named_bus(self, home):
        folder = tempfile.TemporaryDirectory(prefix="korvel-silent-bus-")
        self.addCleanup(folder.cleanup)
        bus = self.silent_bus_in(folder.name)
        return bus, {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + bus.address}

    def runtime_folders_bus(self, home):
        self.assertNotIn("DBUS_SESSION_BUS_ADDRESS", home.env)
        return self.silent_bus_in(home.env["XDG_RUNTIME_DIR"]), {}

    def test_the_page_answers_and_a_signal_ends_it(self):
        script = [["get_app_version", {}],
                  ["show_native_notification",
                   {"title": "Build", "body": "done", "target": "t", "silent": True}],
                  ["get_app_platform", {}]]
        for name, silent_bus in [("named", self.named_bus),
                                 ("the runtime folder's", self.runtime_folders_bus)]:
            # The bridge is left on: it asks the session bus for the accessibility bus.
            for bridge in ["0", "1"]:
                with self.subTest(bus=name, no_at_bridge=bridge):
                    home = Home()
                    try:
                        bus, env = silent_bus(home)
                        env["NO_AT_BRIDGE"] = bridge
                        if bridge == "0":
                            # The bridge keeps two strings when it finds no accessibility bus,
                            # known to the leak checker by their whole stack alone
                            # (tests/sanitize/lsan.supp).
                            env.update(BRIDGE_ENV)
                        since = time.monotonic()
                        app = scripted_app(home, script, env)
                        try:
                            bound = self.CONNECT_LIMIT + self.START_SLACK
                            app.wait(lambda l: l.get("ok") == "windows-x64", timeout=bound)
                            took = time.monotonic() - since
                            self.assertLess(took, bound, "the page answered after %.2f s" % took)
                            answers = [l for l in app.seen if "id" in l]
                            self.assertEqual([a for a in answers if "err" in a], [])
                            self.assertIn(None, [a.get("ok", "missing") for a in answers])
                            self.assertTrue(bus.first_accepted.is_set(), "the bus was never tried")
                            since = time.monotonic()
                            app.proc.send_signal(signal.SIGTERM)
                            process_end.expect_end(app.proc, "korvel_app (window)", 0,
                                                   max(0.05, since + EXIT_BOUND - time.monotonic()))
                        finally:
                            app.close()
                    finally:
                        remove_home(home)


    def test_a_signal_while_the_program_connects_ends_it_in_order(self):
        home = Home()
        try:
            bus, env = self.named_bus(home)
            app = WindowedApp(home, env)
            try:
                self.assertTrue(bus.first_accepted.wait(WAIT), "the bus was never tried")
                since = time.monotonic()
                app.proc.send_signal(signal.SIGTERM)
                bound = self.CONNECT_LIMIT + self.START_SLACK + EXIT_BOUND
                process_end.expect_end(app.proc, "korvel_app (window, connecting)", 0,
                                       max(0.05, since + bound - time.monotonic()))
            finally:
                app.close()
        finally:
            remove_home(home)


class UnreadOutput(ReadingFrontEnd):
    """korvel_app --headless whose output nobody reads past its ready line: once the pipe is
    full, every line it writes has to wait for a reader that never comes. Its commands are
    written from a thread of their own, since a program that stops reading its input would hold
    the writer too."""

    # Answers enough to fill the pipe many times over.
    COMMANDS = 6000

    def __init__(self, home, commands=COMMANDS, name="is_connected"):
        super().__init__(home)
        self.commands = commands
        lines = b"".join(json.dumps({"id": i, "cmd": name, "args": {},
                                     "window": "main", "origin": "local"}).encode() + b"\n"
                         for i in range(1, commands + 1))
        self.sent = threading.Event()
        threading.Thread(target=self._send, args=(lines,), daemon=True).start()

    def _send(self, lines):
        try:
            self.proc.stdin.write(lines)
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            return
        self.sent.set()


def close_input(front):
    front.proc.stdin.close()


def signal_sender(number):
    return lambda front: front.proc.send_signal(number)


class AFrontEndThatStopsReading(unittest.TestCase):
    def test_each_way_to_end_is_over_in_order_while_the_output_is_unread(self):
        for name, end in (("SIGTERM", signal_sender(signal.SIGTERM)),
                          ("SIGHUP", signal_sender(signal.SIGHUP)),
                          ("the end of input", close_input)):
            with self.subTest(name):
                home = Home()
                front = UnreadOutput(home)
                try:
                    self.assertTrue(front.sent.wait(WAIT), "the commands were not all read")
                    since = time.monotonic()
                    end(front)
                    process_end.expect_end(front.proc, "korvel_app --headless (%s)" % name, 0,
                                           max(0.05, since + EXIT_BOUND - time.monotonic()))
                finally:
                    front.end()
                    home.cleanup()

    def test_a_reader_that_pauses_is_waited_for_and_gets_every_answer(self):
        home = Home()
        front = UnreadOutput(home, commands=20000)
        try:
            self.assertTrue(front.sent.wait(WAIT), "the commands were not all read")
            time.sleep(PAUSE)
            self.assertIsNone(front.proc.poll(), "the program ended while its reader paused")
            ids = sorted(front.line()["id"] for _ in range(front.commands))
            self.assertEqual(ids, list(range(1, front.commands + 1)))
            self.assertEqual(front.call("is_connected").get("ok"), False)
            front.proc.stdin.close()
            process_end.expect_end(front.proc, "korvel_app --headless (paused reader)", 0, WAIT)
        finally:
            front.end()
            home.cleanup()

    def test_a_reader_slower_than_the_ends_limit_is_not_taken_for_a_closed_output(self):
        # A burst of answers fills the pipe; the input ends while the reader pauses past the
        # end's limit for the output, and reads on after it, to the end.
        home = Home()
        front = UnreadOutput(home, commands=20000, name="resize_pty")
        try:
            self.assertTrue(front.sent.wait(WAIT), "the commands were not all read")
            front.proc.stdin.close()
            time.sleep(3.0)
            read = 0
            while True:
                try:
                    front.line()
                except EOFError:
                    break
                read += 1
            process_end.expect_end(front.proc, "korvel_app --headless (a slow reader)", 0, WAIT)
            # Its standard error is read by a thread of the front end's own.
            deadline = time.monotonic() + WAIT
            while (b"ending" not in b"".join(front.errors) and
                   b"dropped" not in b"".join(front.errors) and time.monotonic() < deadline):
                time.sleep(0.05)
            said = b"".join(front.errors).decode()
            self.assertNotIn("closed its output", said)
            self.assertIn("korvel_app: the front end did not read the last lines within the "
                          "end's 1000 ms; they were dropped\n", said)
            self.assertLess(read, front.commands)
            self.assertNotIn("the front end closed its output", home.log_text())
        finally:
            front.end()
            home.cleanup()

    def test_answers_past_the_writers_bound_hold_the_input_and_not_the_memory(self):
        home = Home()
        # Each answer names the command it could not find: about a MiB apiece, 160 MiB in all.
        front = UnreadOutput(home, commands=160, name="c" * (1 << 20))
        try:
            time.sleep(PAUSE)
            self.assertFalse(front.sent.is_set(), "the input was taken while nothing was read")
            self.assertLess(status_of(front.proc.pid, "VmRSS"), MOST_RESIDENT)
            answers = [front.line() for _ in range(front.commands)]
            self.assertTrue(front.sent.wait(WAIT), "the input stayed held once the reader read")
            self.assertEqual(sorted(a["id"] for a in answers), list(range(1, front.commands + 1)))
            self.assertTrue(all(a["err"].startswith("Command ccc") for a in answers))
            front.proc.stdin.close()
            process_end.expect_end(front.proc, "korvel_app --headless (held input)", 0, WAIT)
        finally:
            front.end()
            home.cleanup()

    def test_a_closed_output_ends_the_program_with_a_word(self):
        home = Home()
        front = ReadingFrontEnd(home)
        try:
            front.proc.stdout.close()
            front.send("get_profiles")
            process_end.expect_end(front.proc, "korvel_app --headless (closed output)", 0, WAIT)
            self.assertIn(b"the front end closed its output", b"".join(front.errors))
            self.assertIn("the front end closed its output",
                          home.log_with("the front end closed its output"))
        finally:
            front.end()
            home.cleanup()

@unittest.skipUnless(SHIM, "KORVEL_CRASH_SHIM names no crash-point library")
class AnOutputTheSystemRefusesForAWhile(unittest.TestCase):
    """Writes to the front end's output that the system refuses for want of memory or buffers
    (made so by the crash-point library, tests/support/crash_point_shim.cpp: the first three
    writes fail) are made again, and every line arrives whole; only an output whose reader is
    gone ends the program, in its words."""

    def test_a_write_refused_for_a_while_is_made_again_and_a_broken_output_ends_the_program(self):
        for number, goes_on in ((errno.ENOMEM, True), (errno.ENOBUFS, True),
                                (errno.EPIPE, False)):
            with self.subTest(errno.errorcode[number]):
                home = Home()
                front = ReadingFrontEnd(home, {
                    "LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                    "KORVEL_OUTPUT_WRITE_ERRNO": str(number), "KORVEL_OUTPUT_WRITE_FAILS": "3"},
                    read_ready=False)
                try:
                    if goes_on:
                        self.assertIn("ready", front.line())
                        self.assertEqual(front.call("is_connected").get("ok"), False)
                        front.proc.stdin.close()
                    else:
                        self.assertRaises(EOFError, front.line)
                    process_end.expect_end(front.proc, "korvel_app --headless (%s)" % (
                        errno.errorcode[number]), 0, WAIT)
                    deadline = time.monotonic() + WAIT
                    while b"ending" not in b"".join(front.errors) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    said = b"".join(front.errors).decode()
                    self.assertEqual("the front end closed its output" in said, not goes_on, said)
                finally:
                    front.end()
                    home.cleanup()

if __name__ == "__main__":
    unittest.main()
