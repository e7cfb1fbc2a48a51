"""What a window's start needs, checked before the toolkit and the web engine start, each refused
in words with status 1 and the window's state as it was, never the engine's own end by a signal:
a display that answers a connection (a local X server that listens only on its abstract socket,
with no socket file or with one a killed server left, does not answer the engine's sandboxed
processes), one whose server is this account's or root's and answers its protocol's first
request within 5 s (the toolkit waits for that answer with no end), a runtime folder no other
account owns or may enter, and, with none named, a cache folder (where the engine keeps its
sandbox folders then) that is no link and no other account's."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from headless_harness import APP, Home, WAIT
import process_end
import virtual_display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import root_needs  # noqa: E402
from silent_listener import SilentListener  # noqa: E402
from other_account import OTHER_UID, become_other_account  # noqa: E402
import own_addresses  # noqa: E402

ENGINE_WORDS = ("; the web engine's sandboxed processes reach a display only through its socket "
                "file or over TCP: start the X server so that it listens on %s (without "
                "\"-nolisten unix\"), set DISPLAY to a display it serves over TCP (such as "
                "localhost:%s), or start with --headless\n")


def window_start(env):
    done = subprocess.run([APP], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT * 3)
    process_end.no_signal(done, "korvel_app (a window start)")
    return done.returncode, done.stderr.decode("utf-8", "replace")


def window_start_that_ends(test, env, *args):
    """A window's start that is to end by itself (handed over, or refused): one still running
    after WAIT opened a window of its own, and is ended in its orderly way and failed."""
    proc = subprocess.Popen([APP, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, errors = proc.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        process_end.stop(proc, "korvel_app (a window start that did not end)")
        proc.stderr.close()
        test.fail("the start on %s did not end: it opened a window of its own" % env["DISPLAY"])
    process_end.no_signal(proc, "korvel_app (a window start)")
    return proc.returncode, errors.decode("utf-8", "replace")


class TheWindowStateKept:
    def keep_state(self, home):
        os.makedirs(home.store, mode=0o700)
        self.state = os.path.join(home.store, "torn-out-windows.json")
        with open(self.state, "w") as f:
            f.write("[]\n")
        self.before = os.stat(self.state)

    def assert_state_kept(self):
        after = os.stat(self.state)
        self.assertEqual((after.st_mtime_ns, after.st_size, after.st_ino),
                         (self.before.st_mtime_ns, self.before.st_size, self.before.st_ino))


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class ADisplayTheEnginesSandboxCannotReach(unittest.TestCase):
    def display_without_socket_file(self):
        """A server on its abstract socket alone, at a number where no socket file stands: a
        server killed earlier may have left its file behind, and the next server told to pick a
        free number takes that one again. Such numbers are held while another is tried."""
        for _ in range(8):
            display = virtual_display.VirtualDisplay(socket_file=False)
            if not os.path.exists("/tmp/.X11-unix/X" + display.name[1:]):
                return display
            self.addCleanup(display.close)
        self.skipTest("every display number tried has a socket file another server left behind")

    def test_is_refused_in_words_and_the_window_state_is_kept(self):
        home = Home()
        self.addCleanup(home.cleanup)
        os.makedirs(home.store, mode=0o700)
        state = os.path.join(home.store, "torn-out-windows.json")
        with open(state, "w") as f:
            f.write("[]\n")
        before = os.stat(state)
        with self.display_without_socket_file() as display:
            number = display.name[1:]
            socket = "/tmp/.X11-unix/X" + number
            self.assertFalse(os.path.exists(socket))
            env = dict(home.env, **display.env())
            done = subprocess.run([APP], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=WAIT * 3)
        process_end.no_signal(done, "korvel_app on an abstract-only display")
        errors = done.stderr.decode("utf-8", "replace")
        self.assertEqual(done.returncode, 1, errors)
        self.assertEqual(
            errors,
            "korvel_app: the display %s is an X display on this machine without its socket file "
            "%s (its server, if one runs, listens only on its abstract socket); the web engine's "
            "sandboxed processes reach a display only through its socket file or over TCP: start "
            "the X server so that it listens on %s (without \"-nolisten unix\"), set DISPLAY to a "
            "display it serves over TCP (such as localhost:%s), or start with --headless\n" %
            (display.name, socket, socket, number))
        after = os.stat(state)
        self.assertEqual((after.st_mtime_ns, after.st_size, after.st_ino),
                         (before.st_mtime_ns, before.st_size, before.st_ino))

    def test_a_socket_file_a_killed_server_left_is_no_answer(self):
        """The file is there, but nothing listens on it: the abstract socket's server alone
        answers, which the engine's processes cannot reach."""
        home = Home()
        self.addCleanup(home.cleanup)
        with self.display_without_socket_file() as display:
            number = display.name[1:]
            path = "/tmp/.X11-unix/X" + number
            os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
            left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            left.bind(path)
            left.close()  # bound, never listening: what a killed server leaves
            self.addCleanup(os.unlink, path)
            code, errors = window_start(dict(home.env, **display.env()))
        self.assertEqual(code, 1, errors)
        self.assertEqual(
            errors,
            "korvel_app: the display %s is an X display on this machine whose socket file %s "
            "takes no connection (Connection refused (os error 111)), as one a server that ended "
            "leaves (its server, if one runs, listens only on its abstract socket)"
            % (display.name, path) +
            ENGINE_WORDS % (path, number))


