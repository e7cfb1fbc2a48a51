"""korvel_app's ends from outside that are no exit line: SIGTERM, SIGINT, SIGHUP and SIGQUIT
(headless, mid-download and under the window on a virtual display), and the other requests to end
(SIGUSR1, SIGUSR2, SIGALRM ..., in the start, after the page, and in the first milliseconds of a
start) run the orderly exit, leaving nothing of the run in the runtime folder, and a front end that
closes the program's output is a front end gone, not a crash. Each ends with status 0 within the bound, and
the exit's own work is done: the torn-out windows saved with their last bounds, a download it cut
leaving no partial file."""

import base64
import ctypes
import json
import os
import select
import signal
import subprocess
import threading
import time
import unittest
import urllib.parse

from fixture_case import FixtureCase
from headless_harness import APP, App, Home, WAIT
from hung_mount import fuse_missing  # noqa: E402 (found through the harness's path)
import process_end  # noqa: E402 (found through the harness's path)
from raw_node import RawNode
from window_test import WindowedApp, remove_home, scripted_app

# Every orderly exit is over within this, counted from the signal or the line that starts it.
EXIT_BOUND = 2.0 + process_end.EXIT_SCAN
MONITOR = "0,0,1920,1080,1"
PROJECT = "22222222-3333-4444-5555-666666666666"
WINDOW = 8388608
NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"


def ends_in_order(proc, since, what):
    """Status 0 and no signal, within the bound from `since`."""
    process_end.expect_end(proc, what, 0, max(0.05, since + EXIT_BOUND - time.monotonic()))


def left_in_runtime_folder(home):
    """What a run left where its sockets and the engine's folders are: nothing, once it ended."""
    return sorted(os.listdir(home.env["XDG_RUNTIME_DIR"]))


def exit_line(app):
    app.send_raw('{"op":"exit"}')


def end_of_input(app):
    app.proc.stdin.close()


def sender(number):
    return lambda app: app.proc.send_signal(number)


class EveryWayToEnd(unittest.TestCase):
    """The torn-out window's bounds of a move and a resize are kept in memory only; every way the
    program ends saves them."""

    SIGNAL = "a signal asked for the end"
    WAYS = [("exit line", exit_line, "the exit line"),
            ("end of input", end_of_input, "the end of input"),
            ("SIGTERM", sender(signal.SIGTERM), SIGNAL), ("SIGINT", sender(signal.SIGINT), SIGNAL),
            ("SIGHUP", sender(signal.SIGHUP), SIGNAL), ("SIGQUIT", sender(signal.SIGQUIT), SIGNAL)]

    def test_each_way_ends_in_order_and_saves_the_torn_out_bounds(self):
        for name, end, cause in self.WAYS:
            with self.subTest(name):
                home = Home()
                app = App(home, {"KORVEL_HEADLESS_MONITORS": MONITOR})
                try:
                    request = {"kind": "node", "resourceId": "n1", "title": "Node", "nodeId": "N"}
                    label = app.call("open_detached_window", {"request": request})["ok"]
                    for event in ({"event": "moved", "x": 100, "y": 120},
                                  {"event": "resized", "w": 900, "h": 650}):
                        app.send_raw(json.dumps({"op": "window_event", "window": label, **event}))
                    # Lines are handled in order: once this is answered, so are the events.
                    self.assertEqual(len(app.call("list_detached_windows")["ok"]), 1)
                    since = time.monotonic()
                    end(app)
                    ends_in_order(app.proc, since, "korvel_app --headless after " + name)
                    self.assertEqual(left_in_runtime_folder(home), [])
                    with open(os.path.join(home.store, "torn-out-windows.json"),
                              encoding="utf-8") as f:
                        saved = json.load(f)
                    self.assertEqual([(e["context"]["label"], e["bounds"]) for e in saved],
                                     [(label, {"x": 100.0, "y": 120.0, "width": 900.0,
                                               "height": 650.0})])
                    log = home.log_text()
                    self.assertIn("headless: the program ends", log)
                    self.assertIn(cause, log)
                finally:
                    app.close()
                    home.cleanup()


def b64(data):
    return base64.b64encode(data).decode()


FIRST_WINDOW = os.urandom(WINDOW)


