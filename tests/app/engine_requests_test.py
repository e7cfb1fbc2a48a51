"""The web engine's requests of the user and the machine, each driven from a page of another
origin (a test build's page, served on loopback) in a real window on a virtual display, read
against the shell's table of them (app/shell/gtk/engine_table.h): the shell's answer to each, no
navigation away by a redirect of any kind, no inspector however the environment asks for one, no
store of the engine on disk, and the program's orderly end with each request open."""

import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import tempfile
import threading
import time
import unittest
import urllib.parse

from headless_harness import Home, WAIT
from session_bus import SessionBus
import process_end
from window_test import WindowedApp, remove_home
import x_client

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "shell", "gtk",
                     "engine_table.h")
SIGNAL_ROW = re.compile(r'^\{"(\w+)", "([\w-]+)", (true|false), "([^"]*)", "([^"]*)"\},$', re.M)
# What the end says when the window's loop held it and the orderly end was skipped.
HELD_END = "the window's loop held it"


def table_rows():
    with open(TABLE, encoding="utf-8") as f:
        return [dict(owner=o, name=n, connected=c == "true", answer=a, driver=d)
                for o, n, c, a, d in SIGNAL_ROW.findall(f.read())]


REPORT = """
function report(what, value) {
  return fetch("/report?" + new URLSearchParams({what: what, value: String(value)}));
}
"""

# Each request a page can make without a gesture, in order, each reported to the server.
REQUESTS_PAGE = """<!doctype html><html><head><title>Requests</title></head><body>
<input id="file" type="file" style="position:absolute;left:0;top:0;width:300px;height:60px">
<input id="colour" type="color" style="position:absolute;left:0;top:80px;width:300px;height:60px">
<textarea id="text" style="position:absolute;left:0;top:160px;width:300px;height:100px">some
text</textarea>
<select id="options" style="position:absolute;left:0;top:280px;width:300px;height:60px">
<option>one</option><option>two</option></select>
<script>
%s
function settle(promise) {
  return promise.then(function (v) { return "granted " + v; },
                      function (e) { return "refused " + e.name; });
}
async function run() {
  await report("geolocation", await new Promise(function (done) {
    navigator.geolocation.getCurrentPosition(function () { done("granted"); },
                                             function (e) { done("refused " + e.code); });
  }));
  await report("notification-permission", await Notification.requestPermission());
  await report("notification", await new Promise(function (done) {
    var shown = new Notification("a page's title", {body: "a page's body"});
    shown.onshow = function () { done("shown"); };
    shown.onerror = function () { done("refused"); };
  }));
  await report("query", (await navigator.permissions.query({name: "geolocation"})).state);
  await report("clipboard", await settle(navigator.clipboard.readText()));
  await report("fullscreen", document.documentElement.requestFullscreen
      ? await settle(document.documentElement.requestFullscreen()) : "refused absent");
  await report("pointer-lock", await settle(Promise.resolve().then(function () {
    return document.body.requestPointerLock();
  })));
  await report("media", navigator.mediaDevices && navigator.mediaDevices.getUserMedia
      ? await settle(navigator.mediaDevices.getUserMedia({audio: true})) : "refused absent");
  alert("an alert");
  await report("confirm", confirm("a question"));
  await report("prompt", prompt("a prompt", "its default"));
  window.print();
  await report("print", "returned");
  await report("open", window.open("/opened.html") === null ? "refused" : "opened");
  await report("authenticate", await Promise.race([
      fetch("/secret").then(function (r) { return r.status; },
                            function (e) { return "refused " + e.name; }),
      new Promise(function (done) { setTimeout(function () { done("no answer"); }, 3000); })]));
  await report("done", "yes");
  window.close();
}
run();
</script></body></html>""" % REPORT

# A page that goes on to /away by each kind of navigation, the server answering every way there
# with a redirect to another origin.
NAVIGATIONS = {
    "reload": "location.reload();",
    "push-state-reload": "history.pushState({}, '', '/start.html?pushed'); location.reload();",
    "link": "location.href = '/redirect';",
    "form-post": ("var f = document.createElement('form'); f.method = 'post'; "
                  "f.action = '/redirect'; document.body.appendChild(f); f.submit();"),
    "meta-refresh": ("var m = document.createElement('meta'); m.httpEquiv = 'refresh'; "
                     "m.content = '0;url=/redirect'; document.head.appendChild(m);"),
    "frame": ("var i = document.createElement('iframe'); i.src = '/redirect'; "
              "document.body.appendChild(i);"),
    "first-load": "",
}