class ADisplayOfAnotherAccount(unittest.TestCase):
    """An X server another account runs is refused before the toolkit connects to it, however
    it is reached: by its sockets, by loopback, or at one of this machine's own addresses."""

    def refused_words(self, display):
        return (1, "korvel_app: the display %s was not used: it is run by another account, uid %d "
                   "(nobody); no window opens on another account's display\n" %
                (display, OTHER_UID))

    def other_accounts_server(self, *listen):
        """The other account's Xvfb, listening as `listen` says; its number."""
        told, tell = os.pipe()
        server = subprocess.Popen(
            ["setpriv", "--pdeathsig", "TERM", "Xvfb", "-displayfd", str(tell), *listen,
             "-noreset", "-screen", "0", "640x480x24"],
            pass_fds=(tell,), preexec_fn=become_other_account, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(tell)
        self.addCleanup(process_end.stop, server, "the other account's Xvfb")
        number = virtual_display._read_number(told, server, virtual_display.START_LIMIT)
        os.close(told)
        self.assertIsNotNone(number, "the other account's Xvfb did not start")
        return number

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_is_refused_in_words(self):
        number = self.other_accounts_server("-nolisten", "tcp")
        home = Home()
        self.addCleanup(home.cleanup)
        for spelling in (":%s", "unix:%s.0"):
            with self.subTest(display=spelling):
                code, errors = window_start(dict(home.env, DISPLAY=spelling % number))
                self.assertEqual((code, errors), self.refused_words(spelling % number))

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_reached_at_this_machines_own_address_is_refused_as_on_loopback(self):
        """A name another host would have (an address of one of this machine's interfaces) leads
        to this machine's server all the same: the connection, not the name, says whose it is."""
        addresses = own_addresses.own_addresses()
        if not addresses:
            self.skipTest("this machine has no address but loopback ones")
        number = self.other_accounts_server("-listen", "tcp")
        home = Home()
        self.addCleanup(home.cleanup)
        spellings = ["localhost:%s" % number]
        for address in addresses:
            host = own_addresses.display_host(address)
            spellings += ["%s:%s" % (host, number), "tcp/%s:%s.0" % (host, number)]
        for display in spellings:
            with self.subTest(display=display):
                self.assertEqual(window_start_that_ends(self, dict(home.env, DISPLAY=display)),
                                 self.refused_words(display))


    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_reached_by_a_hosts_file_name_of_this_machine_is_refused_as_on_loopback(self):
        """A host's name only a resolver leads here, which the program does not ask: the
        toolkit's own connection is checked where it leads once it is open, before any window."""
        names = own_addresses.hosts_file_names_of_this_machine()
        if not names:
            self.skipTest("the hosts file names this machine by no other name")
        number = self.other_accounts_server("-listen", "tcp")
        home = Home()
        self.addCleanup(home.cleanup)
        for name in names:
            display = "%s:%s" % (name, number)
            with self.subTest(display=display):
                # Refused once the toolkit opened the display: without its accessibility bridge,
                # which keeps two strings at any early end.
                self.assertEqual(window_start_that_ends(self, dict(home.env, DISPLAY=display,
                                                                   NO_AT_BRIDGE="1")),
                                 self.refused_words(display))
                self.assertEqual(os.listdir(home.env["XDG_RUNTIME_DIR"]), [])


class AThisMachinesDisplayByAHostsName(unittest.TestCase):
    """This machine's own display named by a name the hosts file gives it: no window opens on a
    name by which a later start on that display would not find it, and the refusal says how to name
    it."""

    def test_is_refused_in_words_naming_the_display(self):
        names = own_addresses.hosts_file_names_of_this_machine()
        if not names:
            self.skipTest("the hosts file names this machine by no other name")
        display = virtual_display.VirtualDisplay(tcp=True)
        self.addCleanup(display.close)
        home = Home()
        self.addCleanup(home.cleanup)
        number = display.name[1:]
        env = dict(home.env, XAUTHORITY=display.authority, NO_AT_BRIDGE="1")
        for name in names:
            shown = "%s:%s" % (name, number)
            with self.subTest(display=shown):
                self.assertEqual(window_start_that_ends(self, dict(env, DISPLAY=shown)), (1, (
                    "korvel_app: the display %s is this machine's display :%s named as another "
                    "host's, by which a later start there would not find this window; no window "
                    "opens on it (name it :%s or localhost:%s in DISPLAY, or start with "
                    "--headless)\n" % (shown, number, number, number))))
                self.assertEqual(os.listdir(home.env["XDG_RUNTIME_DIR"]), [])


class ARuntimeFolderTheEngineCannotUse(unittest.TestCase, TheWindowStateKept):
    """The engine keeps its sockets and sandbox folders in the runtime folder: one another account
    owns or may enter, or one that is not there, opens no window; no display is asked first."""

    SUFFIX = ("; the web engine keeps its sockets and sandbox folders there, so no window is "
              "opened (name a runtime folder of this account's own in XDG_RUNTIME_DIR, or start "
              "with --headless)\n")

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.keep_state(self.home)
        self.run = self.home.env["XDG_RUNTIME_DIR"]

    def refused(self, words):
        code, errors = window_start(dict(self.home.env, DISPLAY=":1"))
        self.assertEqual((code, errors), (1, "korvel_app: " + words + self.SUFFIX))
        self.assert_state_kept()
        if not os.path.islink(self.run):
            self.assertEqual(os.listdir(self.run), [])

    def test_one_another_account_may_enter(self):
        for mode in (0o755, 0o711, 0o1777):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.run, mode)
                self.refused("another account may enter the runtime folder %s (mode %04o; it "
                             "must be 0700)" % (self.run, mode))

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_one_another_account_owns(self):
        os.chown(self.run, OTHER_UID, OTHER_UID)
        self.refused("the runtime folder %s belongs to another account, uid %d (nobody)"
                     % (self.run, OTHER_UID))

    def test_a_link_or_none_at_all(self):
        os.rmdir(self.run)
        code, errors = window_start(dict(self.home.env, DISPLAY=":1"))
        self.assertEqual(code, 1, errors)
        self.assertTrue(errors.startswith("korvel_app: the runtime folder %s cannot be read"
                                          % self.run), errors)
        self.assertTrue(errors.endswith(self.SUFFIX), errors)
        os.symlink(self.home.root, self.run)
        self.refused("the runtime folder %s is a link, not a folder" % self.run)