class ADownloadCutByASignal(FixtureCase):
    """The node sends the first window of a two-window file and never the second."""

    connect_first = True
    fixture = {"fs_read_chunk": {"sequence": [
        [{"type": "fs_chunk", "request_id": None, "node_id": NODE, "data": b64(FIRST_WINDOW),
          "offset": 0, "total_size": 2 * WINDOW, "eof": False}],
        []]}}

    def check(self, number):
        target = os.path.join(self.home.root, "big.bin")
        call_id = self.start("fs_download_to_path", {"srcPath": "/big", "destPath": target})
        self.app.wait_other(lambda l: l.get("event") == "korvel:fs-download-progress"
                            and l["payload"]["received"] == WINDOW)
        partial = [n for n in os.listdir(self.home.root) if n.endswith(".part")]
        self.assertEqual(len(partial), 1, os.listdir(self.home.root))
        self.assertEqual(os.path.getsize(os.path.join(self.home.root, partial[0])), WINDOW)
        since = time.monotonic()
        self.app.proc.send_signal(number)
        ends_in_order(self.app.proc, since, "korvel_app --headless mid-download")
        self.assertEqual(left_in_runtime_folder(self.home), [])
        self.assertIn("err", self.finish(call_id))
        self.assertEqual([n for n in os.listdir(self.home.root)
                          if n.endswith(".part") or n == "big.bin"], [])

    def test_sigterm(self):
        self.check(signal.SIGTERM)

    def test_sigint(self):
        self.check(signal.SIGINT)

    def test_sighup(self):
        self.check(signal.SIGHUP)

    def test_sigquit(self):
        self.check(signal.SIGQUIT)


class ReadingFrontEnd:
    """korvel_app --headless whose output the test reads itself, with no thread of its own on it,
    so that closing it leaves no reader at all."""

    def __init__(self, home, extra_env=None, read_ready=True):
        self.proc = subprocess.Popen([APP, "--headless"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=dict(home.env, **(extra_env or {})))
        self.errors = []
        threading.Thread(target=lambda: self.errors.extend(self.proc.stderr),
                         daemon=True).start()
        self.pending = b""
        self.next_id = 1
        if read_ready:
            self.line()

    def line(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError("no line from korvel_app within %g s" % timeout)
            data = os.read(fd, 65536)
            if not data:
                raise EOFError("korvel_app closed its output")
            self.pending += data
        text, self.pending = self.pending.split(b"\n", 1)
        return json.loads(text)

    def send(self, cmd, args=None):
        call_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": call_id, "cmd": cmd, "args": args or {},
                                          "window": "main", "origin": "local"}).encode() + b"\n")
        self.proc.stdin.flush()
        return call_id

    def call(self, cmd, args=None):
        call_id = self.send(cmd, args)
        while True:
            line = self.line()
            if line.get("id") == call_id:
                return line

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass


def the_next_answer(front):
    """Closes the output, then asks for a local answer that has nowhere to go."""
    front.proc.stdout.close()
    since = time.monotonic()
    front.send("get_profiles")
    return since


def all_streams(front):
    """Closes the output, then the input: the exit's own answers have nowhere to go."""
    front.proc.stdout.close()
    since = time.monotonic()
    front.proc.stdin.close()
    return since


class AClosedOutput(unittest.TestCase):
    def test_the_front_end_gone_ends_in_order(self):
        cases = [("idle, at the next answer", 0, the_next_answer),
                 ("50 git_log waiting, at the next answer", 50, the_next_answer),
                 ("50 git_log waiting, with the input closed too", 50, all_streams)]
        for name, waiting, close in cases:
            with self.subTest(name):
                home = Home()
                node = RawNode("silent")
                front = ReadingFrontEnd(home)
                try:
                    if waiting:
                        connected = front.call("connect", {"addresses": [node.address],
                                                           "token": "T"})
                        self.assertIn("ok", connected, connected)
                        self.assertTrue(node.authenticated.wait(WAIT))
                        for _ in range(waiting):
                            front.send("git_log", {"projectId": PROJECT, "filter": {},
                                                   "skip": 0, "limit": 10})
                        deadline = time.monotonic() + WAIT
                        while (len(node.requests("git_log")) < waiting
                               and time.monotonic() < deadline):
                            time.sleep(0.05)
                        self.assertEqual(len(node.requests("git_log")), waiting)
                    since = close(front)
                    ends_in_order(front.proc, since, "korvel_app --headless (%s)" % name)
                finally:
                    front.end()
                    node.stop()
                    home.cleanup()


