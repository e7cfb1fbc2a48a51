"""The window's start on a display lost or frozen under it, on a display of the test's own (Xvfb,
and a headless weston for Wayland), killed or stopped at moments chosen by what the start has
done: its instance listening, the web engine's folder made (the toolkit's first connection comes
next), a few milliseconds into the toolkit's start, and the ready line.

- Lost at any of them, the start ends in order with the display's status (3) and its words, never
  by a signal, and nothing of the run is left in the runtime folder or the cache folder (where the
  engine keeps its folder when no runtime folder is named). So too when the display ends just after
  an answer, leaving it unread (never the words of memory that ran out), and when another server
  takes the lost display's number before the toolkit connects (never "cannot open a display").
- Frozen during the shell's own start (after the program's own check of the display), the start
  ends by itself within its bound with the same status and words, everything removed; and a
  SIGTERM, SIGINT, SIGHUP or SIGQUIT then ends it as any end a frozen display holds does (status 3,
  in words, nothing left), never as a success."""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from headless_harness import APP, WAIT, Home
import process_end
import virtual_display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wayland_display  # noqa: E402
import x_display_relay  # noqa: E402

DISPLAY_LOST_STATUS = 3
# The start's bound on its display (app/lifetime/display_start_bound.h), the display's answer to
# the program's own question past it, and what a loaded machine adds.
START_BOUND = 5.0 + 0.25
# An end a stopped display holds: its grace and its last words (app/lifetime/end_deadline.h).
HELD_END = 2.0 + 0.5
SLACK = 10.0
# The display's loss met by the running window, once its own end is set (before the ready line).
WENT_AWAY = ("korvel_app: the display went away; the windows' state is saved and the program "
             "ends (status 3)")
# The cache the GL driver keeps for every program of the account: none of this run's own.
DRIVER_CACHE = "mesa_shader_cache"


def no_longer_answers(name):
    return ("korvel_app: the display %s no longer answers; what this run made is removed and the "
            "program ends (status 3)" % name)


def said_no_longer_answers(line):
    """Whether `line` is those words, of whichever name the display has."""
    return (line.startswith("korvel_app: the display ") and line.endswith(
        " no longer answers; what this run made is removed and the program ends (status 3)"))


def tree(folder):
    found = []
    for parent, folders, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(parent, n), folder) for n in folders + files]
    return sorted(found)


