"""The window native wherever the session is: on a Wayland display alone (a headless weston) the
window opens through the toolkit's Wayland backend, on an X display alone through X11's, and an
inherited GDK_BACKEND that names the other changes neither; a second start on one Wayland display,
however its name is written, is handed to the window already there; the compositor's loss is the
display's orderly end, as an X server's is; on a compositor without a seat (the headless one) the
page's clipboard writes are refused in words, past their bound as on any display; a compositor
another account runs is refused in words."""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from headless_harness import APP, WAIT, Home
from window_limits_test import entry
import process_end
import virtual_display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import root_needs  # noqa: E402
import wayland_display  # noqa: E402
from other_account import OTHER_UID, PYTHON, become_other_account  # noqa: E402

VERSION_ANSWER = b'"ok":"1.15.71"'
MIB = 1 << 20


def without_displays(env):
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}


class Window:
    """korvel_app on the displays `env` names, until the page's first call is answered."""

    def __init__(self, env, answer=VERSION_ANSWER):
        self.proc = subprocess.Popen([APP], env=dict(env, KORVEL_SHELL_TRACE="1",
                                                     NO_AT_BRIDGE="1"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.said = []
        self.answers = []  # the page's answers, in the order they came
        for raw in self.proc.stderr:
            if raw.startswith(b'{"id":'):
                self.answers.append(json.loads(raw))
            self.said.append(raw)
            if answer in raw:
                return
        self.proc.wait(timeout=WAIT)
        raise AssertionError("korvel_app ended (%s) before its page answered; it said: %s" %
                             (process_end.describe(self.proc.returncode),
                              b"".join(self.said[-8:]).decode("utf-8", "replace")))

    def close(self):
        try:
            process_end.stop(self.proc, "korvel_app (window)", 0, WAIT)
        finally:
            self.proc.stderr.close()


@unittest.skipUnless(shutil.which("weston"), "needs weston")
class OnAWaylandDisplay(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.run_folder = self.home.env["XDG_RUNTIME_DIR"]
        self.wayland = wayland_display.WaylandDisplay(self.run_folder)
        self.addCleanup(self.wayland.close)
        self.env = dict(without_displays(self.home.env), **self.wayland.env())

    def test_the_window_opens_there_whatever_gdk_backend_says(self):
        for inherited in (None, "x11", "wayland"):
            with self.subTest(GDK_BACKEND=inherited):
                env = dict(self.env)
                if inherited:
                    env["GDK_BACKEND"] = inherited
                Window(env).close()

    def test_a_second_start_in_either_spelling_is_handed_to_the_window(self):
        window = Window(self.env)
        try:
            # The last with no runtime folder named: the start finds the instance at its other
            # place, and its window could not have opened here.
            no_runtime = {k: v for k, v in self.env.items() if k != "XDG_RUNTIME_DIR"}
            for name, env in ((self.wayland.name, self.env), (self.wayland.socket, self.env),
                              (os.path.join(self.run_folder, ".", self.wayland.name), self.env),
                              (self.wayland.socket, no_runtime)):
                with self.subTest(WAYLAND_DISPLAY=name, runtime="XDG_RUNTIME_DIR" in env):
                    done = subprocess.run([APP, "korvel://team/join"],
                                          env=dict(env, WAYLAND_DISPLAY=name),
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=WAIT * 3)
                    process_end.no_signal(done, "korvel_app (a second start)")
                    self.assertEqual(done.returncode, 0, done.stderr)
                    # The display named by its socket's path, as the user would know it.
                    self.assertIn(b"this start was handed over to the instance already running "
                                  b"on display %s (" % os.path.realpath(self.wayland.socket).encode(),
                                  done.stderr)
        finally:
            window.close()
        self.assertEqual([n for n in os.listdir(self.run_folder) if n.endswith(".sock")], [])


    def test_a_whole_path_in_the_runtime_folder_opens_the_window(self):
        """The engine's sandbox takes a name in the runtime folder alone: a whole path there is
        handed on as that name, and the window opens (the engine ended the program with SIGTRAP
        for the path)."""
        for name in (self.wayland.socket, os.path.join(self.run_folder, ".", self.wayland.name)):
            with self.subTest(WAYLAND_DISPLAY=name):
                window = Window(dict(self.env, WAYLAND_DISPLAY=name))
                window.close()
                self.assertEqual(glob.glob(os.path.join(self.run_folder, ".flatpak",
                                                        "webkit-%d-*" % window.proc.pid)), [])
                self.assertFalse(os.path.lexists(os.path.join(
                    self.run_folder, "korvel-engine.%d" % window.proc.pid)))

    def test_a_whole_path_outside_the_runtime_folder_is_refused_in_words(self):
        elsewhere = tempfile.mkdtemp(prefix="korvel-wayland-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        os.chmod(elsewhere, 0o700)
        with wayland_display.WaylandDisplay(elsewhere) as outside:
            # A whole path, and a relative one that leads out of the runtime folder.
            for named in (outside.socket, os.path.relpath(outside.socket, self.run_folder)):
                with self.subTest(WAYLAND_DISPLAY=named):
                    done = subprocess.run([APP], env=dict(self.env, WAYLAND_DISPLAY=named),
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=WAIT * 3)
                    process_end.no_signal(done, "korvel_app (a window start)")
                    self.assertEqual((done.returncode, done.stderr.decode()), (
                        1, "korvel_app: the Wayland display %s is a socket outside the runtime "
                           "folder %s; the web engine's sandboxed processes reach a Wayland "
                           "display only by its name in the runtime folder: name a socket there "
                           "in WAYLAND_DISPLAY (such as wayland-0), or start with --headless\n"
                           % (named, self.run_folder)))
        self.assertEqual([n for n in os.listdir(self.run_folder)
                          if not n.startswith(self.wayland.name)], [])

    def test_a_torn_out_windows_saved_position_outlasts_a_run_that_cannot_read_it(self):
        """The compositor tells no window where it is: its size is saved, its position stays as
        saved last (an X11 session's)."""
        os.makedirs(self.home.store, mode=0o700)
        saved = os.path.join(self.home.store, "torn-out-windows.json")
        with open(saved, "w", encoding="utf-8") as f:
            json.dump([entry("L", bounds={"x": 300, "y": 200, "width": 700, "height": 500})], f)
        page = "index.html?script=" + urllib.parse.quote(json.dumps(
            [["restore_torn_out_windows", {}], ["list_detached_windows", {}],
             ["get_app_platform", {}]]))
        window = Window(dict(self.env, KORVEL_SHELL_PAGE=page), answer=b'"ok":"windows-x64"')
        window.close()
        with open(saved, encoding="utf-8") as f:
            (kept,) = json.load(f)
        self.assertEqual((kept["bounds"]["x"], kept["bounds"]["y"]), (300, 200))
        self.assertEqual((kept["bounds"]["width"], kept["bounds"]["height"]), (700, 500))

    def test_the_pages_clipboard_on_a_compositor_without_a_seat_is_refused_in_words(self):
        """The headless compositor has no seat (no keyboard or pointer), and so no clipboard: a
        write is refused in words (the toolkit's own write there ended the program with SIGSEGV),
        a read finds nothing, a write past its bound is refused in the words any display gives,
        and the window goes on and ends in order."""
        text_bound = 16 * MIB
        script = [
            ["plugin:clipboard|write_text", {"text": "copied text"}],
            ["plugin:clipboard|write_files", {"files": ["/tmp/a"]}],
            ["plugin:clipboard|write_text", {"text": {"repeat": "x", "times": text_bound + 1}}],
            ["plugin:clipboard|read_text", {}],
            ["plugin:clipboard|has_text", {}],
            ["plugin:clipboard|read_files", {}],
            ["plugin:clipboard|has_image", {}],
            ["get_app_platform", {}],
        ]
        page = "index.html?script=" + urllib.parse.quote(json.dumps(script))
        # The toolkit's and the engine's own looks for the seat's keyboard are warned of on
        # standard error, and pass.
        window = Window(dict(self.env, KORVEL_SHELL_PAGE=page), answer=b'"ok":"windows-x64"')
        window.close()
        no_seat = ("the display has no seat (no keyboard or pointer), so it keeps no clipboard; "
                   "nothing was copied")
        past = "invalid args `%s` for command `plugin:clipboard|%s`: invalid length %d, expected %s"
        # The answers after the page's own first ones, less the nulls of the page's own listens,
        # which may come among them.
        answered = [{k: v for k, v in a.items() if k != "id"} for a in window.answers]
        answered = [a for a in answered if a != {"ok": None}]
        self.assertEqual(answered[-8:], [
            {"err": no_seat},
            {"err": no_seat},
            {"err": past % ("text", "write_text", text_bound + 1,
                            "a text of at most %d bytes" % text_bound)},
            {"err": "the clipboard holds no text"},
            {"ok": False},
            {"err": "the clipboard holds no files"},
            {"ok": False},
            {"ok": "windows-x64"},
        ])

    def ended_as_the_displays_loss(self, proc):
        """`proc` ends as the display's loss is ended: status 3 in its words, nothing of its run
        left in the runtime folder."""
        try:
            status = proc.wait(timeout=WAIT * 3)
            words = proc.stderr.read().decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            process_end.stop(proc, "korvel_app (window)")
            self.fail("the window did not end at the display's loss")
        finally:
            proc.stderr.close()
        process_end.no_signal(proc, "korvel_app (window)")
        self.assertEqual(status, 3, words)
        self.assertIn("korvel_app: the display went away; the windows' state is saved and the "
                      "program ends (status 3)\n", words)
        self.assertEqual(glob.glob(os.path.join(self.run_folder, "korvel-app*.sock")), [])
        self.assertEqual(glob.glob(os.path.join(self.run_folder, ".flatpak",
                                                "webkit-%d-*" % proc.pid)), [])
        self.assertFalse(os.path.lexists(os.path.join(self.run_folder,
                                                      "korvel-engine.%d" % proc.pid)))
        return words

    def test_the_compositors_loss_is_an_orderly_end_that_leaves_nothing(self):
        window = Window(self.env)
        self.wayland.kill()
        self.ended_as_the_displays_loss(window.proc)

    def test_the_toolkits_words_of_a_broken_connection_are_the_displays_loss(self):
        """The toolkit ends the program itself (status 1) once it has said that a write or a read
        of its connection met the compositor gone, which can come before the connection's
        hang-up is seen: its words are the loss. A test build has them said as the window opens;
        other words of the toolkit's end nothing."""
        for said in ("Error flushing display: Broken pipe",
                     "Error reading events from display: Broken pipe"):
            with self.subTest(said):
                proc = subprocess.Popen([APP], env=dict(self.env, NO_AT_BRIDGE="1",
                                                        KORVEL_TEST_TOOLKIT_MESSAGE=said),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                self.assertIn("Gdk-Message: ", self.ended_as_the_displays_loss(proc))
        with self.subTest("other words"):
            Window(dict(self.env, KORVEL_TEST_TOOLKIT_MESSAGE="Error flushing the cache: no room")
                   ).close()


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class OnAnXDisplayAlone(unittest.TestCase):
    def test_an_inherited_wayland_backend_opens_the_x_display(self):
        home = Home()
        self.addCleanup(home.cleanup)
        with virtual_display.VirtualDisplay() as display:
            env = dict(without_displays(home.env), GDK_BACKEND="wayland", **display.env())
            Window(env).close()


class ACompositorOfAnotherAccount(unittest.TestCase):
    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_is_refused_in_words(self):
        folder = tempfile.mkdtemp(prefix="korvel-wayland-other-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o777)
        path = os.path.join(folder, "wayland-0")
        listener = subprocess.Popen(
            [PYTHON, "-c",
             "import socket, sys, time\n"
             "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
             "s.bind(sys.argv[1]); s.listen(8); print('listening', flush=True)\n"
             "sys.stdin.read()\n", path],
            preexec_fn=become_other_account, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(listener.stdout.readline(), b"listening\n")
            home = Home()
            self.addCleanup(home.cleanup)
            done = subprocess.run([APP], env=dict(without_displays(home.env),
                                                  WAYLAND_DISPLAY=path, DISPLAY=":1"),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT * 3)
            process_end.no_signal(done, "korvel_app (a window start)")
            self.assertEqual((done.returncode, done.stderr.decode()), (
                1, "korvel_app: the display %s was not used: it is run by another account, uid "
                   "%d (nobody); no window opens on another account's display\n"
                   % (path, OTHER_UID)))
        finally:
            listener.stdin.close()
            process_end.expect_end(listener, "the other account's listener")
            listener.stdout.close()


if __name__ == "__main__":
    unittest.main()