def wait_for_caught_signal(proc, number):
    """Until the program catches `number` (it would end by it before that), within WAIT."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        with open("/proc/%d/status" % proc.pid, encoding="ascii") as f:
            caught = [line for line in f if line.startswith("SigCgt:")]
        if caught and int(caught[0].split()[1], 16) & (1 << (number - 1)):
            return
        time.sleep(0.002)
    raise TimeoutError("korvel_app caught no signal %d within %g s" % (number, WAIT))


class AFirstStartEndingAsASecondComes(unittest.TestCase):
    """SIGTERM to a first start at moments of its start and of its run, then at once a second
    start with a link: an instance whose end has begun takes no hand-over, so the second becomes
    the instance and has its link, and the first ends in order."""

    LINK = "korvel://team/join?code=handed-over"

    def test_the_second_start_becomes_the_instance_with_its_link(self):
        # The start and its run at close steps, three times over: the moments of a start this
        # quick at which the end has begun and a hand-over could still be taken are narrow.
        moments = [step * 0.005 for step in range(21)] * 3 + [0.15, 0.3]
        for turn, delay in enumerate(moments):
            with self.subTest(turn=turn, delay=delay):
                home = Home()
                first = ReadingFrontEnd(home, read_ready=False)
                second = None
                try:
                    wait_for_caught_signal(first.proc, signal.SIGTERM)
                    time.sleep(delay)
                    since = time.monotonic()
                    first.proc.send_signal(signal.SIGTERM)
                    # Made in two steps, so that a start that ends before its ready line is
                    # still there to be asked how it ended.
                    second = App.__new__(App)
                    try:
                        second.__init__(home, args=[self.LINK])
                    except EOFError:
                        code = second.proc.wait(WAIT)
                        self.fail("the second start did not become the instance: %s, %r" % (
                            process_end.describe(code), second.proc.stderr.read()))
                    ends_in_order(first.proc, since, "korvel_app --headless (the first start)")
                    answer = second.call("plugin:deep-link|get_current")
                    self.assertEqual(answer.get("ok"), [self.LINK], answer)
                    second.close()
                    self.assertEqual(left_in_runtime_folder(home), [])
                finally:
                    if second:
                        second.close()
                    first.end()
                    home.cleanup()


HUNG_FUSE = os.environ.get("HUNG_FUSE", "hung_fuse")
FUSE_MISSING = fuse_missing(HUNG_FUSE)


@unittest.skipIf(FUSE_MISSING, FUSE_MISSING)
class AFirstStartHeldAsItsEndBegins(unittest.TestCase):
    """The first start held in its set-up, after it began to take later starts and before its
    ready line (the folder its link handler's entry goes to stopped answering, in a mount only it
    sees), is sent SIGTERM; a second start with a link comes while the first is still held. The
    ending instance takes nothing: the second becomes the instance and has its link, and the first
    ends with the orderly status past the end's grace, leaving nothing behind."""

    LINK = "korvel://team/join?code=held"

    def test_the_second_start_becomes_the_instance(self):
        home = Home()
        mount = os.path.join(home.env["XDG_DATA_HOME"], "applications")
        os.makedirs(mount)
        first = subprocess.Popen([HUNG_FUSE, mount, APP, "--headless"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=home.env)
        second = None
        try:
            socket_file = os.path.join(home.env["XDG_RUNTIME_DIR"], home.channel())
            deadline = time.monotonic() + WAIT
            while not os.path.exists(socket_file) and time.monotonic() < deadline:
                time.sleep(0.01)
            # Past its listen, the first is held where it sets up the stores' folder.
            time.sleep(0.5)
            self.assertIsNone(first.poll(), "the first start was not held")
            since = time.monotonic()
            first.send_signal(signal.SIGTERM)
            second = App.__new__(App)
            try:
                second.__init__(home, args=[self.LINK])
            except EOFError:
                code = second.proc.wait(WAIT)
                self.fail("the second start did not become the instance: %s, %r" % (
                    process_end.describe(code), second.proc.stderr.read()))
            answer = second.call("plugin:deep-link|get_current")
            self.assertEqual(answer.get("ok"), [self.LINK], answer)
            process_end.expect_end(first, "korvel_app --headless (the held first start)", 0,
                                   since + WAIT - time.monotonic())
            out, err = first.communicate()
            self.assertNotIn(b"deep-link", out)
            self.assertIn(b"the start's set-up of the stores' folder held it", err)
            second.close()
            self.assertEqual(left_in_runtime_folder(home), [])
        finally:
            if second:
                second.close()
            if first.poll() is None:
                first.kill()
            first.wait()
            home.cleanup()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class SignalsUnderTheWindow(unittest.TestCase):
    def test_each_signal_closes_the_window_in_order(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal.Signals(number).name):
                home = Home()
                script = [["open_detached_window", {"request": {
                    "kind": "layout", "resourceId": "L", "title": "Layout", "state": {"k": 1}}}]]
                app = scripted_app(home, script)
                try:
                    app.wait(lambda l: str(l.get("ok", "")).startswith("detached-layout-"))
                    since = time.monotonic()
                    app.proc.send_signal(number)
                    ends_in_order(app.proc, since, "korvel_app (window)")
                    self.assertEqual(left_in_runtime_folder(home), [])
                    # The main window's close took the torn-out window with it.
                    closed = app.wait(lambda l: l.get("event") == "korvel:detached-window-closed")
                    self.assertEqual(closed["payload"]["resourceId"], "L")
                    log = home.log_text()
                    self.assertIn("window shell: the program ends", log)
                    self.assertIn("a signal asked for the end", log)
                finally:
                    app.close()
                    remove_home(home)


# The other requests to end from outside, taken as SIGTERM is (docs/window.md says why each).
# The web engine's own signal (its script runtime's, named to it at the window's start).
ENGINE_SIGNAL = signal.SIGRTMIN + 4
OTHER_REQUESTS = (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                  signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
                  signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX)


def signal_name(number):
    """SIGUSR1, SIGRTMIN, SIGRTMIN+1, SIGRTMAX: as `kill -l` names them."""
    if number > signal.SIGRTMIN and number < signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)
    return signal.Signals(number).name