class Start:
    """korvel_app starting on the displays `env` names; its standard error read as it comes."""

    def __init__(self, env, own_session=False):
        # A start the test stops runs in a session of its own, out of reach of the hang-up of the
        # test's process group (stopped_processes.py).
        self.proc = subprocess.Popen([APP], env=dict(env, KORVEL_SHELL_TRACE="1", NO_AT_BRIDGE="1"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=own_session)
        self.said = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.said.append(line)
            # After the start of a line of the engine's processes, which write to the same
            # standard error a line in more than one write, as the words below may come.
            if '{"ready":true' in line:
                self.ready.set()
        self.ready.set()

    def end(self, status, within, what):
        """Its end: `status`, no signal, within `within` s; then every line it wrote."""
        try:
            process_end.expect_end(self.proc, what, status, within)
        except process_end.EndedBadly as fault:
            self.reader.join(WAIT)
            raise process_end.EndedBadly("%s; it said: %s" % (fault, self.said[-6:])) from None
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.reader.join(WAIT)
            self.proc.stderr.close()
        return self.said


def wait_for(exists, what):
    """Until `exists()` holds, looked at every half millisecond (bounded)."""
    deadline = time.monotonic() + WAIT
    while not exists():
        if time.monotonic() > deadline:
            raise AssertionError("the start did not reach %s within %s s" % (what, WAIT))
        time.sleep(0.0005)


def a_moment_later(ms):
    deadline = time.monotonic() + ms / 1000.0
    while time.monotonic() < deadline:
        pass


class StartCase(unittest.TestCase):
    """A home of the test's own; `runtime_named` False starts with no XDG_RUNTIME_DIR, so that the
    engine keeps its folder in the cache folder."""

    def make_home(self, runtime_named=True):
        home = Home()
        self.addCleanup(home.cleanup)
        os.makedirs(home.env["XDG_CACHE_HOME"], mode=0o700)
        env = dict(home.env)
        if not runtime_named:
            del env["XDG_RUNTIME_DIR"]
        return home, env

    def engine_folder(self, home, env, proc):
        parent = env.get("XDG_RUNTIME_DIR", home.env["XDG_CACHE_HOME"])
        return os.path.join(parent, "korvel-engine.%d" % proc.pid)

    # The moments of a start, each by what the start has done by then (the instance's socket in
    # the account's runtime folder; the engine's folder, made just before the toolkit's first
    # connection; that and a few milliseconds of the toolkit's start; the ready line).
    def reach(self, moment, home, env, start):
        sockets = home.env["KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER"]
        if moment == "listening":
            # The display's own channel, korvel-app.{key}.sock (not the earlier releases' name).
            wait_for(lambda: any(n.startswith("korvel-app.") and n.endswith(".sock")
                                 and n != "korvel-app.sock" for n in os.listdir(sockets)),
                     "its instance's socket")
        elif moment.startswith("engine folder"):
            folder = self.engine_folder(home, env, start.proc)
            wait_for(lambda: os.path.isdir(folder), "the engine's folder")
            a_moment_later(int(moment.split("+")[1]) if "+" in moment else 0)
        elif moment == "ready":
            if not start.ready.wait(WAIT):
                raise AssertionError("no ready line within %s s; it said: %s" % (
                    WAIT, start.said[-6:]))
        else:
            raise ValueError(moment)

    def assert_nothing_left(self, home, server_files=()):
        """Nothing of the run in the runtime folder (the account's, where its sockets are) or the
        cache folder; `server_files` are the display server's own there."""
        run = [n for n in tree(home.env["XDG_RUNTIME_DIR"]) if n not in server_files]
        cache = [n for n in tree(home.env["XDG_CACHE_HOME"])
                 if n.split(os.sep)[0] != DRIVER_CACHE]
        self.assertEqual((run, cache), ([], []))


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class AnXDisplayLostDuringTheStart(StartCase):
    MOMENTS = ["listening", "engine folder", "engine folder+5", "engine folder+15",
               "engine folder+30", "ready"]

    def test_ends_with_the_displays_status_in_words_leaving_nothing(self):
        for runtime_named in (True, False):
            for moment in self.MOMENTS:
                with self.subTest(moment=moment, runtime_named=runtime_named):
                    self.check(moment, runtime_named)

    def check(self, moment, runtime_named):
        home, env = self.make_home(runtime_named)
        display = virtual_display.VirtualDisplay()
        self.addCleanup(display.close)
        env.update(display.env())
        start = Start(env)
        try:
            self.reach(moment, home, env, start)
        finally:
            display.kill()
        said = start.end(DISPLAY_LOST_STATUS, WAIT, "korvel_app (its display lost at %s)" % moment)
        words = [l for l in said if not l.startswith("{")]
        # Before the window's own end is set, the start's; once it is, the window's. The engine's
        # processes write to the same standard error, a line of theirs in more than one write:
        # the words may come after the start of one of theirs.
        told = [l for l in words if l.endswith((no_longer_answers(display.name), WENT_AWAY))]
        self.assertEqual(len(told), 1, words)
        self.assert_nothing_left(home)


# What the X library says when a server refuses a client's cookie.
COOKIE_REFUSED = "Invalid MIT-MAGIC-COOKIE-1 key"


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class AnXDisplayWhoseNumberAnotherServerTakes(StartCase):
    """The display is lost once the start has reached it and listens, and another server takes
    its number before the toolkit's first connection, as another run's display does on a machine
    that runs several: the toolkit meets that server, which refuses its cookie, and the display the
    start reached is gone all the same. The start ends in the display's words and status, never
    in those of a display there that could not be opened (status 1). The start is held (SIGSTOP)
    while the number changes hands; one whose toolkit had connected before it was held meets the
    display's plain loss, so the case is tried until the toolkit has met the other server."""

    TRIES = 5

    def test_the_display_reached_is_lost_whatever_server_answers_at_its_name(self):
        met_the_other = False
        for attempt in range(self.TRIES):
            with self.subTest(attempt=attempt):
                met_the_other = self.check()
            if met_the_other:
                break
        self.assertTrue(met_the_other, "the toolkit never met the server that took the number")

    def check(self):
        home, env = self.make_home()
        display = virtual_display.VirtualDisplay()
        self.addCleanup(display.close)
        env.update(display.env())
        start = Start(env, own_session=True)
        self.addCleanup(lambda: start.proc.poll() is None and start.proc.kill())
        try:
            self.reach("listening", home, env, start)
            start.proc.send_signal(signal.SIGSTOP)
            display.kill()
            try:
                taken = virtual_display.VirtualDisplay(number=int(display.name.lstrip(":")))
                self.addCleanup(taken.close)
            except virtual_display.DisplayFailed:
                pass  # another run's server took the number first: the same case
        finally:
            display.kill()
            start.proc.send_signal(signal.SIGCONT)
        said = start.end(DISPLAY_LOST_STATUS, WAIT, "korvel_app (its display's number taken)")
        words = [l for l in said if not l.startswith("{")]
        self.assertEqual(len([l for l in words if l.endswith(no_longer_answers(display.name))]),
                         1, words)
        self.assert_nothing_left(home)
        return COOKIE_REFUSED in words


# The end of a start whose window's libraries had no memory for the display's answers: never
# the words of a display that was lost.
MEMORY_RAN_OUT = "the window's libraries ran out of memory for the answers of the display"


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class AnXDisplayThatAnsweredAndEnded(StartCase):
    """The display ends just after an answer to the toolkit's start, its last answers (and more of
    its words) left unread on the connection, as a server killed just after it answered leaves
    them when the toolkit's next step is a write: the display is gone, and the start says so in
    its words, never in those of memory that ran out."""

    # The replies on the toolkit's connection after which the display ends: the first ones come
    # while the toolkit opens the display, the later ones as the window is made (some 150 in all
    # before the window is up).
    ANSWERS = [3, 6, 10, 20, 30, 40, 60, 80, 100, 120]

    def test_ends_in_the_displays_words_whatever_it_left_unread(self):
        for answers in self.ANSWERS:
            with self.subTest(answers=answers):
                self.check(answers)

    def check(self, answers):
        home, env = self.make_home()
        display = virtual_display.VirtualDisplay()
        self.addCleanup(display.close)
        relay = x_display_relay.XDisplayRelay(display)
        self.addCleanup(relay.close)
        env.update(relay.env())
        start = Start(env)
        try:
            relay.end_after_answer(answers, start.proc.pid)
            ended = relay.wait_ended(WAIT)
        finally:
            relay.close()
        said = start.end(DISPLAY_LOST_STATUS, WAIT,
                         "korvel_app (its display ended after %d replies)" % answers)
        self.assertTrue(ended, "the toolkit's connection had fewer replies: %s" % said[-6:])
        words = [l for l in said if not l.startswith("{")]
        self.assertFalse([l for l in words if MEMORY_RAN_OUT in l], words)
        told = [l for l in words if l.endswith((no_longer_answers(relay.name), WENT_AWAY))]
        self.assertEqual(len(told), 1, words)
        self.assert_nothing_left(home)


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class AnXDisplayFrozenDuringTheStart(StartCase):
    def frozen_start(self, moment):
        home, env = self.make_home()
        display = virtual_display.VirtualDisplay()
        self.addCleanup(display.close)
        env.update(display.env())
        start = Start(env)
        self.addCleanup(lambda: start.proc.poll() is None and start.proc.kill())
        self.reach(moment, home, env, start)
        display.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(display.proc.send_signal, signal.SIGCONT)
        return home, display, start

    def test_ends_by_itself_within_its_bound_in_words_leaving_nothing(self):
        for moment in ("listening", "engine folder", "engine folder+15"):
            with self.subTest(moment=moment):
                home, display, start = self.frozen_start(moment)
                since = time.monotonic()
                said = start.end(DISPLAY_LOST_STATUS, START_BOUND + SLACK,
                                 "korvel_app (its display frozen at %s)" % moment)
                print("%s (%s): ended %.2f s after the display stopped" % (
                    self.id(), moment, time.monotonic() - since))
                self.assertIn(no_longer_answers(display.name), said)
                self.assert_nothing_left(home)

    def test_a_signal_ends_it_as_every_held_end_does(self):
        for how in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(end=how.name):
                home, display, start = self.frozen_start("engine folder+15")
                since = time.monotonic()
                start.proc.send_signal(how)
                said = start.end(DISPLAY_LOST_STATUS, HELD_END + SLACK,
                                 "korvel_app (%s during a frozen start)" % how.name)
                # Ended by the signal's end, not by the start's bound.
                self.assertLess(time.monotonic() - since, START_BOUND)
                self.assertIn(no_longer_answers(display.name), said)
                self.assert_nothing_left(home)


def wait_for_caught(proc, number):
    """Until the program catches `number`, its handling of the requests to end installed."""
    def caught():
        with open("/proc/%d/status" % proc.pid, encoding="ascii") as f:
            masks = [line.split()[1] for line in f if line.startswith("SigCgt:")]
        return bool(masks) and int(masks[0], 16) & (1 << (number - 1)) != 0
    wait_for(caught, "its handling of signal %d" % number)


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class AnXDisplayStoppedBeforeTheStart(StartCase):
    """The display stopped before the program starts: its first check of the display (its first
    request, bounded at 5 s) is under way when a request to end comes, which ends as every end
    that display holds does, in its words and status, nothing left."""

    def test_a_signal_during_the_first_check_ends_in_the_displays_words(self):
        for how in (signal.SIGTERM, signal.SIGUSR1):
            with self.subTest(end=how.name):
                home, env = self.make_home()
                display = virtual_display.VirtualDisplay()
                self.addCleanup(display.close)
                env.update(display.env())
                display.proc.send_signal(signal.SIGSTOP)
                self.addCleanup(display.proc.send_signal, signal.SIGCONT)
                start = Start(env)
                self.addCleanup(lambda s=start: s.proc.poll() is None and s.proc.kill())
                wait_for_caught(start.proc, how)
                since = time.monotonic()
                start.proc.send_signal(how)
                said = start.end(DISPLAY_LOST_STATUS, HELD_END + SLACK,
                                 "korvel_app (%s during its first check of a stopped display)"
                                 % how.name)
                self.assertLess(time.monotonic() - since, START_BOUND)
                self.assertIn(no_longer_answers(display.name), said)
                self.assert_nothing_left(home)
                display.proc.send_signal(signal.SIGCONT)


@unittest.skipUnless(shutil.which("weston"), "needs weston")
class AWaylandDisplayDuringTheStart(StartCase):
    def compositor(self, home, env):
        wayland = wayland_display.WaylandDisplay(home.env["XDG_RUNTIME_DIR"])
        self.addCleanup(wayland.close)
        env = {k: v for k, v in env.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env.update(wayland.env())
        server_files = {wayland.name, wayland.name + ".lock"}
        return wayland, env, server_files

    def test_lost_it_ends_with_the_displays_status_in_words_leaving_nothing(self):
        for moment in ("listening", "engine folder", "engine folder+5", "engine folder+15",
                       "ready"):
            with self.subTest(moment=moment):
                home, env = self.make_home()
                wayland, env, server_files = self.compositor(home, env)
                start = Start(env)
                try:
                    self.reach(moment, home, env, start)
                finally:
                    wayland.kill()
                said = start.end(DISPLAY_LOST_STATUS, WAIT,
                                 "korvel_app (its compositor lost at %s)" % moment)
                words = [l for l in said if not l.startswith("{")]
                told = [l for l in words if said_no_longer_answers(l) or l == WENT_AWAY]
                self.assertEqual(len(told), 1, words)
                self.assert_nothing_left(home, server_files)

    def test_frozen_it_ends_within_its_bound_or_at_a_signal_leaving_nothing(self):
        for how in (None, signal.SIGTERM):
            with self.subTest(end=how.name if how else "none"):
                home, env = self.make_home()
                wayland, env, server_files = self.compositor(home, env)
                start = Start(env)
                self.addCleanup(lambda: start.proc.poll() is None and start.proc.kill())
                self.reach("engine folder+15", home, env, start)
                wayland.proc.send_signal(signal.SIGSTOP)
                try:
                    if how:
                        start.proc.send_signal(how)
                    said = start.end(DISPLAY_LOST_STATUS,
                                     (HELD_END if how else START_BOUND) + SLACK,
                                     "korvel_app (its compositor frozen)")
                finally:
                    wayland.proc.send_signal(signal.SIGCONT)
                self.assertEqual(len([l for l in said if said_no_longer_answers(l)]), 1, said)
                self.assert_nothing_left(home, server_files)


if __name__ == "__main__":
    unittest.main()