def folder_of_length(parent, length):
    """A folder of this account's own (0700) whose path is `length` bytes long."""
    path = os.path.join(parent, "f" * (length - len(parent) - 1))
    assert len(path) == length
    os.makedirs(path, mode=0o700)
    return path


def absent_display():
    """A display number no X server of this machine listens on now, by file or abstract socket."""
    with open("/proc/net/unix") as table:
        listed = table.read()
    for number in range(3200 + os.getpid() % 400, 4000):
        name = "/tmp/.X11-unix/X%d" % number
        if not os.path.exists(name) and not re.search(re.escape(name) + r"$", listed, re.M):
            return ":%d" % number
    raise AssertionError("every display number from 3200 to 3999 is taken")


class AFolderTooLongForTheEnginesSockets(unittest.TestCase, TheWindowStateKept):
    """The engine makes its bus proxies' sockets at "FOLDER/korvel-engine.PID/webkitgtk/
    bus-proxy-XXXXXX", a path that must fit a socket's 107 bytes for a process of any number (of
    up to seven digits): a runtime folder, or with none the cache folder, too long for it opens
    no window, and nothing is made there or in the channel's place; one that just fits goes on
    to the display (none here)."""

    SUFFIX = ARuntimeFolderTheEngineCannotUse.SUFFIX
    # "/korvel-engine.1234567/webkitgtk/bus-proxy-XXXXXX"
    BENEATH = 49

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.keep_state(self.home)
        self.channel_place = self.home.env["XDG_RUNTIME_DIR"]

    def check(self, words, env):
        for length in (107 - self.BENEATH + 1, 120):
            with self.subTest(length=length):
                path = folder_of_length(self.home.root, length)
                code, errors = window_start(dict(env, **{words[1]: path}))
                longest = os.path.join(path, "korvel-engine.1234567/webkitgtk/bus-proxy-XXXXXX")
                self.assertEqual((code, errors), (1, (
                    "korvel_app: %s %s is too long a path for the web engine's sockets: the "
                    "longest it makes there, %s, takes up to %d bytes, and a socket's path holds "
                    "at most 107" % (words[0], path, longest, len(longest))) + self.SUFFIX))
                self.assertEqual(os.listdir(path), [])
                self.assertEqual(os.listdir(self.channel_place), [])
                self.assert_state_kept()
                shutil.rmtree(path)
        # One that fits is not refused for its length: the start goes on to the display, which is
        # not there.
        path = folder_of_length(self.home.root, 107 - self.BENEATH)
        code, errors = window_start(dict(env, **{words[1]: path}))
        self.assertEqual(code, 1, errors)
        self.assertNotIn("too long", errors)
        self.assertIn("the display " + env["DISPLAY"], errors)
        self.assertEqual(os.listdir(path), [])

    def test_a_runtime_folder(self):
        self.check(("the runtime folder", "XDG_RUNTIME_DIR"),
                   dict(self.home.env, DISPLAY=absent_display()))

    def test_with_none_the_cache_folder(self):
        env = dict(self.home.env, DISPLAY=absent_display())
        del env["XDG_RUNTIME_DIR"]
        self.check(("the cache folder", "XDG_CACHE_HOME"), env)