class OtherRequestsHeadless(unittest.TestCase):
    """Each other request to end, as soon as the start catches it and once the program is
    ready, ends a headless start in order, leaving nothing in the runtime folder."""

    def test_each_ends_in_order_in_the_start_and_when_ready(self):
        # The engine's own signal too: a headless start has no engine to give it to.
        for number in OTHER_REQUESTS + (ENGINE_SIGNAL,):
            for moment in ("caught", "ready"):
                with self.subTest(signal=signal_name(number), moment=moment):
                    home = Home()
                    front = ReadingFrontEnd(home, read_ready=moment == "ready")
                    try:
                        if moment == "caught":
                            wait_for_caught_signal(front.proc, number)
                        since = time.monotonic()
                        front.proc.send_signal(number)
                        ends_in_order(front.proc, since,
                                      "korvel_app --headless (%s, %s)" % (signal_name(number), moment))
                        self.assertEqual(left_in_runtime_folder(home), [])
                    finally:
                        front.end()
                        home.cleanup()


# The signals of a fault or a failed check: a request to end when another process sends one.
FAULTS = (signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGFPE, signal.SIGSYS,
          signal.SIGXFSZ, signal.SIGSEGV, signal.SIGBUS)
SHIM = os.environ.get("KORVEL_CRASH_SHIM")