STORING_PAGE = """<!doctype html><html><head><title>Stores</title></head><body><script>
%s
function within(promise) {
  return Promise.race([promise, new Promise(function (done) { setTimeout(done, 3000); })]);
}
async function run() {
  try { localStorage.setItem("kept", "a page's secret"); } catch (e) {}
  try {
    await within(new Promise(function (done) {
      var open = indexedDB.open("a-page", 1);
      open.onupgradeneeded = function () { open.result.createObjectStore("things"); };
      open.onsuccess = function () {
        var t = open.result.transaction("things", "readwrite");
        t.objectStore("things").put("a page's secret", "key");
        t.oncomplete = done;
        t.onerror = done;
      };
      open.onerror = done;
    }));
  } catch (e) {}
  try {
    var cache = await within(caches.open("a-page"));
    if (cache) await within(cache.put("/cached", new Response("a page's secret")));
  } catch (e) {}
  await report("stored", "yes");
}
run();
</script></body></html>""" % REPORT

# The names the engine gives its stores on disk.
ENGINE_STORES = {"localstorage", "databases", "indexeddb", "CacheStorage", "WebKitCache",
                 "serviceworkers", "hsts-storage.sqlite", "deviceidhashsalts", "mediakeys",
                 "storage", "cookies.sqlite", "korvel_app"}


# Pages that ask the page's process for what it may not take of the machine by itself.
PROCESS_PAGES = {
    # Sound, with no act of the user's: a voice, an oscillator and a preloaded media element.
    "/sound.html": """<!doctype html><html><body><audio src="/none.wav" preload="auto"></audio>
<script>
%s
async function run() {
  try {
    speechSynthesis.speak(new SpeechSynthesisUtterance("said with no act of the user's"));
  } catch (e) {}
  try {
    var ctx = new AudioContext(); var o = ctx.createOscillator();
    o.connect(ctx.destination); o.start();
  } catch (e) {}
  await report("asked", "yes");
}
run();
</script></body></html>""" % REPORT,
    # Memory: 256 MiB more, touched, at each step, each reported; 3 GiB in all.
    "/memory.html": """<!doctype html><html><body><script>
%s
var kept = [];
async function run() {
  for (var n = 1; n <= 12; n++) {
    var block = new Uint8Array(256 * 1024 * 1024);
    for (var i = 0; i < block.length; i += 4096) block[i] = 1;
    kept.push(block);
    await report("held", n * 256);
    await new Promise(function (done) { setTimeout(done, 300); });
  }
  await report("all-held", "yes");
}
run();
</script></body></html>""" % REPORT,
    # A page that loops for ever once it has said so.
    "/busy.html": """<!doctype html><html><body><script>
%s
report("looping", "yes").then(function () { setTimeout(function () { for (;;) {} }, 100); });
</script></body></html>""" % REPORT,
}


