"""A window start on a display the web engine's sandboxed processes cannot reach (a local X
server that listens only on its abstract socket) is refused in words before the toolkit and the
engine start, with status 1 and the window's state as it was: never the engine's own end by a
signal."""

import os
import shutil
import subprocess
import unittest

from headless_harness import APP, Home, WAIT
import process_end
import virtual_display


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


if __name__ == "__main__":
    unittest.main()