class FaultsFromOutside(unittest.TestCase):
    """A fault's signal sent by another process is a request to end as SIGTERM is, headless and
    under the window; one the program meets itself keeps its own action: a failed check ends it
    by SIGABRT, an illegal instruction by SIGILL, as the kernel gave it."""

    def test_each_sent_from_outside_ends_in_order(self):
        for number in FAULTS:
            with self.subTest(signal=signal_name(number)):
                home = Home()
                front = ReadingFrontEnd(home)
                try:
                    since = time.monotonic()
                    front.proc.send_signal(number)
                    ends_in_order(front.proc, since,
                                  "korvel_app --headless (%s)" % signal_name(number))
                    self.assertEqual(left_in_runtime_folder(home), [])
                finally:
                    front.end()
                    home.cleanup()

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
    def test_those_the_engine_handles_too_end_the_window_in_order(self):
        for number in (signal.SIGILL, signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS):
            with self.subTest(signal=signal_name(number)):
                home = Home()
                app = WindowedApp(home, {"KORVEL_SHELL_PAGE": "index.html?script=" +
                                         urllib.parse.quote(json.dumps([["get_app_platform",
                                                                         {}]]))})
                try:
                    app.wait(lambda l: "ok" in l)
                    since = time.monotonic()
                    app.proc.send_signal(number)
                    ends_in_order(app.proc, since, "korvel_app (window, %s)" % signal_name(number))
                    self.assertEqual(left_in_runtime_folder(home), [])
                finally:
                    app.close()
                    remove_home(home)

    @unittest.skipUnless(SHIM, "KORVEL_CRASH_SHIM names no crash-point library")
    def test_one_the_program_meets_keeps_its_own_action(self):
        for how, number in (("abort", signal.SIGABRT), ("fault", signal.SIGILL)):
            with self.subTest(how):
                home = Home()
                front = ReadingFrontEnd(home, {
                    "LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                    "KORVEL_CRASH_UNDER": home.env["XDG_CONFIG_HOME"],
                    "KORVEL_CRASH_PROGRAM": "korvel_app", "KORVEL_CRASH_CALLS": "create",
                    "KORVEL_CRASH_AT": "1", "KORVEL_CRASH_DO": how}, read_ready=False)
                try:
                    # The start's first file in its configuration folder, once it handles them.
                    code = front.proc.wait(WAIT)
                    self.assertEqual(code, -number, process_end.describe(code))
                finally:
                    front.end()
                    home.cleanup()


def signal_masks(pid):
    """The main thread's held and caught signals, as the kernel shows them; None once gone."""
    try:
        with open("/proc/%d/status" % pid, encoding="ascii") as f:
            fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        return int(fields["SigBlk"], 16), int(fields["SigCgt"], 16)
    except (OSError, KeyError, ValueError):
        return None