class PageServer:
    """The pages of another origin on loopback, and what the pages reported and asked for."""

    def __init__(self, navigation=None):
        self.reports = []
        self.paths = []
        self.seen = threading.Condition()
        self.navigation = navigation
        self.loads = 0
        self.redirected = False
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                self.do_GET()

            def do_GET(self):
                server.answer(self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def answer(self, request):
        url = urllib.parse.urlsplit(request.path)
        with self.seen:
            self.paths.append(url.path)
            self.seen.notify_all()
        if url.path == "/report":
            query = dict(urllib.parse.parse_qsl(url.query))
            with self.seen:
                self.reports.append((query.get("what"), query.get("value")))
                self.seen.notify_all()
            return self.send(request, 200, "")
        if url.path == "/requests.html":
            return self.send(request, 200, REQUESTS_PAGE)
        if url.path == "/stores.html":
            return self.send(request, 200, STORING_PAGE)
        if url.path in PROCESS_PAGES:
            return self.send(request, 200, PROCESS_PAGES[url.path])
        if url.path == "/secret":
            request.send_response(401)
            request.send_header("WWW-Authenticate", 'Basic realm="a page"')
            request.send_header("Content-Length", "0")
            request.end_headers()
            return None
        if url.path == "/start.html":
            self.loads += 1
            if self.navigation == "first-load" or (self.loads > 1 and "reload" in self.navigation):
                return self.redirect(request)
            script = NAVIGATIONS[self.navigation]
            return self.send(request, 200, "<!doctype html><body><script>%s\n"
                             "setTimeout(function () { %s }, 200);</script></body>"
                             % (REPORT, "report('loaded', 'yes').then(function () { %s });"
                                % script))
        if url.path == "/redirect":
            return self.redirect(request)
        return self.send(request, 404, "")

    def redirect(self, request):
        # Another origin: the same server under another name of the loopback address.
        with self.seen:
            self.redirected = True
            self.seen.notify_all()
        request.send_response(302)
        request.send_header("Location", self.origin.replace("127.0.0.1", "localhost") + "/away")
        request.send_header("Content-Length", "0")
        request.end_headers()

    @staticmethod
    def send(request, status, body):
        data = body.encode()
        request.send_response(status)
        request.send_header("Content-Type", "text/html; charset=utf-8")
        request.send_header("Content-Length", str(len(data)))
        request.end_headers()
        request.wfile.write(data)

    def wait_report(self, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self.seen:
            while True:
                for name, value in self.reports:
                    if name == what:
                        return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the page reported no %r within %s s: %r"
                                         % (what, timeout, self.reports))
                self.seen.wait(left)

    def answers(self):
        with self.seen:
            return dict(self.reports)


def engine_lines(app, signal):
    return [l for l in app.seen if l.get("engine") == signal]


def wait_engine(app, signal, answer=None, asked=None):
    return app.wait(lambda l: l.get("engine") == signal
                    and (answer is None or l.get("answer") == answer)
                    and (asked is None or asked in l.get("asked", "")))


def expect_orderly_end(test, app):
    """The program's end, begun by the caller, is over within the bound with status 0 and none of
    its steps left."""
    process_end.expect_end(app.proc, "korvel_app (window)", 0, WAIT)
    test.assertFalse([l for l in app.said if HELD_END in l], app.said[-10:])


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class EngineRequests(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(remove_home, self.home)
        self.server = PageServer()
        self.addCleanup(self.server.close)
        self.display = x_client.Display()
        self.addCleanup(self.display.close)

    def start(self, page, env=None):
        app = WindowedApp(self.home, dict(env or {}, KORVEL_SHELL_PAGE=self.server.origin + page))
        self.addCleanup(app.close)
        return app

    def test_each_request_gets_the_shells_answer(self):
        app = self.start("/requests.html")
        self.server.wait_report("done", 2 * WAIT)
        reported = self.server.answers()
        expected = {
            "geolocation": "refused 1",
            "notification-permission": "denied",
            "notification": "refused",
            "query": "denied",
            "confirm": "false",
            "prompt": "null",
            "print": "returned",
            "open": "refused",
            "authenticate": "refused TypeError",
        }
        for what, value in expected.items():
            with self.subTest(what):
                self.assertEqual(reported.get(what), value, reported)
        # What no page is given, however the engine refuses it.
        for what in ("clipboard", "fullscreen", "pointer-lock", "media"):
            with self.subTest(what):
                self.assertTrue(reported.get(what, "").startswith("refused"), reported)
        # The shell answered each itself.
        for signal, answer, asked in (
                ("permission-request", "refused", "Geolocation"),
                ("query-permission-state", "denied", "geolocation"),
                ("script-dialog", "answered unshown", "alert"),
                ("script-dialog", "answered unshown", "confirm"),
                ("script-dialog", "answered unshown", "prompt"),
                ("print", "refused", None),
                ("close", "nothing", None),
                ("authenticate", "cancelled", None),
                ("initialize-notification-permissions", "none allowed", None)):
            with self.subTest(signal=signal, asked=asked):
                wait_engine(app, signal, answer, asked)
        self.assertFalse(engine_lines(app, "show-notification"))
        self.assertNotIn("/opened.html", self.server.paths)
        # The requests that take the user's gesture: a click on each input, a right click on the
        # text (its menu keeps its editing entries alone, and is left open for the end).
        window = self.display.wait_for_title("Korvel", WAIT)
        for (x, y, button), signal, answer in (((150, 30, 1), "run-file-chooser", "cancelled"),
                                              ((150, 110, 1), "run-color-chooser", "cancelled"),
                                              ((150, 200, 3), "context-menu", "shown")):
            with self.subTest(signal):
                self.display.click(window, x, y, button)
                wait_engine(app, signal, answer)
        # The end with the menu open, under whose grab the toolkit drops a close: the window's
        # close (a window manager's), in order.
        self.display.ask_to_close(window)
        expect_orderly_end(self, app)

    def test_the_end_is_orderly_with_each_request_open(self):
        """SIGTERM once the page's print, dialogs, file chooser and context menu were asked for."""
        app = self.start("/requests.html")
        self.server.wait_report("done")
        window = self.display.wait_for_title("Korvel", WAIT)
        self.display.click(window, 150, 30, 1)
        wait_engine(app, "run-file-chooser")
        self.display.click(window, 150, 200, 3)
        wait_engine(app, "context-menu")
        app.proc.terminate()
        expect_orderly_end(self, app)

    def test_the_window_closes_with_a_pages_menu_open(self):
        """A page's list of options holds the toolkit's grab while it is open, under which the
        toolkit drops the window manager's close."""
        app = self.start("/requests.html")
        self.server.wait_report("done")
        window = self.display.wait_for_title("Korvel", WAIT)
        self.display.click(window, 150, 310, 1)
        self.assertEqual(wait_engine(app, "show-option-menu", "shown")["asked"], "2 options")
        self.display.ask_to_close(window)
        expect_orderly_end(self, app)

    def test_every_connected_signal_of_the_table_names_its_driver(self):
        rows = table_rows()
        self.assertTrue(rows)
        for row in rows:
            with self.subTest(row["name"]):
                self.assertTrue(row["driver"].startswith(("tests/", "none: ")), row)
                if row["driver"].startswith("tests/"):
                    path = row["driver"].split(":")[0]
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(TABLE), "..", "..",
                                                                "..", path)), row)


