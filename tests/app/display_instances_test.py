"""One instance per display, by what the display is and never by how it is spelt, and nothing of
an instance left behind at its end:

- a start naming its display in any spelling (":N.0", "unix:N", "localhost:N", "127.0.0.1:N", one
  of this machine's own addresses) is handed to the instance already running on that display; one
  on another display is not; a window's start whose TCP connection leads to this machine's own
  address is handed to the instance on localhost:N;
- an earlier release's instance, at the one name it listened on for every display, is handed a
  start only when its process was started on the start's display;
- the channel lies in one place of the account, whatever XDG_RUNTIME_DIR and TMPDIR say (or
  whether they are set): the runtime folder the system makes for the account, or, with none, a
  private folder of the account's own in the machine's temporary folder; one refused there is
  said in words, and the start runs as an instance no later start finds;
- an instance listens in that private folder too, by both places' claims, so that a start made
  once the account's runtime folder came (a login) or went (a logout) is handed to it, and a
  start that holds the private folder's claim keeps another from becoming the instance at the
  runtime folder's;
- a window's instance, on a virtual display, takes the starts of every spelling of its display
  (one with a Wayland name that does not answer too), and its end, orderly or by a signal, leaves
  none of its hand-over sockets and none of the web engine's sandbox folders, in the runtime
  folder or, with none, in the cache folder; its start removes the sandbox folders of runs whose
  process no longer runs;
- the engine keeps what it makes (its bus proxies' sockets, its sandbox folders) in a folder of
  the run's own, which goes at every end, one a stopped display holds too, and which a later
  start removes once its run is gone (its lock let go, its process ended), never a live run's;
- a start that an instance takes, one that began listening while the start looked, starts none
  of the engine: no process of it, nothing in the runtime folder."""

import fcntl
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

from headless_harness import APP, WAIT, App, Home
import earlier_release_test as earlier
from display_reach_test import window_start_that_ends
import own_addresses
import process_end

LINK = "korvel://team/join"
# This machine's own name, as the kernel keeps it, is this machine: no resolver is asked.
# The last, with the number alone: X reads a "+" and leading zeros away.
SPELLINGS = ("%s", "%s.0", "unix%s", "unix/%s.1", "localhost%s", "127.0.0.1%s",
             socket.gethostname() + "%s", ":0%s", ":00%s.0", ":+%s", "localhost:+%s.+0")
NUMBER_ALONE = (":0%s", ":00%s.0", ":+%s", "localhost:+%s.+0")
# This machine's own addresses, which another host's name would have: this machine too.
OWN_ADDRESSES = tuple(form % own_addresses.display_host(address)
                      for address in own_addresses.own_addresses()
                      for form in ("%s%%s", "tcp/%s%%s.0"))


def start(env, *args, window=False):
    done = subprocess.run([APP, *([] if window else ["--headless"]), *args], env=env, input=b"",
                          capture_output=True, timeout=WAIT * 3)
    process_end.no_signal(done, "korvel_app (a later start)")
    return done.returncode, done.stderr.decode()


# An instance of this release that begins listening at its display's name while a start looks: it
# plays an instance that answers the earlier releases' name for another display ("d"), and
# listens at `argv[2]` as it answers, so that the start, which found no instance there a moment
# before, finds it now. It prints the line of each start it takes there ("1"), and ends at the end
# of its input.
LATE_INSTANCE = r"""
import json, os, select, socket, sys

def line_of(conn):
    conn.settimeout(5)
    line = b""
    while not line.endswith(b"\n"):
        piece = conn.recv(4096)
        if not piece:
            break
        line += piece
    return line

earlier = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
earlier.bind(sys.argv[1])
earlier.listen(8)
own = None
print("listening", flush=True)
while True:
    listeners = [earlier] + ([own] if own else [])
    ready, _, _ = select.select(listeners + [sys.stdin], [], [], 30)
    if sys.stdin in ready and not sys.stdin.readline():
        break
    for listener in listeners:
        if listener not in ready:
            continue
        conn, _ = listener.accept()
        line = line_of(conn)
        if listener is earlier:
            if own is None:
                own = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                own.bind(sys.argv[2])
                own.listen(8)
            conn.sendall(b"d")
        elif line.endswith(b"\n"):
            print(json.dumps(json.loads(line)), flush=True)
            conn.sendall(b"1")
        conn.close()
for listener in (earlier, own):
    if listener:
        listener.close()
os.unlink(sys.argv[1])
if own:
    os.unlink(sys.argv[2])
"""


