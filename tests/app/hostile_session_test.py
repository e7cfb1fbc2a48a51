"""The real window in a hostile desktop session, on a virtual display of the test's own: what
another program of the session hands the program is held within its bound (core/session_offers.h)
and answered in words past it, and the front end stays the application's own.

- A clipboard owner whose text is an endless or a huge incremental transfer: the reads answer in
  words, the `has_*` checks ask for the offered targets alone, and the program's memory stays
  within the bound's reach.
- A clipboard owner whose small image says it is of a huge size: the read answers in words before
  a pixel is decoded.
- A clipboard owner whose list of targets holds 60,000 names nobody used before: the list is
  given up before the toolkit looks each name up, and the check answers in words.
- A drag whose data is an endless transfer, hovering over the window: the window goes on and its
  memory stays bounded.
- Drops of `about:`, of the application's own origin and of other schemes: none replaces the
  front end, which still answers its calls.
- A reload with a call under way: the old page's late answer settles nothing of the new page's.
- The window's page process killed (as an out-of-memory kill does) with a call under way: the
  call is answered in words, the page comes back and hears its events, and the end is orderly.
- Windows sized by another program of the display far past any screen: they are set back within
  the largest size, the engine's memory stays bounded, and what is saved is within it.
- The display frozen after a torn-out window moved, then the program asked to end: it ends
  orderly past its wait for the window, with the move saved.
- The display killed after a torn-out window moved: the window state is saved, a line says why
  and the status is the display's loss."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

from headless_harness import Home, WAIT
import process_end  # noqa: E402 (found through the harness's path)
import sanitized_run  # noqa: E402 (found through the harness's path)
import virtual_display  # noqa: E402 (found through the harness's path)
from window_test import WindowedApp, remove_home
import x_client

HOSTILE = os.environ.get("HOSTILE_X_CLIENT", "hostile_x_client")
MIB = 1 << 20
# The bounds of core/session_offers.h this test meets.
TEXT_BOUND = 16 * MIB
DRAG_BOUND = 16 * MIB
# The most the program's user-interface process may grow by while it takes in a transfer: the
# bound, the toolkit's copies of it and the page's.
MOST_GROWTH = sanitized_run.memory_bound(8 * TEXT_BOUND)
DISPLAY_LOST_STATUS = 3
SCREEN = (1600, 1000)  # the virtual display's
LARGEST_SIDE = 8192  # kMaxWindowSide
WINDOW_END_LIMIT = 10  # how long an end waits for a window the display holds (app/main.cpp)
SILENT_CLIPBOARD = "the program that holds the clipboard did not answer in time"
PAGE_ENDED = "the window's page ended before the call was answered"


def status_bytes(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s for %d" % (key, pid))


class Hostile:
    """One run of the misbehaving client; it ends by itself when its time is over."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([HOSTILE, *map(str, args)], stdout=subprocess.PIPE,
                                     text=True)
        ready = self.proc.stdout.readline().strip()
        if ready != "ready":
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the hostile client did not take its selection")

    def sent(self):
        """The bytes it handed over, once its time has ended."""
        out, _ = self.proc.communicate(timeout=WAIT + 60)
        process_end.expect_end(self.proc, "hostile_x_client", 0, WAIT)
        return int(out.split()[1])


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def web_processes(root):
    """The engine's page processes started beneath `root`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # The program's own name: the sandbox's launcher names it among its arguments.
            with open("/proc/%s/comm" % entry, "rb") as f:
                if not f.read().startswith(b"WebKitWebProces"):
                    continue
            pid = int(entry)
            while pid > 1 and pid != root:
                pid = parent_of(pid)
        except OSError:
            continue
        if pid == root:
            found.append(int(entry))
    return found


def page_of(script, **more):
    query = {"script": json.dumps(script)}
    query.update({k: (json.dumps(v) if isinstance(v, list) else str(v)) for k, v in more.items()})
    return "index.html?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote)


def after(app, first):
    """The answers that came after the one that is `first`'s, in order."""
    answers = [l for l in app.seen if "id" in l and l.get("ok", "") is not None]
    at = next(i for i, a in enumerate(answers) if a.get("ok") == first)
    return answers[at + 1:]


