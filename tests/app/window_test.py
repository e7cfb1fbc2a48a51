"""korvel_app in a real window on a virtual display (run under xvfb-run): the stand-in front end
is served from the asset table, calls the back end through the page's channel, has its inline
script refused by the policy and receives the application's events. KORVEL_SHELL_TRACE=1 shows
what the page saw."""

import json
import os
import queue
import shutil
import tempfile
import time
import urllib.parse
import subprocess
import threading
import unittest

from headless_harness import APP, Home, WAIT
import process_end
import plugin_test
import root_needs
from other_account import OTHER_UID
from other_account_socket import OtherAccountSocket


class WindowedApp:
    def __init__(self, home, extra_env=None, launcher=(), own_session=False):
        """`launcher` runs the program (a command that ends by executing its arguments).
        `own_session`: in a session of its own, for a program a test stops (SIGSTOP), or whose
        engine's processes it stops: a stopped process is the test's to continue only outside its
        process group (stopped_processes.py)."""
        env = dict(home.env)
        env.update(extra_env or {})
        for name in ("DISPLAY", "XAUTHORITY"):
            if name in os.environ:
                env[name] = os.environ[name]
        env["KORVEL_SHELL_TRACE"] = "1"
        # The virtual display has no accessibility bus; the toolkit's bridge, which would look for
        # one, keeps the strings of its failed attempt (tests/sanitize/lsan.supp says which).
        env.setdefault("NO_AT_BRIDGE", "1")
        # A misuse of GLib objects ends the program instead of passing as a warning.
        env["G_DEBUG"] = "fatal-criticals"
        self.env = env
        self.proc = subprocess.Popen([*launcher, APP], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env, start_new_session=own_session)
        self.lines = queue.Queue()
        self.seen = []
        self.said = []  # every line of its standard error, as written
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").strip()
            self.said.append(text)
            if text.startswith("{"):
                try:
                    self.lines.put(json.loads(text))
                except ValueError:
                    pass
        self.lines.put(None)

    def wait(self, predicate, timeout=WAIT):
        for line in self.seen:
            if predicate(line):
                return line
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                raise EOFError("korvel_app ended; its last words: %s" % " | ".join(self.said[-8:]))
            self.seen.append(line)
            if predicate(line):
                return line

    def close(self):
        """A window still open is asked to end with SIGTERM, which closes it in order; one whose
        main window closed has ended by itself. Either way with status 0."""
        process_end.stop(self.proc, "korvel_app (window)", 0, WAIT)