def tree(folder):
    """Every entry below `folder`, by its path there."""
    found = []
    for parent, folders, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(parent, n), folder) for n in folders + files]
    return sorted(found)


def engine_children(pid):
    """The engine's processes (its own, the sandbox's launcher) whose parent is `pid`."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and (name.startswith("WebKit") or name in ("bwrap", "xdg-dbus-proxy")):
            found.add(name)
    return found


def engine_displays(pid):
    """The DISPLAY each of the engine's processes whose parent is `pid` was started with."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and (name.startswith("WebKit") or name == "bwrap"):
            found |= {v[len(b"DISPLAY="):].decode() for v in environ if v.startswith(b"DISPLAY=")}
    return found


def handed_over(display, socket):
    return (0, "korvel_app: this start was handed over to the instance already running on "
               "display %s (%s)\n" % (display, socket))


class EverySpellingOfOneDisplay(unittest.TestCase):
    maxDiff = None
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.run_folder = self.home.env["XDG_RUNTIME_DIR"]

    def test_each_spelling_is_handed_to_the_displays_instance(self):
        instance = App(self.home, {"DISPLAY": ":91"})
        try:
            socket = os.path.join(self.run_folder, self.home.channel(":91"))
            for spelling in SPELLINGS + OWN_ADDRESSES:
                display = spelling % ("91" if spelling in NUMBER_ALONE else ":91")
                with self.subTest(display=display):
                    self.assertEqual(start(dict(self.home.env, DISPLAY=display), LINK),
                                     handed_over(":91", socket))
                    event = instance.wait_other(
                        lambda line: line.get("event") == "deep-link://new-url")
                    instance.other.remove(event)
        finally:
            instance.close()
        self.assertEqual([n for n in os.listdir(self.run_folder) if n.endswith(".sock")], [])

    def test_two_wayland_sockets_whose_paths_differ_by_a_slash_are_two_instances(self):
        """"run/a_b" and "run/a/b" are two compositors' sockets: each has its instance, and each
        start goes to its own display's (their channels were once one name)."""
        listeners = []
        for name in ("a_b", "a/b"):
            path = os.path.join(self.run_folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listeners.append(listener)
            self.addCleanup(listener.close)
        instances = {}
        try:
            for name in ("a_b", "a/b"):
                instances[name] = App(self.home, {"WAYLAND_DISPLAY": name})
            # Besides the earlier releases' name, which the first instance answers.
            channels = [n for n in os.listdir(self.run_folder)
                        if n.endswith(".sock") and n != earlier.EARLIER_NAME]
            self.assertEqual(len(channels), 2, channels)
            for name in ("a_b", "a/b", "a_b"):
                with self.subTest(display=name):
                    code, said = start(dict(self.home.env, WAYLAND_DISPLAY=name), LINK + name)
                    self.assertEqual(code, 0, said)
                    self.assertTrue(said.startswith("korvel_app: this start was handed over to "
                                                    "the instance already running on display "),
                                    said)
                    event = instances[name].wait_other(
                        lambda line: line.get("event") == "deep-link://new-url")
                    instances[name].other.remove(event)
                    self.assertIn(LINK + name, json.dumps(event))
        finally:
            for instance in instances.values():
                instance.close()
        self.assertEqual([n for n in os.listdir(self.run_folder) if n.endswith(".sock")], [])

    def test_an_earlier_releases_instance_is_handed_only_the_starts_of_its_display(self):
        stand_in = earlier.EarlierInstance(os.path.join(self.run_folder, earlier.EARLIER_NAME),
                                           ":92", self.home.env)
        try:
            # Its process was started on :92: a start on :91 becomes that display's instance.
            mine = App(self.home, {"DISPLAY": ":91"}, args=(LINK,))
            try:
                self.assertIsNone(stand_in.handed(wait=1.0))
                self.assertTrue(os.path.exists(
                    os.path.join(self.run_folder, self.home.channel(":91"))))
            finally:
                mine.close()
            self.assertEqual(start(dict(self.home.env, DISPLAY="unix:92.0"), LINK),
                             (0, "korvel_app: this start was handed over to the instance "
                                 "already running at the earlier releases' name (%s)\n"
                                 % os.path.join(self.run_folder, earlier.EARLIER_NAME)))
            self.assertEqual(stand_in.handed()["args"][-1], LINK)
        finally:
            stand_in.close()

    def other_folders(self):
        """Spellings of the environment that must not move the channel: no runtime folder
        named, another of the account's own, another temporary folder."""
        other_run = tempfile.mkdtemp(prefix="korvel-other-run-")
        self.addCleanup(shutil.rmtree, other_run, True)
        other_tmp = tempfile.mkdtemp(prefix="korvel-other-tmp-")
        self.addCleanup(shutil.rmtree, other_tmp, True)
        no_runtime = dict(self.home.env)
        del no_runtime["XDG_RUNTIME_DIR"]
        return {"no XDG_RUNTIME_DIR": no_runtime,
                "another XDG_RUNTIME_DIR": dict(self.home.env, XDG_RUNTIME_DIR=other_run),
                "another TMPDIR": dict(self.home.env, TMPDIR=other_tmp),
                "neither": dict(no_runtime, TMPDIR=other_tmp)}

    def check_one_place(self, socket, env_of_instance):
        """An instance started in `env_of_instance` takes the start of every other spelling of
        the environment, at `socket`."""
        instance = App(self.home, dict(env_of_instance, DISPLAY=":91"))
        try:
            for case, env in self.other_folders().items():
                with self.subTest(case=case):
                    self.assertEqual(start(dict(env, DISPLAY=":91"), LINK),
                                     handed_over(":91", socket))
                    event = instance.wait_other(
                        lambda line: line.get("event") == "deep-link://new-url")
                    instance.other.remove(event)
        finally:
            instance.close()
        self.assertFalse(os.path.exists(socket))

    def test_the_channel_does_not_move_with_the_environment(self):
        socket = os.path.join(self.run_folder, self.home.channel(":91"))
        for case, env in (("the runtime folder named", self.home.env),
                          ("none named", self.other_folders()["neither"])):
            with self.subTest(instance=case):
                self.check_one_place(socket, env)

    def machine_temporary_folder(self):
        """The account has no runtime folder of the system's: the machine's temporary folder
        (a stand-in of the test's own) holds the channel's private folder."""
        machine = tempfile.mkdtemp(prefix="korvel-machine-")
        self.addCleanup(shutil.rmtree, machine, True)
        os.mkdir(os.path.join(machine, "tmp"), 0o1777)
        self.home.env["KORVEL_SYSTEM_ROOT"] = machine
        self.home.env["KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER"] = os.path.join(machine, "no-run")
        return os.path.join(machine, "tmp", "korvel-app-%d" % os.getuid())

    def test_with_no_runtime_folder_the_channel_is_in_a_private_folder(self):
        own = self.machine_temporary_folder()
        socket = os.path.join(own, self.home.channel(":91"))
        self.check_one_place(socket, self.home.env)
        self.assertEqual(os.stat(own).st_mode & 0o777, 0o700)
        self.assertEqual(os.listdir(own), [])

    def test_a_private_folder_that_is_refused_is_said_in_words(self):
        own = self.machine_temporary_folder()
        target = tempfile.mkdtemp(prefix="korvel-link-target-")
        self.addCleanup(shutil.rmtree, target, True)
        cases = [("a link", lambda: os.symlink(target, own), "link"),
                 ("one another account may enter", lambda: os.mkdir(own, 0o755),
                  "another account may enter the runtime folder %s (mode 0755" % own)]
        if os.getuid() == 0:
            def theirs():
                os.mkdir(own, 0o700)
                os.chown(own, 65534, 65534)
            cases.append(("another account's", theirs, "belongs to another user (uid 65534)"))
        for case, place, words in cases:
            with self.subTest(case=case):
                place()
                try:
                    code, said = start(dict(self.home.env, DISPLAY=":91"), LINK)
                    self.assertEqual(code, 0, said)
                    self.assertTrue(said.startswith(
                        "korvel_app: this start runs without a single instance on display :91: "),
                        said)
                    self.assertIn(words, said)
                    self.assertTrue(said.endswith(
                        "; a later start there opens another instance\n"), said)
                    self.assertEqual(os.listdir(own), [])
                    self.assertEqual(os.listdir(target), [])
                finally:
                    if os.path.islink(own):
                        os.unlink(own)
                    else:
                        os.rmdir(own)


class ARuntimeFolderThatComesOrGoes(unittest.TestCase):
    """The account's runtime folder made (as a login makes it) or removed (as a logout does)
    while its display's instance runs: the place a start would choose has changed, and the
    instance is found all the same."""
    maxDiff = None

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.account_run = os.path.join(self.home.root, "machine", "run-user")
        self.own = os.path.join(self.home.env["KORVEL_SYSTEM_ROOT"], "tmp",
                                "korvel-app-%d" % os.getuid())

    def env(self, logged_in):
        """A start's environment with the account's runtime folder named or not, as a session
        has it."""
        env = dict(self.home.env, KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER=self.account_run,
                   DISPLAY=":93")
        if logged_in:
            env["XDG_RUNTIME_DIR"] = self.account_run
        else:
            del env["XDG_RUNTIME_DIR"]
        return env

    def log_in(self):
        os.mkdir(self.account_run, 0o700)

    def log_out(self):
        shutil.rmtree(self.account_run)

    def test_a_later_start_is_handed_to_the_instance_whichever_way_it_changed(self):
        socket = os.path.join(self.own, self.home.channel(":93"))
        for case, logged_in, change in (("made", False, self.log_in),
                                        ("removed", True, self.log_out)):
            with self.subTest(runtime_folder=case):
                if logged_in:
                    self.log_in()
                try:
                    instance = App(types.SimpleNamespace(env=self.env(logged_in)))
                    try:
                        change()
                        self.assertEqual(start(self.env(not logged_in), LINK),
                                         handed_over(":93", socket))
                        event = instance.wait_other(
                            lambda line: line.get("event") == "deep-link://new-url")
                        self.assertIn(LINK, json.dumps(event))
                    finally:
                        instance.close()
                    self.assertEqual(os.listdir(self.own), [])
                    if os.path.exists(self.account_run):
                        # The start handed over made nothing in the folder that came.
                        self.assertEqual(os.listdir(self.account_run), [])
                finally:
                    shutil.rmtree(self.account_run, True)

    def test_a_start_holding_the_private_folders_claim_keeps_another_from_becoming_it(self):
        """A start that became the instance with no runtime folder and does not listen yet (its
        claim held here): a start made once the runtime folder came claims that folder's name,
        finds the private folder's held and hands over within its bound, never running beside
        it."""
        os.mkdir(self.own, 0o700)
        claim = open(os.path.join(self.own, self.home.channel(":93")[:-len(".sock")] + ".lock"), "w")
        self.addCleanup(claim.close)
        os.chmod(claim.name, 0o600)
        fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.log_in()
        self.assertEqual(start(self.env(True), LINK),
                         (1, "korvel_app: another instance is running (%s) but did not answer "
                             "within 5 s; not starting a second one\n"
                          % os.path.join(self.account_run, self.home.channel(":93"))))
        self.assertEqual(os.listdir(self.account_run), [])


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class ADisplayAtThisMachinesOwnAddress(unittest.TestCase):
    """A display reached over TCP at one of this machine's own addresses (a name another host
    would have) is this machine's display of that number: a window's start there goes to the
    instance on localhost:N, never a second one."""

    def test_a_window_start_there_is_handed_to_the_instance_on_localhost(self):
        addresses = own_addresses.own_addresses()
        if not addresses:
            self.skipTest("this machine has no address but loopback ones")
        import virtual_display
        display = virtual_display.VirtualDisplay(tcp=True)
        self.addCleanup(display.close)
        home = Home()
        self.addCleanup(home.cleanup)
        number = display.name[1:]
        env = dict(home.env, XAUTHORITY=display.authority, NO_AT_BRIDGE="1")
        socket_file = os.path.join(home.env["XDG_RUNTIME_DIR"], home.channel(":" + number))
        instance = App(home, {"DISPLAY": "localhost:" + number})
        try:
            for address in addresses:
                host = own_addresses.display_host(address)
                for display_name in ("%s:%s" % (host, number), "tcp/%s:%s.0" % (host, number)):
                    with self.subTest(display=display_name):
                        self.assertEqual(
                            window_start_that_ends(self, dict(env, DISPLAY=display_name), LINK),
                            handed_over(":" + number, socket_file))
                        event = instance.wait_other(
                            lambda line: line.get("event") == "deep-link://new-url")
                        instance.other.remove(event)
        finally:
            instance.close()
        self.assertEqual([n for n in os.listdir(home.env["XDG_RUNTIME_DIR"])
                          if n.endswith(".sock")], [])


class AWindowsInstance(unittest.TestCase):
    """The window's instance on a virtual display: later starts of every spelling go to it, and
    its end leaves nothing."""

    def setUp(self):
        import virtual_display
        self.display = virtual_display.VirtualDisplay()
        self.addCleanup(self.display.close)
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def window(self, env):
        env = dict(env, KORVEL_SHELL_TRACE="1", NO_AT_BRIDGE="1")
        proc = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for raw in proc.stderr:
            if raw.startswith(b'{"ready":true'):
                return proc
        proc.wait(timeout=WAIT)
        self.fail("korvel_app ended before its window was ready (%s)" % proc.returncode)

    def this_program_running(self):
        """A live process that runs this program as this account by the name the system keeps
        (a copy of sleep named korvel_app); it ends with the case."""
        folder = tempfile.mkdtemp(prefix="korvel-this-program-")
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "korvel_app")
        shutil.copy2(shutil.which("sleep"), program)
        proc = subprocess.Popen([program, "600"])
        self.addCleanup(lambda: (proc.kill(), proc.wait(10)))
        return proc

    def engine_leftovers(self, folder, proc):
        return glob.glob(os.path.join(folder, ".flatpak", "webkit-%d-*" % proc.pid))

    def check_ends_leaving_nothing(self, env, folder, socket_folder):
        for how in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(end=how.name):
                proc = self.window(env)
                try:
                    number = self.display.name
                    sockets = [n for n in os.listdir(socket_folder) if n.endswith(".sock")]
                    self.assertIn(self.home.channel(number), sockets)
                    # X reads ":0N" as display N, at its socket XN.
                    for spelling in ("%s.0", "unix%s", ":0" + number[1:]):
                        self.assertEqual(
                            start(dict(env, DISPLAY=spelling.replace("%s", number)), LINK,
                                  window=True),
                            handed_over(number, os.path.join(socket_folder,
                                                             self.home.channel(number))))
                    # A Wayland name that does not answer leaves the X display, and its instance.
                    self.assertEqual(
                        start(dict(env, WAYLAND_DISPLAY="wayland-none"), LINK, window=True),
                        handed_over(number, os.path.join(socket_folder,
                                                         self.home.channel(number))))
                    proc.send_signal(how)
                    process_end.expect_end(proc, "korvel_app (window)", 0, WAIT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stderr.close()
                self.assertEqual([n for n in os.listdir(socket_folder) if n.endswith(".sock")],
                                 [])
                self.assertEqual(self.engine_leftovers(folder, proc), [])
                self.assertFalse(os.path.lexists(self.engine_place(folder, proc)))

    def test_the_engine_is_handed_the_display_as_x_reads_it(self):
        """A number written with leading zeros or a "+" is the display X reads: the engine's
        processes are handed that one (the sandbox reached no socket file "X0N"), and a start on
        its plain name goes to the instance."""
        env = dict(self.home.env, **self.display.env())
        number = self.display.name
        socket = os.path.join(env["XDG_RUNTIME_DIR"], self.home.channel(number))
        for written, decided in ((":00" + number[1:], number),
                                 (":0" + number[1:] + ".0", number + ".0"),
                                 (":+" + number[1:], number)):
            with self.subTest(display=written):
                proc = self.window(dict(env, DISPLAY=written))
                try:
                    self.assertEqual(start(dict(env, DISPLAY=number), LINK, window=True),
                                     handed_over(number, socket))
                    self.assertEqual(engine_displays(proc.pid), {decided})
                    proc.send_signal(signal.SIGTERM)
                    process_end.expect_end(proc, "korvel_app (window)", 0, WAIT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stderr.close()
                self.assertFalse(os.path.exists(socket))
                self.assertFalse(os.path.lexists(self.engine_place(env["XDG_RUNTIME_DIR"], proc)))

    def test_in_the_runtime_folder(self):
        env = dict(self.home.env, **self.display.env())
        run = env["XDG_RUNTIME_DIR"]
        self.check_ends_leaving_nothing(env, run, run)

    def test_with_no_runtime_folder(self):
        machine = tempfile.mkdtemp(prefix="korvel-machine-")
        self.addCleanup(shutil.rmtree, machine, True)
        os.mkdir(os.path.join(machine, "tmp"), 0o1777)
        env = dict(self.home.env, KORVEL_SYSTEM_ROOT=machine,
                   KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER=os.path.join(machine, "no-run"),
                   **self.display.env())
        del env["XDG_RUNTIME_DIR"]
        os.makedirs(env["XDG_CACHE_HOME"], mode=0o700)
        own = os.path.join(machine, "tmp", "korvel-app-%d" % os.getuid())
        os.mkdir(own, 0o700)
        self.check_ends_leaving_nothing(env, env["XDG_CACHE_HOME"], own)

    def engine_place(self, folder, proc):
        return os.path.join(folder, "korvel-engine.%d" % proc.pid)

    def this_program_running(self):
        """A live process that runs this program as this account by the name the system keeps
        (a copy of sleep named korvel_app); it ends with the case."""
        folder = tempfile.mkdtemp(prefix="korvel-this-program-")
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "korvel_app")
        shutil.copy2(shutil.which("sleep"), program)
        proc = subprocess.Popen([program, "600"])
        self.addCleanup(lambda: (proc.kill(), proc.wait(10)))
        return proc

    def engine_leftovers(self, folder, proc):
        return glob.glob(os.path.join(self.engine_place(folder, proc), ".flatpak",
                                      "webkit-%d-*" % proc.pid))

    def test_an_end_a_stopped_display_holds_leaves_nothing_and_says_so(self):
        """The X server stopped under the window takes connections and answers none: the end it
        holds past its grace (SIGTERM, SIGINT, SIGHUP) still removes the hand-over's sockets and
        everything the engine made (its bus proxies' sockets, which the engine's own end
        removes, and its sandbox folders), and ends as the display's loss does."""
        env = dict(self.home.env, **self.display.env())
        run = env["XDG_RUNTIME_DIR"]
        for how in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(end=how.name):
                self.check_a_held_end_leaves_nothing(env, run, how)

    def check_a_held_end_leaves_nothing(self, env, run, how):
        proc = self.window(env)
        try:
            # The engine makes its sandbox folders and its bus proxy as its processes start, after
            # the ready line.
            proxies = os.path.join(self.engine_place(run, proc), "webkitgtk", "bus-proxy-*")
            deadline = time.monotonic() + WAIT
            while (not (self.engine_leftovers(run, proc) and glob.glob(proxies))
                   and time.monotonic() < deadline):
                time.sleep(0.1)
            self.assertNotEqual(self.engine_leftovers(run, proc), [])
            self.assertNotEqual(glob.glob(proxies), [])
            self.display.proc.send_signal(signal.SIGSTOP)
            said = []
            reader = threading.Thread(target=lambda: said.append(proc.stderr.read()),
                                      daemon=True)
            try:
                proc.send_signal(how)
                status = proc.wait(timeout=WAIT)
                # The engine's page processes, held by the display too, were ended with the
                # program: none holds the standard error they shared with it.
                reader.start()
                reader.join(WAIT)
            finally:
                self.display.proc.send_signal(signal.SIGCONT)
            self.assertEqual(len(said), 1, "the engine's processes outlived korvel_app")
            said = said[0].decode("utf-8", "replace")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        self.assertEqual(status, 3, said)
        self.assertIn("korvel_app: the display %s no longer answers; what this run made is removed "
                      "and the program ends (status 3)\n" % self.display.name, said)
        self.assertEqual(tree(run), [])

    def test_a_start_removes_what_the_engine_left_of_ended_runs(self):
        env = dict(self.home.env, **self.display.env())
        sandbox = os.path.join(env["XDG_RUNTIME_DIR"], ".flatpak")
        ended = subprocess.Popen(["true"])
        ended.wait()
        running = os.getpid()
        left = ["webkit-%d-0" % ended.pid, "webkit-%d-3" % ended.pid]
        kept = ["webkit-%d-0" % running, "webkit-%d-x" % ended.pid, "other-%d-0" % ended.pid]
        for name in left + kept:
            os.makedirs(os.path.join(sandbox, name))
            for part in ("info", "bwrapinfo.json"):
                with open(os.path.join(sandbox, name, part), "w") as f:
                    f.write("{}\n")
        # The engine's places of runs: one whose run is gone goes, and so does one whose number
        # another program took since; one whose lock a run holds, or whose process runs this
        # program (a run between its folder and its lock), is kept.
        run = env["XDG_RUNTIME_DIR"]
        also_ended = subprocess.Popen(["true"])
        also_ended.wait()
        between = self.this_program_running()
        gone = "korvel-engine.%d" % ended.pid
        taken = "korvel-engine.%d" % running
        held = "korvel-engine.%d" % also_ended.pid
        alive = "korvel-engine.%d" % between.pid
        for name in (gone, taken, held, alive):
            os.makedirs(os.path.join(run, name, "webkitgtk"), 0o700)
            with open(os.path.join(run, name, "webkitgtk", "bus-proxy-ABC123"), "w"):
                pass
        lock = os.open(os.path.join(run, held), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        proc = self.window(env)
        try:
            self.assertEqual(sorted(n for n in os.listdir(sandbox)
                                    if not n.startswith("webkit-%d-" % proc.pid)), sorted(kept))
            self.assertEqual(sorted(n for n in os.listdir(run) if n.startswith("korvel-engine.")),
                             sorted([held, alive, "korvel-engine.%d" % proc.pid]))
            for name in (held, alive):
                self.assertEqual(tree(os.path.join(run, name)),
                                 ["webkitgtk", "webkitgtk/bus-proxy-ABC123"])
            proc.send_signal(signal.SIGTERM)
            process_end.expect_end(proc, "korvel_app (window)", 0, WAIT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        self.assertEqual(sorted(os.listdir(sandbox)), sorted(kept))
        self.assertEqual(sorted(n for n in os.listdir(run) if n.startswith("korvel-engine.")),
                         sorted([held, alive]))

    def test_a_start_is_answered_only_once_the_windows_loop_runs(self):
        """A start that waits on an instance still in its own start is answered only once the
        window's loop runs, its ready line out: an instance that dies in its start has said
        nobody was handed over to it."""
        from first_start_killed_test import pending_connections
        env = dict(self.home.env, **self.display.env(), KORVEL_SHELL_TRACE="1",
                   NO_AT_BRIDGE="1")
        own = os.path.join(env["XDG_RUNTIME_DIR"], self.home.channel(self.display.name))
        # In a session of its own: a stopped process is the test's to continue only outside its
        # process group (stopped_processes.py).
        first = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 start_new_session=True)
        try:
            deadline = time.monotonic() + WAIT
            while not os.path.exists(own):
                self.assertLess(time.monotonic(), deadline, "the first start made no socket")
                self.assertIsNone(first.poll(), "the first start ended")
            first.send_signal(signal.SIGSTOP)
            while pending_connections(own) is None:
                self.assertLess(time.monotonic(), deadline, "the first start does not listen")
                first.send_signal(signal.SIGCONT)
                time.sleep(0.0005)
                first.send_signal(signal.SIGSTOP)
            later = subprocess.Popen([APP, LINK], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            while pending_connections(own) != 1:
                self.assertLess(time.monotonic(), deadline, "the later start does not wait")
                time.sleep(0.002)
            first.send_signal(signal.SIGCONT)
            said = later.stderr.read().decode()
            later.stderr.close()
            process_end.expect_end(later, "korvel_app (a later start)", 0, WAIT)
            # Held the moment the start was answered: what it wrote by then is all there is.
            first.send_signal(signal.SIGSTOP)
            self.assertEqual(said, handed_over(self.display.name, own)[1])
            os.set_blocking(first.stderr.fileno(), False)
            written = first.stderr.read() or b""
            self.assertIn(b'{"ready":true', written)
            first.send_signal(signal.SIGTERM)
            first.send_signal(signal.SIGCONT)
            os.set_blocking(first.stderr.fileno(), True)
            first.stderr.read()
            process_end.expect_end(first, "korvel_app (window)", 0, WAIT)
        finally:
            if first.poll() is None:
                first.send_signal(signal.SIGCONT)
                first.kill()
                first.wait()
            first.stderr.close()

    def test_a_start_an_instance_takes_starts_no_engine(self):
        """An instance of this display began listening while the start looked for one: the start
        is handed to it before any of the engine starts (no process of it, nothing made in the
        runtime folder)."""
        env = dict(self.home.env, **self.display.env())
        run = env["XDG_RUNTIME_DIR"]
        own = os.path.join(run, self.home.channel(self.display.name))
        late = subprocess.Popen(
            [sys.executable, "-c", LATE_INSTANCE, os.path.join(run, earlier.EARLIER_NAME), own],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            # Started as the start is (its stores by the same HOME and XDG folders).
            env=dict(os.environ, **self.home.env, DISPLAY=self.display.name))
        try:
            self.assertEqual(late.stdout.readline(), b"listening\n")
            before = tree(run)
            start = subprocess.Popen([APP, LINK], env=dict(env, NO_AT_BRIDGE="1"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
            seen = set()
            while start.poll() is None:
                seen |= engine_children(start.pid)
                time.sleep(0.005)
            said = start.stderr.read().decode()
            start.stderr.close()
            process_end.expect_end(start, "korvel_app (a later start)", 0, WAIT)
            self.assertEqual(said, handed_over(self.display.name, own)[1])
            self.assertEqual(seen, set())
            # The stand-in's own socket alone is new there.
            self.assertEqual(tree(run), sorted(before + [os.path.basename(own)]))
            self.assertEqual(json.loads(late.stdout.readline())["args"][-1], LINK)
        finally:
            late.stdin.close()
            process_end.expect_end(late, "the late instance's stand-in", 0, WAIT)
            late.stdout.close()
            late.stderr.close()


if __name__ == "__main__":
    unittest.main()