def at_the_first_hold(proc, number):
    """Looks at the start from its exec on until it holds `number` back (its first instruction
    past the loader's) or catches it; True when it held it before catching it."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        masks = signal_masks(proc.pid)
        if masks is None or proc.poll() is not None:
            return False
        held, caught = masks
        if caught & signal_bit(number):
            return False
        if held & signal_bit(number):
            return True
    raise TimeoutError("korvel_app neither held nor caught signal %d within %g s" % (number, WAIT))


class ARequestInTheFirstMilliseconds(unittest.TestCase):
    """A request to end sent at the first moment the start holds it, before its handling is
    installed (the libraries' initializers, the options read), waits for that handling and ends
    the start in order, nothing left; a start that ends before installing it (its version, its
    usage, an option refused) gives the requests back, and ends by one that came."""

    TURNS = 40
    WANTED = 8
    SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
               signal.SIGRTMIN, ENGINE_SIGNAL)

    def test_an_early_request_ends_the_start_in_order(self):
        before_caught = 0
        for turn in range(self.TURNS):
            if before_caught >= self.WANTED:
                break
            number = self.SIGNALS[turn % len(self.SIGNALS)]
            with self.subTest(turn=turn, signal=signal_name(number)):
                home = Home()
                front = ReadingFrontEnd(home, read_ready=False)
                try:
                    early = at_the_first_hold(front.proc, number)
                    since = time.monotonic()
                    front.proc.send_signal(number)
                    before_caught += early
                    ends_in_order(front.proc, since, "korvel_app --headless (%s %s)" % (
                        signal_name(number), "before its handling" if early else "once handled"))
                    self.assertEqual(left_in_runtime_folder(home), [])
                finally:
                    front.end()
                    home.cleanup()
        # Each start held them before it caught them, at a moment this test can see.
        self.assertGreaterEqual(before_caught, 1)

    def test_an_end_before_the_handling_gives_the_requests_back(self):
        by_signal = 0
        for turn in range(self.TURNS):
            if by_signal >= self.WANTED:
                break
            ask = (["--version"], ["--help"], ["--no-such-option"])[turn % 3]
            with self.subTest(turn=turn, ask=ask[0]):
                home = Home()
                proc = subprocess.Popen([APP, *ask], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=home.env)
                try:
                    early = at_the_first_hold(proc, signal.SIGTERM)
                    proc.send_signal(signal.SIGTERM)
                    code = proc.wait(WAIT)
                    if early and code == -signal.SIGTERM:
                        by_signal += 1
                    # Ended by the signal, or by itself before the signal came: never held there.
                    self.assertIn(code, (-signal.SIGTERM, 0 if ask[0] != "--no-such-option" else 2),
                                  process_end.describe(code))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                    proc.wait()
                    home.cleanup()
        self.assertGreaterEqual(by_signal, 1)


def engine_processes(pid):
    """The processes below `pid` (the engine's, its sandbox's, its bus proxy), by their status."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="ascii", errors="replace") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = {}, list(children.get(pid, []))
    while todo:
        child = todo.pop()
        try:
            with open("/proc/%d/status" % child, encoding="ascii", errors="replace") as f:
                found[child] = dict(line.rstrip("\n").split(":\t", 1) for line in f
                                    if ":\t" in line)
        except OSError:
            continue
        todo += children.get(child, [])
    return found


def engine_folder_made(home, pid):
    """Waits, within WAIT, for the start `pid` to make its engine's folder in the runtime folder
    (before the toolkit opens the display)."""
    folder = os.path.join(home.env["XDG_RUNTIME_DIR"], "korvel-engine.%d" % pid)
    deadline = time.monotonic() + WAIT
    while not os.path.isdir(folder) and time.monotonic() < deadline:
        time.sleep(0.001)


def signal_bit(number):
    return 1 << (int(number) - 1)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class OtherRequestsUnderTheWindow(unittest.TestCase):
    """Each other request to end while the toolkit starts (the engine's folder made) and once the
    page has called the program ends the window in order, nothing left; SIGUSR1, the web engine's
    own choice for its collector, is the program's, and the engine runs its pages' scripts and
    collects their garbage on the signal it was given, in the program and in its processes."""

    def start(self, home, churn=0):
        page = "index.html?script=" + urllib.parse.quote(json.dumps([["get_app_platform", {}]]))
        if churn:
            page += "&churn=%d" % churn
        return WindowedApp(home, {"KORVEL_SHELL_PAGE": page})

    def test_each_ends_the_window_in_order_in_the_start_and_after_the_page(self):
        for number in OTHER_REQUESTS:
            for moment in ("engine folder", "page"):
                with self.subTest(signal=signal_name(number), moment=moment):
                    home = Home()
                    app = self.start(home)
                    try:
                        if moment == "page":
                            app.wait(lambda l: "ok" in l)
                        else:
                            engine_folder_made(home, app.proc.pid)
                        since = time.monotonic()
                        app.proc.send_signal(number)
                        ends_in_order(app.proc, since,
                                      "korvel_app (window, %s at %s)" % (signal_name(number), moment))
                        self.assertEqual(left_in_runtime_folder(home), [])
                    finally:
                        app.close()
                        remove_home(home)

    def test_the_engine_runs_and_collects_on_its_own_signal(self):
        home = Home()
        app = self.start(home, churn=300)
        try:
            churned = app.wait(lambda l: l.get("event") == "page:churned")
            self.assertEqual(churned["payload"], {"rounds": 300, "kept": 20000})
            # The page's script went on past its load to call the program.
            app.wait(lambda l: "ok" in l)
            engine = engine_processes(app.proc.pid)
            names = sorted(p["Name"] for p in engine.values())
            self.assertIn("WebKitWebProces", names)
            own = [n for n, p in engine.items() if p["Name"].startswith("WebKit")]
            with open("/proc/%d/status" % app.proc.pid, encoding="ascii") as f:
                program = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
            caught = int(program["SigCgt"], 16)
            # SIGUSR1 is the program's; the engine collects on a realtime signal, in its
            # processes as in the program.
            self.assertTrue(caught & signal_bit(signal.SIGUSR1))
            self.assertTrue(caught & signal_bit(ENGINE_SIGNAL), program["SigCgt"])
            for pid in own:
                mask = int(engine[pid]["SigCgt"], 16)
                self.assertFalse(mask & signal_bit(signal.SIGUSR1), engine[pid])
                self.assertTrue(mask & signal_bit(ENGINE_SIGNAL), engine[pid])
            # Every process the program started begins with no signal held but its own.
            for pid, status in engine.items():
                held = int(status["SigBlk"], 16) & ~signal_bit(signal.SIGCHLD)
                self.assertEqual(held, 0, (status["Name"], status["SigBlk"]))
            since = time.monotonic()
            app.proc.send_signal(signal.SIGUSR1)
            ends_in_order(app.proc, since, "korvel_app (window, SIGUSR1 after the garbage)")
            self.assertFalse(any("Overriding existing handler" in l for l in app.said), app.said)
            self.assertEqual(left_in_runtime_folder(home), [])
        finally:
            app.close()
            remove_home(home)


LIBC = ctypes.CDLL(None, use_errno=True)
SYS_TGKILL = 234  # x86-64


def kill(pid, number):
    os.kill(pid, number)


def to_its_main_thread(pid, number):
    """As the runtime sends it to its threads, a thread's own (SI_TKILL), from another process."""
    if LIBC.syscall(SYS_TGKILL, pid, pid, int(number)) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


def queued(pid, number):
    """Queued with a value (SI_QUEUE), from another process."""
    if LIBC.sigqueue(pid, int(number), ctypes.c_void_p(7)) != 0:
        raise OSError(ctypes.get_errno(), "sigqueue")



@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class TheEnginesSignalFromOutside(unittest.TestCase):
    """The engine's own signal sent by another process is a request to end as the others are:
    the window ends in order, nothing left, when the start makes the engine's folder (before the
    engine is loaded), after its page, a reload of the page and a second window (the engine sets its
    handler once); the signals the engine sends its own threads still reach its handler, so a
    page that churns garbage runs to its end first."""

    PAGE = [["get_app_platform", {}]]
    SECOND_WINDOW = [["open_detached_window", {"request": {
        "kind": "layout", "resourceId": "L", "title": "Layout", "state": {"k": 1}}}]]

    def page(self, script=(), extra=""):
        return "index.html?script=" + urllib.parse.quote(json.dumps(list(script))) + extra

    def test_it_ends_the_window_in_order(self):
        page_done = lambda l: "ok" in l  # noqa: E731
        cases = [("when the engine's folder is made", self.page(self.PAGE), None, kill),
                 ("after the page", self.page(self.PAGE), page_done, kill),
                 ("after the page, to its main thread", self.page(self.PAGE), page_done,
                  to_its_main_thread),
                 ("after the page, queued", self.page(self.PAGE), page_done, queued),
                 ("after a reload", self.page(extra="&reload=50&then=" + urllib.parse.quote(
                     json.dumps(self.PAGE))), page_done, kill),
                 ("after a second window", self.page(self.SECOND_WINDOW),
                  lambda l: str(l.get("ok", "")).startswith("detached-layout-"), kill)]
        for name, page, ready, send in cases:
            with self.subTest(name):
                home = Home()
                app = WindowedApp(home, {"KORVEL_SHELL_PAGE": page})
                try:
                    if ready:
                        app.wait(ready)
                    else:
                        # Before the toolkit opens the display, and the engine is loaded.
                        engine_folder_made(home, app.proc.pid)
                    since = time.monotonic()
                    send(app.proc.pid, ENGINE_SIGNAL)
                    ends_in_order(app.proc, since, "korvel_app (window, RTMIN+4 %s)" % name)
                    self.assertEqual(left_in_runtime_folder(home), [])
                    self.assertIn("a signal asked for the end", home.log_text())
                finally:
                    app.close()
                    remove_home(home)

    def test_the_engines_own_suspensions_still_reach_its_handler(self):
        home = Home()
        app = WindowedApp(home, {"KORVEL_SHELL_PAGE": self.page(self.PAGE, "&churn=300")})
        try:
            churned = app.wait(lambda l: l.get("event") == "page:churned")
            self.assertEqual(churned["payload"], {"rounds": 300, "kept": 20000})
            app.wait(lambda l: "ok" in l)
            # The handler in front was there all along: one from outside ends the window.
            since = time.monotonic()
            os.kill(app.proc.pid, ENGINE_SIGNAL)
            ends_in_order(app.proc, since, "korvel_app (window, RTMIN+4 after the garbage)")
            self.assertEqual(left_in_runtime_folder(home), [])
        finally:
            app.close()
            remove_home(home)


if __name__ == "__main__":
    unittest.main()