class AnXNameOfNoKnownForm(unittest.TestCase, TheWindowStateKept):
    """A name X may read as another display than its words say (a space skipped, a "-" wrapped
    round), and the engine's sandbox as none, opens no window: refused in words, nothing made, the
    name's control characters shown as escapes."""

    def test_is_refused_in_words(self):
        home = Home()
        self.addCleanup(home.cleanup)
        self.keep_state(home)
        run = home.env["XDG_RUNTIME_DIR"]
        # (the name, as the refusal shows it): a name's controls are shown, never written raw.
        for name, shown in ((": 1", ": 1"), (":-1", ":-1"), (":1.-0", ":1.-0"), (":++1", ":++1"),
                            (":1\n\x1b[2J", ":1\\x0a\\x1b[2J"),
                            ("localhost/unix:1", "localhost/unix:1"), ("foo/unix:1", "foo/unix:1")):
            with self.subTest(display=name):
                code, errors = window_start(dict(home.env, DISPLAY=name))
                self.assertEqual((code, errors), (1, (
                    "korvel_app: the display %s is not a display name this program reads: an X "
                    "display is named [host]:number[.screen], its number and screen in decimal "
                    "digits; no window opens on a name its processes may read as another display "
                    "(name one such as :0 or localhost:0 in DISPLAY, or start with --headless)\n"
                    % shown)))
                self.assertEqual(os.listdir(run), [])
                self.assert_state_kept()