def take_lines(app):
    """The app, with the lines it wrote so far taken into what it has seen, without a wait."""
    while True:
        try:
            line = app.lines.get_nowait()
        except queue.Empty:
            return app
        if line is None:
            app.lines.put(None)  # its end, for a later wait to meet
            return app
        app.seen.append(line)


def wait_for(done, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError("not done within %s s" % timeout)
        time.sleep(0.05)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class Redirects(unittest.TestCase):
    def test_a_redirect_away_is_refused_whatever_the_navigations_type(self):
        """The server's redirect is sent (or the navigation to it is refused before it asks), and
        the other origin is never asked for."""
        for navigation in NAVIGATIONS:
            with self.subTest(navigation):
                home = Home()
                self.addCleanup(remove_home, home)
                server = PageServer(navigation)
                self.addCleanup(server.close)
                app = WindowedApp(home, {"KORVEL_SHELL_PAGE": server.origin + "/start.html"})
                try:
                    wait_for(lambda: server.redirected or engine_lines(take_lines(app),
                                                                         "decide-policy"))
                    # A moment for a navigation that was let through to reach the other origin.
                    deadline = time.monotonic() + 2
                    while time.monotonic() < deadline and "/away" not in server.paths:
                        time.sleep(0.05)
                    self.assertNotIn("/away", server.paths, navigation)
                    refused = wait_engine(app, "decide-policy", "refused")
                    if navigation in ("reload", "first-load"):
                        self.assertIn("redirect", refused["asked"])
                finally:
                    app.proc.terminate()
                    expect_orderly_end(self, app)


def port_is_open(port):
    with socket.socket() as probe:
        probe.settimeout(2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class TheInspector(unittest.TestCase):
    def run_with_inspector(self, keep):
        home = Home()
        self.addCleanup(remove_home, home)
        server = PageServer()
        self.addCleanup(server.close)
        http_port, socket_port = free_port(), free_port()
        env = {"KORVEL_SHELL_PAGE": server.origin + "/stores.html",
               "WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % http_port,
               "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % socket_port,
               "JSC_useDollarVM": "1"}
        if keep:
            env["KORVEL_SHELL_KEEP_ENGINE_ENVIRONMENT"] = "1"
        app = WindowedApp(home, env)
        try:
            server.wait_report("stored")
            return {port: port_is_open(port) for port in (http_port, socket_port)}
        finally:
            app.proc.terminate()
            expect_orderly_end(self, app)

    def test_no_variable_opens_the_inspector(self):
        self.assertEqual(set(self.run_with_inspector(keep=False).values()), {False})

    def test_the_test_builds_switch_keeps_them_and_the_port_opens(self):
        """What the removal stops: with the variables kept, the engine opens its inspector."""
        self.assertIn(True, self.run_with_inspector(keep=True).values())


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class TheEnginesStores(unittest.TestCase):
    def test_a_pages_stores_leave_nothing_on_disk(self):
        home = Home()
        self.addCleanup(remove_home, home)
        server = PageServer()
        self.addCleanup(server.close)
        app = WindowedApp(home, {"KORVEL_SHELL_PAGE": server.origin + "/stores.html"})
        try:
            self.assertEqual(server.wait_report("stored"), "yes")
        finally:
            app.proc.terminate()
            expect_orderly_end(self, app)
        found = [os.path.join(folder, name) for folder, folders, files in os.walk(home.root)
                 for name in folders + files if name in ENGINE_STORES]
        self.assertEqual(found, [])


class Listener:
    """A Unix socket that takes every connection and never answers, counting them."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.taken = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._take, daemon=True)
        self.thread.start()

    def _take(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            self.taken.append(conn)

    def close(self):
        self.stopped.set()
        self.thread.join(5)
        for conn in self.taken:
            conn.close()
        self.sock.close()


def descendants(pid):
    """Every process below `pid`, read from the kernel's lists of children."""
    found, todo = [], [pid]
    while todo:
        at = todo.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % at)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (at, task)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found.extend(children)
            todo.extend(children)
    return found


def program_name(pid):
    """The name the system keeps for `pid` (at most 15 bytes), or None once it has gone."""
    try:
        with open("/proc/%d/comm" % pid, "rb") as f:
            return f.read().rstrip(b"\n")
    except OSError:
        return None


def running(pid):
    """Whether `pid` runs still (a zombie has ended; this machine's first process may be slow to
    collect the ones it inherits)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def naming(place):
    """The running processes whose command line names `place` or a path beneath it."""
    found, wanted = [], os.fsencode(place)
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if wanted in f.read() and running(int(entry)):
                    found.append(int(entry))
        except OSError:
            continue
    return found


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class WhatThePagesProcessReaches(unittest.TestCase):
    """What the engine's processes would take of the machine by themselves: each held by the
    shell, and the program's end orderly with all of its engine's processes ended."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(remove_home, self.home)
        self.server = PageServer()
        self.addCleanup(self.server.close)

    def start(self, page, env=None):
        app = WindowedApp(self.home, dict(env or {}, KORVEL_SHELL_PAGE=self.server.origin + page))
        self.addCleanup(app.close)
        return app

    def listener(self, *names):
        listening = Listener(os.path.join(self.home.env["XDG_RUNTIME_DIR"], *names))
        self.addCleanup(listening.close)
        return listening

    def end_with_the_engine(self, app):
        """SIGTERM ends the program in order, and every process its engine started with it."""
        engine = descendants(app.proc.pid)
        self.assertTrue(engine, "the engine started no process")
        app.proc.terminate()
        expect_orderly_end(self, app)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and [p for p in engine if running(p)]:
            time.sleep(0.05)
        left = [p for p in engine if running(p)]
        for pid in left:  # not to outlive the test
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "the engine's processes left running after the end")

    def test_a_system_bus_that_never_answers_holds_neither_the_page_nor_the_end(self):
        bus = self.listener("system-bus")
        app = self.start("/busy.html",
                         {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + bus.sock.getsockname()})
        self.assertEqual(self.server.wait_report("looping"), "yes")
        self.assertTrue(bus.taken, "the program never asked the system bus")
        self.end_with_the_engine(app)

    def test_an_engine_process_that_is_stopped_ends_with_the_program(self):
        """A stopped process takes no end the engine asks of it as its windows close: the
        program's end ends it. The sandbox's bus proxy runs only where the sandbox is given a
        session bus."""
        for name, always in ((b"WebKitNetworkPr", True), (b"WebKitWebProces", True),
                             (b"xdg-dbus-proxy", False)):
            with self.subTest(stopped=name.decode()):
                # A server of each start's own: the report waited for is this start's page's.
                server = PageServer()
                self.addCleanup(server.close)
                app = WindowedApp(self.home, {"KORVEL_SHELL_PAGE": server.origin + "/busy.html"},
                                  own_session=True)
                self.addCleanup(app.close)
                server.wait_report("looping")
                stopped = [p for p in descendants(app.proc.pid) if program_name(p) == name]
                if not stopped and not always:
                    app.close()
                    continue
                self.assertTrue(stopped, "the engine runs no %s" % name.decode())
                for pid in stopped:
                    os.kill(pid, signal.SIGSTOP)
                self.end_with_the_engine(app)

    def test_a_runtime_folder_removed_under_the_start_ends_it_in_words(self):
        """The runtime folder removed once the run's folder is made there, before the window is
        up: the engine makes its folders by their paths, wherever the name leads now (it made
        them again and they were left, its bus proxy's socket among them, or in a folder another
        account made at the name): the start ends in words with status 1, nothing of the run
        left there and none of the engine's processes running."""
        run = self.home.env["XDG_RUNTIME_DIR"]
        # Not closed as a window that runs is: it ends by itself here.
        app = WindowedApp(self.home, {"KORVEL_SHELL_PAGE": self.server.origin + "/busy.html"})
        self.addCleanup(lambda: app.proc.poll() is None and app.proc.kill())
        mine = os.path.join(run, "korvel-engine.%d" % app.proc.pid)
        deadline = time.monotonic() + WAIT
        while not os.path.isdir(mine) and time.monotonic() < deadline:
            time.sleep(0.001)
        self.assertTrue(os.path.isdir(mine), "the run's folder was never made")
        shutil.rmtree(run)
        engine = []
        while app.proc.poll() is None and time.monotonic() < deadline + WAIT:
            engine = sorted(set(engine) | set(descendants(app.proc.pid)))
            time.sleep(0.01)
        process_end.expect_end(app.proc, "korvel_app (window)", 1, WAIT)
        app.lines.get(timeout=WAIT)  # its last words read
        deadline = time.monotonic() + 5
        while [p for p in engine if running(p)] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([p for p in engine if running(p)], [])
        self.assertIn("korvel_app: the runtime folder %s was removed or replaced while the window "
                      "started; the web engine keeps its sockets and sandbox folders there, so "
                      "the window is closed (start again once the folder is there, or with "
                      "--headless)" % run, app.said)
        self.assertFalse(os.path.lexists(mine))

    def test_a_runtime_folder_replaced_by_a_link_under_the_start_leaves_nothing_through_it(self):
        """The runtime folder replaced by a link to another folder of this account's at points
        spread over the start (`mv run run.old; ln -s other run`): the engine makes its folders
        by their paths, through the link. A start that sees the swap ends in words with status 1
        (or as its engine failed, 3); one whose window was up already ends in order when asked;
        either way nothing of the run is left in the link's target and none of the engine's
        processes runs on."""
        run = self.home.env["XDG_RUNTIME_DIR"]
        other = run + ".other"
        # With a session bus, which the engine's sandbox reaches through a proxy whose socket it
        # makes in its runtime folder.
        bus = {}
        if shutil.which("dbus-daemon"):
            session = SessionBus()
            self.addCleanup(session.close)
            bus["DBUS_SESSION_BUS_ADDRESS"] = session.address
        # Seconds after the start, and (None) at once when the run's folder is there, which a
        # busy machine may reach past the last of them.
        for delay in (0.04, 0.06, 0.07, 0.08, 0.09, 0.1, 0.12, None):
            with self.subTest(delay=delay):
                for place in (run, run + ".old", other):
                    if os.path.islink(place):
                        os.unlink(place)
                    elif os.path.isdir(place):
                        shutil.rmtree(place)
                os.makedirs(run, mode=0o700)
                os.makedirs(other, mode=0o700)
                server = PageServer()
                self.addCleanup(server.close)
                app = WindowedApp(self.home,
                                  dict(bus, KORVEL_SHELL_PAGE=server.origin + "/busy.html"))
                self.addCleanup(lambda proc=app.proc: proc.poll() is None and proc.kill())
                if delay is None:
                    mine = os.path.join(run, "korvel-engine.%d" % app.proc.pid)
                    deadline = time.monotonic() + WAIT
                    while not os.path.isdir(mine) and time.monotonic() < deadline:
                        time.sleep(0.001)
                else:
                    time.sleep(delay)
                os.rename(run, run + ".old")
                os.symlink(other, run)
                engine = []
                deadline = time.monotonic() + WAIT
                while (app.proc.poll() is None and "looping" not in server.answers() and
                       time.monotonic() < deadline):
                    engine = sorted(set(engine) | set(descendants(app.proc.pid)))
                    time.sleep(0.01)
                if app.proc.poll() is None:
                    engine = sorted(set(engine) | set(descendants(app.proc.pid)))
                    process_end.stop(app.proc, "korvel_app (window)", 0, WAIT)
                else:
                    code = app.proc.wait()
                    self.assertIn(code, (1, 3), process_end.describe(code))
                    app.lines.get(timeout=WAIT)  # its last words read
                    self.assertTrue([line for line in app.said if line.startswith("korvel_app: ")],
                                    app.said[-8:])
                # The bus proxy among them, wherever it was reparented: every process named
                # with a place in the home (its socket's path) is the engine's.
                ended = time.monotonic() + 5
                while time.monotonic() < ended and (
                        [p for p in engine if running(p)] or naming(self.home.root)):
                    time.sleep(0.05)
                left = sorted(set(p for p in engine if running(p)) | set(naming(self.home.root)))
                for pid in left:  # not to outlive the test
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual(left, [], "the engine's processes left running")
                self.assertEqual(sorted(os.listdir(other)), [])
        os.unlink(run)
        shutil.rmtree(other)
        os.rename(run + ".old", run)

    def test_a_page_that_loops_for_ever_ends_with_the_program(self):
        app = self.start("/busy.html")
        self.server.wait_report("looping")
        time.sleep(0.5)  # into its loop
        self.end_with_the_engine(app)

    def test_the_sandboxs_folders_of_this_run_go_at_the_end_and_no_others(self):
        instances = os.path.join(self.home.env["XDG_RUNTIME_DIR"], ".flatpak")
        others = os.path.join(instances, "webkit-1-1")  # another run's, named alike
        os.makedirs(others, mode=0o700)
        with open(os.path.join(others, "bwrapinfo.json"), "w") as f:
            f.write("{}")
        app = self.start("/busy.html")
        self.server.wait_report("looping")
        pid = app.proc.pid
        # This run's go to the engine's folder of the run's own.
        place = os.path.join(self.home.env["XDG_RUNTIME_DIR"], "korvel-engine.%d" % pid)
        self.assertTrue([n for n in os.listdir(os.path.join(place, ".flatpak"))
                         if n.startswith("webkit-%d-" % pid)],
                        "the sandbox made no folder of this run's")
        self.end_with_the_engine(app)
        self.assertEqual(sorted(os.listdir(instances)), ["webkit-1-1"])
        self.assertEqual(os.listdir(others), ["bwrapinfo.json"])
        self.assertFalse(os.path.lexists(place))

    def test_no_page_opens_the_sound_output(self):
        sound = self.listener("pulse", "native")
        app = self.start("/sound.html")
        # A page held by the sound server's silence never reports: its connection shows it.
        wait_for(lambda: sound.taken or "asked" in self.server.answers(), 2 * WAIT)
        time.sleep(2)  # a moment for the sound server's connection to be made
        self.end_with_the_engine(app)
        self.assertEqual(len(sound.taken), 0, "the page's process connected to the sound server")

    def test_a_pages_process_is_ended_past_its_memory_limit(self):
        app = self.start("/memory.html")
        self.assertIn("exceeded its memory limit",
                      self.home.log_with("exceeded its memory limit", 2 * WAIT))
        self.assertNotIn("all-held", self.server.answers())
        self.end_with_the_engine(app)

    def test_the_media_pipelines_variables_reach_no_process(self):
        folder = tempfile.mkdtemp(prefix="korvel-media-log-")
        self.addCleanup(shutil.rmtree, folder, True)
        log = os.path.join(folder, "media.log")
        app = self.start("/sound.html", {"GST_DEBUG": "4", "GST_DEBUG_FILE": log})
        self.server.wait_report("asked")
        time.sleep(1)
        self.end_with_the_engine(app)
        self.assertFalse(os.path.exists(log), "the media pipeline wrote its log")


if __name__ == "__main__":
    unittest.main()