def received(app):
    return [l for l in app.seen if l.get("event") == "page:received"]


def drained(app):
    """Every line the program wrote, once it has ended."""
    while True:
        line = app.lines.get(timeout=WAIT)
        if line is None:
            return app.seen
        app.seen.append(line)


def settled(measure, steady=1.0, within=4 * MIB):
    """`measure`'s value once it has stayed within `within` for `steady` seconds, waited for
    (bounded): what a process holds at rest, not while it is still taking up its work."""
    deadline = time.monotonic() + WAIT
    last = measure()
    while time.monotonic() < deadline:
        time.sleep(steady)
        now = measure()
        if abs(now - last) <= within:
            return now
        last = now
    raise AssertionError("the value did not settle within %s s (last %d)" % (WAIT, last))


def restore_variable(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


def moved_to(app, x, y):
    """Waits until the application holds the window's place the display moved it to."""
    app.wait(lambda l: l.get("configured") is not None and (l.get("x"), l.get("y")) == (x, y))


class Session(unittest.TestCase):
    def setUp(self):
        # A display of the test's own, which it may stop or kill.
        self.display = virtual_display.VirtualDisplay(screen="%dx%dx24" % SCREEN)
        self.addCleanup(self.display.close)
        for name, value in self.display.env().items():
            self.addCleanup(restore_variable, name, os.environ.get(name))
            os.environ[name] = value
        self.home = Home()
        self.addCleanup(remove_home, self.home)

    def start(self, script, home=None, ends_itself=False, own_session=False, **more):
        app = WindowedApp(home or self.home, {"KORVEL_SHELL_PAGE": page_of(script, **more)},
                          own_session=own_session)
        if ends_itself:  # its end is the test's to check; a run left over is still ended
            self.addCleanup(lambda: app.proc.poll() is None and app.proc.kill())
        else:
            self.addCleanup(app.close)
        return app

    def main_window(self):
        display = x_client.Display()
        self.addCleanup(display.close)
        return display.wait_for_title("Korvel", WAIT)


class AHostileClipboard(Session):
    READS = [("plugin:clipboard|has_text", True), ("plugin:clipboard|has_files", True),
             ("plugin:clipboard|has_image", True)]

    def test_an_endless_or_huge_clipboard_is_read_within_its_bound_and_answered_in_words(self):
        for amount in ("endless", 200 * MIB):
            with self.subTest(amount=amount):
                home = Home()
                self.addCleanup(remove_home, home)
                owner = Hostile("clipboard", amount, 25)
                script = [["get_app_platform", {}]] + [[r, {}] for r, _ in self.READS]
                script += [["plugin:clipboard|read_text", {}], ["plugin:clipboard|read_files", {}],
                           ["plugin:window|title", {}]]
                app = self.start(script, home)
                app.wait(lambda l: l.get("ok") == "windows-x64")
                resting = status_bytes(app.proc.pid, "VmRSS")
                app.wait(lambda l: l.get("ok") == "Korvel", timeout=WAIT + 15)
                answers = after(app, "windows-x64")
                # The checks ask for the targets alone and answer at once.
                self.assertEqual([a.get("ok") for a in answers[:3]], [True, True, True])
                refused = [a.get("err") for a in answers[3:5]]
                for why in refused:
                    self.assertIsNotNone(why)
                    if amount == "endless":
                        # Refused by whichever bound it meets first: its size, or the read's
                        # time where the program takes its parts more slowly (a sanitized run).
                        if why != SILENT_CLIPBOARD:
                            self.assertIn("so it was not read", why)
                    else:  # its size is promised in its first answer
                        self.assertIn("is larger than", why)
                self.assertLess(status_bytes(app.proc.pid, "VmHWM") - resting, MOST_GROWTH)
                app.close()
                # Each target asked for (the four of text, the files') was taken no further than its
                # bound and a part past it.
                self.assertLess(owner.sent(), 5 * (TEXT_BOUND + MIB))


class AClipboardImageOfHugeSize(Session):
    def test_an_image_whose_header_says_it_is_huge_is_refused_before_it_is_decoded(self):
        # 30,000 x 30,000 pixels decoded (3.6 GB) from about a kilobyte of PNG.
        owner = Hostile("picture", 30000, 30000, 10)
        app = self.start([["get_app_platform", {}], ["plugin:clipboard|read_image_binary", {}],
                          ["plugin:window|title", {}]])
        app.wait(lambda l: l.get("ok") == "windows-x64")
        resting = status_bytes(app.proc.pid, "VmRSS")
        app.wait(lambda l: l.get("ok") == "Korvel", timeout=WAIT + 15)
        [read, _] = after(app, "windows-x64")
        self.assertIn("MiB decoded, so it was not read", read.get("err") or "")
        self.assertLess(status_bytes(app.proc.pid, "VmHWM") - resting,
                        sanitized_run.memory_bound(64 * MIB))
        app.close()
        self.assertGreater(owner.sent(), 0)


class AClipboardOfManyNewTargets(Session):
    def test_the_list_is_given_up_and_the_check_answers_in_words(self):
        owner = Hostile("targets", 60000, 10)
        app = self.start([["get_app_platform", {}], ["plugin:clipboard|has_text", {}],
                          ["plugin:window|title", {}]])
        app.wait(lambda l: l.get("ok") == "windows-x64")
        app.wait(lambda l: l.get("ok") == "Korvel", timeout=WAIT + 15)
        checked = after(app, "windows-x64")[0]
        self.assertIn("so it was not read", checked.get("err") or "", checked)
        app.close()
        owner.sent()


class AHoveringEndlessDrag(Session):
    def test_the_window_takes_no_more_than_the_bound_and_goes_on(self):
        app = self.start([["get_app_platform", {}]])
        app.wait(lambda l: l.get("ok") == "windows-x64")
        window = self.main_window()
        time.sleep(sanitized_run.SETTLE)
        resting = status_bytes(app.proc.pid, "VmRSS")
        source = Hostile("hover", window, "endless", 12)
        sent = source.sent()
        self.assertLess(sent, 4 * (DRAG_BOUND + MIB))
        self.assertLess(status_bytes(app.proc.pid, "VmHWM") - resting, MOST_GROWTH)
        self.assertIsNone(app.proc.poll())


OWN_ORIGIN_SCRIPT = "korvel-app://localhost/index.html?script=" + urllib.parse.quote(
    json.dumps([["plugin:window|title", {}]]))
DROPS = ["about:blank", OWN_ORIGIN_SCRIPT, "korvel-app://localhost/other.html",
         "file:///etc/hostname", "http://127.0.0.1:9/", "data:text/html,dropped",
         "blob:korvel-app://localhost/00000000-0000-0000-0000-000000000000",
         "javascript:void(0)"]


class DropsThatWouldNavigate(Session):
    def test_no_drop_replaces_the_front_end_which_still_hears_its_events(self):
        app = self.start([["get_app_platform", {}]])
        app.wait(lambda l: l.get("ok") == "windows-x64")
        window = self.main_window()
        for uri in DROPS:
            with self.subTest(uri=uri):
                Hostile("drop", window, uri, 5).sent()
                # The page shown is still the front end: it hears an event and tells so.
                heard = len(received(app))
                second = subprocess.run([app.proc.args[0], "--shell-open", "session",
                                         self.home.root], env=app.env, timeout=WAIT,
                                        capture_output=True)
                self.assertEqual(second.returncode, 0)
                app.wait(lambda l: len(received(app)) > heard)
        # No dropped page ran a script with the front end's rights, and none was loaded.
        self.assertNotIn("Korvel", [l.get("ok") for l in app.seen])
        versions = [l for l in app.seen if l.get("ok") == "1.15.71"]
        self.assertEqual(len(versions), 1)


class AReloadWithACallUnderWay(Session):
    def test_the_old_pages_late_answer_settles_nothing_of_the_new_page(self):
        display = x_client.Display()
        self.addCleanup(display.close)
        display.hold_clipboard()
        # The old page's call 8 waits 3 s for the silent owner; the new page's call 8 is a dialog
        # nobody answers.
        app = self.start([["plugin:clipboard|read_text", {}]], reload=500,
                         then=[["plugin:dialog|message", {"message": "Wait", "title": "W"}]])
        display.wait_for_title("W", WAIT)
        # The old page's call meets its limit and is answered, to no page.
        app.wait(lambda l: (l.get("unheard") or {}).get("err") == SILENT_CLIPBOARD)
        app.close()
        eighth = [l.get("err") for l in drained(app) if l.get("id") == 8]
        self.assertEqual(eighth, ["the application is closing"])


class AKilledPageProcess(Session):
    def test_the_call_is_answered_in_words_and_the_page_comes_back_and_hears_its_events(self):
        app = self.start([["get_app_platform", {}],
                          ["plugin:dialog|message", {"message": "Wait", "title": "W"}]])
        app.wait(lambda l: l.get("ok") == "windows-x64")
        display = x_client.Display()
        self.addCleanup(display.close)
        display.wait_for_title("W", WAIT)
        pages = web_processes(app.proc.pid)
        self.assertEqual(len(pages), 1, pages)
        os.kill(pages[0], signal.SIGKILL)
        app.wait(lambda l: "id" in l and l.get("err") == PAGE_ENDED)
        # The page is loaded again: it runs its script once more and hears a second start's
        # hand-over.
        app.wait(lambda l: len([s for s in app.seen if s.get("ok") == "windows-x64"]) == 2)
        second = subprocess.run([app.proc.args[0], "--shell-open", "session", self.home.root],
                                env=app.env, timeout=WAIT, capture_output=True)
        self.assertEqual(second.returncode, 0)
        app.wait(lambda l: l.get("event") == "page:received")
        app.close()
        self.assertIn("page process ended", self.home.log_text())


class TheDisplaysLoss(Session):
    def test_the_window_state_is_saved_a_line_says_why_and_the_status_says_so(self):
        app = self.start([["open_detached_window", {"request": {
            "kind": "layout", "resourceId": "lost", "title": "Lost"}}], ["get_app_platform", {}]],
            ends_itself=True)
        app.wait(lambda l: l.get("ok") == "windows-x64")
        display = x_client.Display()
        display.move(display.wait_for_title("Lost - Korvel", WAIT), 333, 222)
        display.close()
        moved_to(app, 333, 222)
        place = os.path.join(self.home.env["XDG_RUNTIME_DIR"], "korvel-engine.%d" % app.proc.pid)
        instances = os.path.join(place, ".flatpak")
        this_run = "webkit-%d-" % app.proc.pid
        self.assertTrue([n for n in os.listdir(instances) if n.startswith(this_run)],
                        "the engine's sandbox made no folder of this run's")
        since = time.monotonic()
        self.display.kill()
        process_end.expect_end(app.proc, "korvel_app (its display gone)", DISPLAY_LOST_STATUS,
                               since + 10 - time.monotonic())
        self.assertTrue(any("the display went away" in line for line in app.said), app.said)
        # What the engine's sandbox left goes at this end too, with the engine's folder.
        self.assertFalse(os.path.lexists(place))
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([(e["context"]["resourceId"], e["bounds"]["x"], e["bounds"]["y"])
                          for e in saved], [("lost", 333, 222)])


class WindowsSizedFarPastTheScreen(Session):
    def test_they_are_set_back_the_engine_stays_bounded_and_the_saved_size_is_within(self):
        app = self.start([["open_detached_window", {"request": {
            "kind": "layout", "resourceId": "huge", "title": "Huge"}}], ["get_app_platform", {}]])
        app.wait(lambda l: l.get("ok") == "windows-x64")
        display = x_client.Display()
        self.addCleanup(display.close)
        windows = [display.wait_for_title(t, WAIT) for t in ("Korvel", "Huge - Korvel")]

        def held():
            return sum(status_bytes(p, "VmRSS") for p in web_processes(app.proc.pid))

        # Both pages loaded, and the engine done with what it takes to show them.
        app.wait(lambda l: len({s["loaded"] for s in app.seen if "loaded" in s}) == 2)
        resting = settled(held)
        for window in windows:
            display.resize(window, 32767, 32767)
        peak = 0
        for _ in range(30):  # the engine draws the windows at their new size meanwhile
            time.sleep(0.2)
            peak = max(peak, held())
        self.assertLess(peak - resting, MOST_GROWTH)
        app.close()
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(len(saved), 1)
        self.assertLessEqual(saved[0]["bounds"]["width"], min(SCREEN[0], LARGEST_SIDE))
        self.assertLessEqual(saved[0]["bounds"]["height"], min(SCREEN[1], LARGEST_SIDE))


class AFrozenDisplay(Session):
    def test_the_end_past_the_windows_wait_saves_the_bounds_the_window_was_moved_to(self):
        app = self.start([["open_detached_window", {"request": {
            "kind": "layout", "resourceId": "frozen", "title": "Frozen"}}],
            ["get_app_platform", {}]], ends_itself=True)
        app.wait(lambda l: l.get("ok") == "windows-x64")
        display = x_client.Display()
        display.move(display.wait_for_title("Frozen - Korvel", WAIT), 333, 222)
        display.close()
        moved_to(app, 333, 222)
        self.display.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.display.proc.send_signal(signal.SIGCONT))
        # A second start's hand-over has the window's thread ask the frozen display.
        second = subprocess.Popen([app.proc.args[0], "--shell-open", "session", self.home.root],
                                  env=app.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: second.poll() is None and second.kill())
        # The second start ends by itself once the hand-over reached the window's thread: told
        # that the running one took it, or not, past its wait for the answer.
        self.assertIn(second.wait(timeout=WAIT), (0, 1))
        since = time.monotonic()
        app.proc.send_signal(signal.SIGTERM)
        # It ends as the display's loss does.
        process_end.expect_end(app.proc, "korvel_app (its display frozen)", 3,
                               since + WINDOW_END_LIMIT + WAIT - time.monotonic())
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([(e["context"]["resourceId"], e["bounds"]["x"], e["bounds"]["y"])
                          for e in saved], [("frozen", 333, 222)])