class AServerThatRefusesTheToolkit(unittest.TestCase):
    """A server that answers the program's check and then refuses the toolkit's connection: the
    start, by then its display's instance, ends refused and leaves nothing of its channel."""

    def test_the_refused_start_leaves_no_claim_or_socket(self):
        import threading
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        number = next((n for n in range(700, 760)
                       if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                       and not os.path.exists("/tmp/.X%d-lock" % n)), None)
        if number is None:
            self.skipTest("no free display number between 700 and 760")
        path = "/tmp/.X11-unix/X%d" % number
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        self.addCleanup(os.unlink, path)
        self.addCleanup(server.close)
        server.listen(16)
        server.settimeout(1)
        stop = threading.Event()
        reason = b"no clients taken"

        def refuse_each():
            # Every connection's setup is answered "failed" (the X protocol's first byte 0).
            while not stop.is_set():
                try:
                    client, _ = server.accept()
                except OSError:
                    continue
                with client:
                    client.settimeout(2)
                    try:
                        client.recv(4096)
                        padded = reason + b"\0" * (-len(reason) % 4)
                        client.sendall(bytes([0, len(reason)]) + (11).to_bytes(2, "little") +
                                       (0).to_bytes(2, "little") +
                                       (len(padded) // 4).to_bytes(2, "little") + padded)
                    except OSError:
                        pass

        refuser = threading.Thread(target=refuse_each)
        refuser.start()
        self.addCleanup(refuser.join)
        self.addCleanup(stop.set)
        home = Home()
        self.addCleanup(home.cleanup)
        code, errors = window_start(dict(home.env, DISPLAY=":%d" % number))
        # (The toolkit's library writes the server's reason before.)
        self.assertEqual(code, 1, errors)
        self.assertTrue(errors.endswith(
            "korvel_app: cannot open a display (use --headless without one)\n"), errors)
        self.assertEqual(os.listdir(home.env["XDG_RUNTIME_DIR"]), [])


class ADisplayThatNeverAnswers(unittest.TestCase):
    """A server that takes the connection and never answers: refused in words at the deadline,
    on each kind of display, and never passed over for another."""

    NO_ANSWER = ("korvel_app: the display %s does not answer: its server took the connection and "
                 "gave no answer within 5 s; no window opens on a display that does not answer "
                 "(start with --headless)\n")

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def silent(self, **where):
        listener = SilentListener(wait=WAIT * 3, **where)
        self.addCleanup(listener.stop)
        return listener

    def free_x_number(self):
        for number in range(640, 700):
            if not any(os.path.exists(p % number) for p in ("/tmp/.X11-unix/X%d",
                                                            "/tmp/.X%d-lock")):
                return number
        self.skipTest("no free display number between 640 and 700")

    def test_an_x_display(self):
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        number = self.free_x_number()
        path = "/tmp/.X11-unix/X%d" % number
        self.silent(unix_path=path)
        self.addCleanup(os.unlink, path)
        for name in (":%d" % number, "unix:%d.0" % number):
            with self.subTest(display=name):
                code, errors = window_start(dict(self.home.env, DISPLAY=name))
                self.assertEqual((code, errors), (1, self.NO_ANSWER % name))

    def test_an_x_display_over_loopback(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        if port <= 6000 or port - 6000 > 63000:
            self.skipTest("the free port %d is no X display's" % port)
        self.silent(port=port)
        name = "localhost:%d" % (port - 6000)
        code, errors = window_start(dict(self.home.env, DISPLAY=name))
        self.assertEqual((code, errors), (1, self.NO_ANSWER % name))

    def test_a_wayland_display_is_not_passed_over_for_the_x_display(self):
        run = self.home.env["XDG_RUNTIME_DIR"]
        self.silent(unix_path=os.path.join(run, "wayland-silent"))
        code, errors = window_start(dict(self.home.env, WAYLAND_DISPLAY="wayland-silent",
                                         DISPLAY=":1"))
        self.assertEqual((code, errors), (1, self.NO_ANSWER % "wayland-silent"))


class ACacheFolderTheEngineCannotUse(unittest.TestCase, TheWindowStateKept):
    """With no runtime folder named, the engine keeps its sandbox folders in the cache folder's
    ".flatpak": a cache folder or a ".flatpak" that is a link, another account's, or one another
    account may write opens no window, and nothing is made where it leads."""

    SUFFIX = ARuntimeFolderTheEngineCannotUse.SUFFIX

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.keep_state(self.home)
        self.env = dict(self.home.env, DISPLAY=":1")
        del self.env["XDG_RUNTIME_DIR"]
        self.cache = self.env["XDG_CACHE_HOME"]
        self.target = tempfile.mkdtemp(prefix="korvel-cache-target-")
        self.addCleanup(shutil.rmtree, self.target, True)

    def refused(self, words):
        code, errors = window_start(self.env)
        self.assertEqual((code, errors), (1, "korvel_app: " + words + self.SUFFIX))
        self.assert_state_kept()
        self.assertEqual(os.listdir(self.target), [])

    def test_a_link(self):
        os.symlink(self.target, self.cache)
        self.refused("the cache folder %s is a link, not a folder" % self.cache)
        os.unlink(self.cache)
        os.mkdir(self.cache, 0o700)
        flatpak = os.path.join(self.cache, ".flatpak")
        os.symlink(self.target, flatpak)
        self.refused("the engine's sandbox folder %s is a link, not a folder" % flatpak)

    def test_one_another_account_may_write(self):
        os.mkdir(self.cache, 0o700)
        os.chmod(self.cache, 0o777)
        self.refused("another account may write the cache folder %s" % self.cache)

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_one_another_account_owns(self):
        os.mkdir(self.cache, 0o700)
        flatpak = os.path.join(self.cache, ".flatpak")
        os.mkdir(flatpak, 0o700)
        os.chown(flatpak, OTHER_UID, OTHER_UID)
        self.refused("the engine's sandbox folder %s belongs to another account, uid %d (nobody)"
                     % (flatpak, OTHER_UID))

    def not_there(self):
        # One whose folder above is there is made (engine_failures_test); the engine would make
        # one whose folder above is not there, and every folder above it, wherever it leads.
        self.cache = self.env["XDG_CACHE_HOME"] = os.path.join(self.home.root, "none", "cache")

    def test_one_not_there(self):
        self.not_there()
        self.refused("the cache folder %s is not there" % self.cache)
        self.assertFalse(os.path.exists(os.path.dirname(self.cache)))

    def test_a_runtime_folder_named_by_no_whole_path_is_said_to_be_passed_over(self):
        self.not_there()
        for named, shown in (("rel/run", "rel/run"), ("rel\x1b[2J", "rel\\x1b[2J")):
            with self.subTest(named=shown):
                self.env["XDG_RUNTIME_DIR"] = named
                self.refused("XDG_RUNTIME_DIR names %s, which is no whole path and is not used; "
                             "the cache folder %s is not there" % (shown, self.cache))


class AHomeOrCacheFolderTheSandboxTakesFrom(unittest.TestCase, TheWindowStateKept):
    """With a runtime folder named the engine's sandbox still takes files of the home folder and
    of the cache folder into its processes (and ended the program by SIGTRAP where it may not read
    them or one is no folder): either one that is there, is no folder, is another account's or
    one another account may write opens no window, and nothing is made in the runtime folder."""

    SUFFIX = ("; the web engine's sandbox takes files from there, so no window is opened (name "
              "folders of this account's own in HOME and XDG_CACHE_HOME, or start with "
              "--headless)\n")

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.keep_state(self.home)
        self.env = dict(self.home.env, DISPLAY=":1")
        self.run = self.env["XDG_RUNTIME_DIR"]
        self.elsewhere = tempfile.mkdtemp(prefix="korvel-home-places-")
        self.addCleanup(shutil.rmtree, self.elsewhere, True)

    def refused(self, env, words):
        code, errors = window_start(env)
        process_said = errors.splitlines(keepends=True)[-1:] if errors else []
        self.assertEqual((code, "".join(process_said)), (1, "korvel_app: " + words + self.SUFFIX),
                         errors)
        self.assert_state_kept()
        self.assertEqual(os.listdir(self.run), [])

    def test_one_that_is_no_folder_or_that_another_account_may_write(self):
        a_file = os.path.join(self.elsewhere, "a-file")
        open(a_file, "w").close()
        open_to_all = os.path.join(self.elsewhere, "open")
        os.mkdir(open_to_all)
        os.chmod(open_to_all, 0o777)
        for variable, words in (("HOME", "the home folder"), ("XDG_CACHE_HOME", "the cache folder")):
            for path, why in ((a_file, "%s %s is no folder" % (words, a_file)),
                              (open_to_all, "another account may write %s %s"
                               % (words, open_to_all))):
                with self.subTest(variable=variable, path=os.path.basename(path)):
                    self.refused(dict(self.env, **{variable: path}), why)

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_one_another_account_owns(self):
        theirs = os.path.join(self.elsewhere, "theirs")
        os.mkdir(theirs, 0o700)
        os.chown(theirs, OTHER_UID, OTHER_UID)
        for variable, words in (("HOME", "the home folder"), ("XDG_CACHE_HOME", "the cache folder")):
            with self.subTest(variable=variable):
                self.refused(dict(self.env, **{variable: theirs}),
                             "%s %s belongs to another account, uid %d (nobody)"
                             % (words, theirs, OTHER_UID))


if __name__ == "__main__":
    unittest.main()