def remove_home(home):
    """The engine's helper processes end a moment after the application and may still write
    their caches into the home; the removal is tried again for a bounded while."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            shutil.rmtree(home.root)
            break
        except FileNotFoundError:
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    home.dir.cleanup()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class Window(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = WindowedApp(self.home)

    def tearDown(self):
        self.app.close()
        remove_home(self.home)

    def test_page_calls_the_back_end_under_the_policy_and_hears_events(self):
        self.app.wait(lambda l: l.get("ok") == "1.15.71")
        violation = self.app.wait(lambda l: l.get("event") == "page:csp-violation")
        self.assertTrue(violation["payload"]["directive"].startswith("script-src"))
        # A second start hands its request to the running one, whose page listens for it.
        second = subprocess.run([APP, "--shell-open", "session", self.home.root], env=self.app.env,
                                timeout=WAIT, capture_output=True)
        self.assertEqual(second.returncode, 0)
        received = self.app.wait(lambda l: l.get("event") == "page:received")
        self.assertEqual(received["payload"],
                         {"event": "korvel:shell-open",
                          "payload": {"action": "session", "path": self.home.root}})
        # The inline script would have asked for the platform; it never ran.
        self.assertFalse(any(l.get("ok") == "windows-x64" for l in self.app.seen))


def scripted_app(home, script, extra_env=None, launcher=()):
    """The application with its page running the script's commands in order."""
    page = "index.html?script=" + urllib.parse.quote(json.dumps(script))
    return WindowedApp(home, dict(extra_env or {}, KORVEL_SHELL_PAGE=page), launcher)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class WindowCommands(unittest.TestCase):
    """The page runs window commands (a test build opens it on its script): a real detached
    window placed at its drop point, the push-to-talk overlay, and the clipboard."""

    LABEL = "detached-terminal-0c804cf294bea00d"

    def setUp(self):
        self.home = Home()
        script = [
            ["open_detached_window", {"request": {"kind": "terminal", "resourceId": "abc",
                                                  "title": " T ",
                                                  "dropPoint": {"x": 500, "y": 300}}}],
            ["open_detached_window", {"request": {"kind": "terminal", "resourceId": "abc",
                                                  "title": "again"}}],
            ["list_detached_windows", {}],
            ["show_push_to_talk_overlay", {}],
            ["hide_push_to_talk_overlay", {}],
            ["focus_detached_window", {"label": self.LABEL, "sessionId": "s"}],
            ["plugin:clipboard|write_text", {"text": "copied text"}],
            ["plugin:clipboard|read_text", {}],
            ["plugin:event|emit", {"event": "korvel:shell-open",
                                   "payload": {"__proto__": {"polluted": True}, "a": 1}}],
            ["plugin:window|title", {}],
            ["plugin:window|is_maximized", {}],
            ["get_app_platform", {}],
        ]
        self.app = scripted_app(self.home, script)

    def tearDown(self):
        self.app.close()
        remove_home(self.home)

    def test_detached_window_and_overlay(self):
        # The script runs in order, so its last answer comes after all the others.
        self.app.wait(lambda l: l.get("ok") == "windows-x64")
        answers = [l for l in self.app.seen if "id" in l]
        self.assertEqual([a for a in answers if "err" in a], [])
        self.assertEqual(len([a for a in answers if a.get("ok") == self.LABEL]), 2)
        listed = [a["ok"] for a in answers if isinstance(a.get("ok"), list)]
        self.assertEqual([[(c["label"], c["title"]) for c in l] for l in listed],
                         [[(self.LABEL, "T")]])
        self.assertIn("copied text", [a.get("ok") for a in answers])
        self.assertIn("Korvel", [a.get("ok") for a in answers])
        # What reaches the page is the JSON as sent: "__proto__" stays a key of the payload.
        received = self.app.wait(lambda l: l.get("event") == "page:received" and
                                 l["payload"]["event"] == "korvel:shell-open")
        self.assertEqual(received["payload"]["payload"], {"__proto__": {"polluted": True}, "a": 1})
        opened = [l for l in self.app.seen if l.get("event") == "korvel:detached-window-opened"]
        self.assertEqual(len(opened), 1)
        show = [l for l in self.app.seen if l.get("event") == "korvel:torn-out-show-session"]
        self.assertEqual((show[0]["to"], show[0]["payload"]),
                         (self.LABEL, {"label": self.LABEL, "sessionId": "s"}))


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class PluginCommands(unittest.TestCase):
    """The page's plugin commands act on the real window, screen and clipboard."""

    def setUp(self):
        self.home = Home()
        self.files = [os.path.join(self.home.root, "a file.txt"), "/tmp/b"]
        script = [
            ["plugin:window|available_monitors", {}],
            ["plugin:window|primary_monitor", {}],
            ["plugin:window|get_all_windows", {}],
            ["plugin:webview|get_all_webviews", {}],
            ["plugin:webview|webview_size", {}],
            ["plugin:window|theme", {}],
            ["plugin:clipboard|write_files", {"files": self.files}],
            ["plugin:clipboard|read_files", {}],
            ["plugin:menu|new", {"kind": "Menu", "options": {"items": [{"text": "One"}]}}],
            ["plugin:menu|popup", {"rid": 2, "kind": "Menu"}],
            ["get_app_platform", {}],
        ]
        self.app = scripted_app(self.home, script)

    def tearDown(self):
        self.app.close()
        remove_home(self.home)

    def test_screen_windows_clipboard_and_menu(self):
        self.app.wait(lambda l: l.get("ok") == "windows-x64")
        answers = [l for l in self.app.seen if "id" in l]
        self.assertEqual([a for a in answers if "err" in a], [])
        ok = [a["ok"] for a in answers]
        monitors = next(v for v in ok if isinstance(v, list) and v and isinstance(v[0], dict) and
                        "scaleFactor" in v[0])
        self.assertEqual(len(monitors), 1)
        self.assertGreater(monitors[0]["size"]["width"], 0)
        # The virtual display names no primary monitor; its one monitor stands for it.
        self.assertEqual(ok.count(monitors[0]), 1)
        self.assertIn(["main"], ok)
        self.assertIn([{"label": "main", "windowLabel": "main"}], ok)
        self.assertIn({"width": 1200, "height": 800}, ok)
        self.assertTrue({"light", "dark"} & {v for v in ok if isinstance(v, str)})
        self.assertIn(self.files, ok)  # through the display's clipboard and back
        self.assertIn([2, "menu-1"], ok)  # the menu's item was made first


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class WindowAnswersAsHeadless(unittest.TestCase):
    """The real window answers the page's window questions as the headless shell does, and a
    call whose arguments nest past the reader's limit is answered, not left pending."""

    def setUp(self):
        self.home = Home()
        deep = {"newState": [[]]}
        for _ in range(300):
            deep = {"newState": [deep["newState"]]}
        script = [["plugin:" + key, {}] for key, _ in plugin_test.MAIN_WINDOW_ANSWERS]
        script += [["update_detached_window_state", deep], ["get_app_platform", {}]]
        self.app = scripted_app(self.home, script)

    def tearDown(self):
        self.app.close()
        remove_home(self.home)

    def test_answers(self):
        self.app.wait(lambda l: l.get("ok") == "windows-x64")
        expected = [value for _, value in plugin_test.MAIN_WINDOW_ANSWERS]
        # The page's own calls (its listeners, the version it shows, its null answers) run
        # beside the script; the script's answers are the others, in the order of their ids.
        def page_own(line):
            ok = line.get("ok")
            return "err" not in line and (ok is None or ok == "1.15.71" or (
                isinstance(ok, int) and not isinstance(ok, bool)))
        answers = sorted((l for l in self.app.seen if "id" in l and not page_own(l)),
                         key=lambda l: l["id"])
        answers = answers[-(len(expected) + 2):]
        self.assertEqual([a.get("ok") for a in answers[:len(expected)]], expected, answers)
        deep = answers[len(expected)]
        self.assertTrue(deep.get("err", "").startswith(
            "invalid args `newState` for command `update_detached_window_state`: "
            "recursion limit exceeded"), deep)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