# Holds an exclusive flock on the file named by its argument until its input ends.
LOCK_HOLDER = """
import fcntl, sys
with open(sys.argv[1], "a") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    print("held", flush=True)
    sys.stdin.read()
"""


def layout(resource):
    return ["open_detached_window", {"request": {"kind": "layout", "resourceId": resource,
                                                 "title": resource}}]


class ASleepDuringASave(Session):
    """The program stopped (as a laptop sleeps) while a save waits for another program's lock:
    the next save is paced by the work the last one did, not by the sleep."""

    def saved(self):
        try:
            with open(os.path.join(self.home.store, "torn-out-windows.json"),
                      encoding="utf-8") as f:
                return sorted(e["context"]["resourceId"] for e in json.load(f))
        except (OSError, ValueError):
            return None

    def test_the_first_save_after_the_wake_comes_within_the_usual_delay(self):
        # Stopped below: in a session of its own.
        app = self.start([layout("one"), layout("two"), ["get_app_platform", {}]],
                         own_session=True)
        app.wait(lambda l: l.get("ok") == "windows-x64")
        display = x_client.Display()
        self.addCleanup(display.close)
        one, two = (display.wait_for_title(t + " - Korvel", WAIT) for t in ("one", "two"))
        holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER,
                                   os.path.join(self.home.store, "settings.lock")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        self.assertEqual(holder.stdout.readline().strip(), "held")
        display.ask_to_close(one)
        time.sleep(0.5)  # the save waits for the lock
        app.proc.send_signal(signal.SIGSTOP)
        time.sleep(8)
        app.proc.send_signal(signal.SIGCONT)
        holder.stdin.close()
        holder.wait(timeout=WAIT)
        time.sleep(0.5)
        display.ask_to_close(two)
        deadline = time.monotonic() + 4
        while self.saved() != [] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.saved(), [])


if __name__ == "__main__":
    unittest.main()
