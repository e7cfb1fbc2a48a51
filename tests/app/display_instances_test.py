"""One instance per display, by what the display is and never by how it is spelt, and nothing of
an instance left behind at its end:

- a start naming its display in any spelling (":N.0", "unix:N", "localhost:N", "127.0.0.1:N") is
  handed to the instance already running on that display; one on another display is not;
- an earlier release's instance, at the one name it listened on for every display, is handed a
  start only when its process was started on the start's display;
- with no runtime folder, the channel lies in a private folder of the account's own, and a
  second start is handed over there;
- a window's instance, on a virtual display, takes the starts of every spelling of its display
  (one with a Wayland name that does not answer too), and its end, orderly or by a signal, leaves
  none of its hand-over sockets and none of the web engine's sandbox folders, in the runtime
  folder or, with none, in the cache folder."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from headless_harness import APP, WAIT, App, Home
import earlier_release_test as earlier
import process_end

LINK = "korvel://team/join"
SPELLINGS = ("%s", "%s.0", "unix%s", "unix/%s.1", "localhost%s", "127.0.0.1%s")


def start(env, *args, window=False):
    done = subprocess.run([APP, *([] if window else ["--headless"]), *args], env=env, input=b"",
                          capture_output=True, timeout=WAIT * 3)
    process_end.no_signal(done, "korvel_app (a later start)")
    return done.returncode, done.stderr.decode()


def handed_over(display, socket):
    return (0, "korvel_app: this start was handed over to the instance already running on "
               "display %s (%s)\n" % (display, socket))


class EverySpellingOfOneDisplay(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.run_folder = self.home.env["XDG_RUNTIME_DIR"]

    def test_each_spelling_is_handed_to_the_displays_instance(self):
        instance = App(self.home, {"DISPLAY": ":91"})
        try:
            socket = os.path.join(self.run_folder, "korvel-app.:91.sock")
            for spelling in SPELLINGS:
                display = spelling % ":91"
                with self.subTest(display=display):
                    self.assertEqual(start(dict(self.home.env, DISPLAY=display), LINK),
                                     handed_over(":91", socket))
                    event = instance.wait_other(
                        lambda line: line.get("event") == "deep-link://new-url")
                    instance.other.remove(event)
        finally:
            instance.close()
        self.assertEqual([n for n in os.listdir(self.run_folder) if n.endswith(".sock")], [])

    def test_an_earlier_releases_instance_is_handed_only_the_starts_of_its_display(self):
        stand_in = earlier.EarlierInstance(os.path.join(self.run_folder, earlier.EARLIER_NAME),
                                           display=":92")
        try:
            # Its process was started on :92: a start on :91 becomes that display's instance.
            mine = App(self.home, {"DISPLAY": ":91"}, args=(LINK,))
            try:
                self.assertIsNone(stand_in.handed(wait=1.0))
                self.assertTrue(os.path.exists(
                    os.path.join(self.run_folder, "korvel-app.:91.sock")))
            finally:
                mine.close()
            self.assertEqual(start(dict(self.home.env, DISPLAY="unix:92.0"), LINK),
                             (0, "korvel_app: this start was handed over to the instance "
                                 "already running at the earlier releases' name (%s)\n"
                                 % os.path.join(self.run_folder, earlier.EARLIER_NAME)))
            self.assertEqual(stand_in.handed()["args"][-1], LINK)
        finally:
            stand_in.close()

    def test_with_no_runtime_folder_the_channel_is_in_a_private_folder(self):
        temporary = tempfile.mkdtemp(prefix="korvel-instances-")
        self.addCleanup(shutil.rmtree, temporary, True)
        del self.home.env["XDG_RUNTIME_DIR"]
        env = dict(self.home.env, DISPLAY=":91", TMPDIR=temporary)
        own = os.path.join(temporary, "korvel-app-%d" % os.getuid())
        socket = os.path.join(own, "korvel-app.:91.sock")
        instance = App(self.home, env)
        try:
            self.assertEqual(os.stat(own).st_mode & 0o777, 0o700)
            self.assertEqual(start(env, LINK), handed_over(":91", socket))
            instance.wait_other(lambda line: line.get("event") == "deep-link://new-url")
        finally:
            instance.close()
        self.assertEqual(os.listdir(own), [])

    def test_a_private_folder_another_account_may_enter_is_not_used(self):
        temporary = tempfile.mkdtemp(prefix="korvel-instances-")
        self.addCleanup(shutil.rmtree, temporary, True)
        own = os.path.join(temporary, "korvel-app-%d" % os.getuid())
        os.mkdir(own, 0o755)
        os.chmod(own, 0o755)
        del self.home.env["XDG_RUNTIME_DIR"]
        instance = App(self.home, {"DISPLAY": ":91", "TMPDIR": temporary})
        instance.close()
        self.assertEqual(os.listdir(own), [])


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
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

    def engine_leftovers(self, folder, proc):
        return glob.glob(os.path.join(folder, ".flatpak", "webkit-%d-*" % proc.pid))

    def check_ends_leaving_nothing(self, env, folder, socket_folder):
        for how in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(end=how.name):
                proc = self.window(env)
                try:
                    number = self.display.name
                    sockets = [n for n in os.listdir(socket_folder) if n.endswith(".sock")]
                    self.assertIn("korvel-app.%s.sock" % number, sockets)
                    for spelling in ("%s.0", "unix%s"):
                        self.assertEqual(
                            start(dict(env, DISPLAY=spelling % number), LINK, window=True),
                            handed_over(number, os.path.join(socket_folder,
                                                             "korvel-app.%s.sock" % number)))
                    # A Wayland name that does not answer leaves the X display, and its instance.
                    self.assertEqual(
                        start(dict(env, WAYLAND_DISPLAY="wayland-none"), LINK, window=True),
                        handed_over(number, os.path.join(socket_folder,
                                                         "korvel-app.%s.sock" % number)))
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

    def test_in_the_runtime_folder(self):
        env = dict(self.home.env, **self.display.env())
        run = env["XDG_RUNTIME_DIR"]
        self.check_ends_leaving_nothing(env, run, run)

    def test_with_no_runtime_folder(self):
        temporary = tempfile.mkdtemp(prefix="korvel-instances-")
        self.addCleanup(shutil.rmtree, temporary, True)
        env = dict(self.home.env, TMPDIR=temporary, **self.display.env())
        del env["XDG_RUNTIME_DIR"]
        os.makedirs(env["XDG_CACHE_HOME"], mode=0o700)
        own = os.path.join(temporary, "korvel-app-%d" % os.getuid())
        os.mkdir(own, 0o700)
        self.check_ends_leaving_nothing(env, env["XDG_CACHE_HOME"], own)


if __name__ == "__main__":
    unittest.main()