@root_needs.needs(root_needs.ANOTHER_ACCOUNT)
class AccessibilityBusOfAnotherAccount(unittest.TestCase):
    """An accessibility bus named in AT_SPI_BUS_ADDRESS that another account listens at is
    given to neither the toolkit's bridge nor the engine: the window opens, the listener gets no
    byte, and the log says once why."""

    def setUp(self):
        self.place = tempfile.mkdtemp(prefix="korvel-a11y-")
        os.chmod(self.place, 0o755)
        self.addCleanup(shutil.rmtree, self.place, True)
        self.theirs = os.path.join(self.place, "theirs")
        os.mkdir(self.theirs)
        os.chown(self.theirs, OTHER_UID, OTHER_UID)
        os.chmod(self.theirs, 0o755)

    def test_a_bus_another_account_listens_at_gets_nothing(self):
        cases = [
            # where it listens, why it is not used
            (os.path.join(self.theirs, "bus"),
             "its socket file belongs to another account, uid 65534 (nobody)"),
            ("@korvel-test-a11y-%d" % os.getpid(),
             "it is run by another account, uid 65534 (nobody)"),
        ]
        for name, why in cases:
            with self.subTest(name=name):
                listener = OtherAccountSocket(name)
                self.addCleanup(listener.finish)
                home = Home()
                try:
                    # The toolkit's bridge on, as a desktop with a screen reader has it.
                    # The bridge keeps two strings when it finds no accessibility bus, known to
                    # the leak checker of a sanitized build by their whole stack alone
                    # (tests/sanitize/lsan.supp); a plain build reads no such option.
                    app = WindowedApp(home, {"AT_SPI_BUS_ADDRESS": listener.address,
                                             "NO_AT_BRIDGE": "0",
                                             "ASAN_OPTIONS": "fast_unwind_on_malloc=0"})
                    try:
                        app.wait(lambda l: l.get("ok") == "1.15.71")
                    finally:
                        app.close()
                    log = home.log_text()
                finally:
                    remove_home(home)
                self.assertEqual(listener.finish(), b"")
                self.assertEqual(log.count("no accessibility bus is used"), 1, log)
                self.assertIn("the accessibility bus at %s was not used: %s; the toolkit and the "
                              "web engine are not given it" % (listener.address, why), log)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class ClosingTheMainWindow(unittest.TestCase):
    """Closing the main window ends the application; its torn-out windows go with it and stay
    remembered for the next start."""

    def setUp(self):
        self.home = Home()
        script = [
            ["open_detached_window", {"request": {"kind": "layout", "resourceId": "L",
                                                  "title": "Layout", "state": {"k": 1}}}],
            ["plugin:window|close", {}],
        ]
        self.app = scripted_app(self.home, script)

    def tearDown(self):
        self.app.close()
        remove_home(self.home)

    def test_torn_out_windows_are_remembered(self):
        closed = self.app.wait(lambda l: l.get("event") == "korvel:detached-window-closed")
        self.assertEqual(closed["payload"]["state"], {"k": 1})
        self.assertEqual(self.app.proc.wait(timeout=WAIT), 0)
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([e["context"]["resourceId"] for e in saved], ["L"])


FOREIGN_PAGE = """<!DOCTYPE html><html><body><script>
window.__korvelAnswer = function () {};
const post = (id, cmd, args) => window.webkit.messageHandlers.korvel.postMessage(
    JSON.stringify({id: id, cmd: cmd, args: args}));
post(41, "get_app_version", {});
post(42, "plugin:event|emit", {event: "page:foreign", payload: 1});
</script></body></html>"""


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class ForeignPage(unittest.TestCase):
    """A page of another origin in the window (a test build can open one) is refused every call."""

    def setUp(self):
        self.home = Home()
        page = os.path.join(self.home.root, "foreign.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(FOREIGN_PAGE)
        self.app = WindowedApp(self.home, {"KORVEL_SHELL_PAGE": "file://" + page})

    def tearDown(self):
        self.app.close()
        remove_home(self.home)

    def test_calls_from_another_origin_are_refused(self):
        refused = self.app.wait(lambda l: l.get("id") == 42)
        self.assertEqual(refused, {"id": 42, "err": "Command plugin:event|emit not allowed by ACL"})
        first = self.app.wait(lambda l: l.get("id") == 41)
        self.assertEqual(first, {"id": 41, "err": "Command get_app_version not allowed by ACL"})
        self.assertFalse(any(l.get("event") == "page:foreign" for l in self.app.seen))


if __name__ == "__main__":
    unittest.main()
