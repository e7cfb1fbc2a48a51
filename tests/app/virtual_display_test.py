"""The windowed tests' virtual displays (tests/support/virtual_display.py): many started at once
each get a display of their own, which refuses the clients of another, and a command run on
one ends with its own status, or fails in words when its display went away under it."""

import os
import subprocess
import sys
import threading
import unittest

import headless_harness  # noqa: F401 (puts tests/support on the path)
import process_end  # noqa: E402 (found through the harness's path)
import virtual_display  # noqa: E402 (found through the harness's path)

WRAPPER = virtual_display.__file__
# Opens the display its variables name and says whether it could.
OPENS = """
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
sys.exit(0 if x.XOpenDisplay(None) else 3)
"""
TOGETHER = 12


def opens(env):
    done = subprocess.run([sys.executable, "-c", OPENS], env=dict(os.environ, **env),
                          capture_output=True, timeout=60)
    process_end.no_signal(done, "a client of the display")
    return done.returncode == 0


class DisplaysStartedTogether(unittest.TestCase):
    def test_each_is_its_own_and_refuses_the_clients_of_another(self):
        displays, faults = [], []

        def start():
            try:
                displays.append(virtual_display.VirtualDisplay())
            except virtual_display.DisplayFailed as fault:
                faults.append(fault)

        starts = [threading.Thread(target=start) for _ in range(TOGETHER)]
        for thread in starts:
            thread.start()
        for thread in starts:
            thread.join(timeout=virtual_display.START_LIMIT + 10)
        for display in displays:
            self.addCleanup(display.close)
        self.assertEqual(faults, [])
        self.assertEqual(len({d.name for d in displays}), TOGETHER)
        first, second = displays[:2]
        self.assertTrue(opens(first.env()))
        # The first's number with the second's cookie, as a run given another's number would be.
        self.assertFalse(opens({"DISPLAY": first.name, "XAUTHORITY": second.authority}))


class ACommandOnADisplay(unittest.TestCase):
    def run_on_a_display(self, script):
        done = subprocess.run([sys.executable, WRAPPER, "sh", "-c", script],
                              capture_output=True, text=True, timeout=120)
        return process_end.no_signal(done, "virtual_display.py")

    def test_it_ends_with_the_commands_status_and_its_cookie_is_removed(self):
        for status in (0, 7):
            with self.subTest(status=status):
                done = self.run_on_a_display(
                    'echo "$DISPLAY $XAUTHORITY"; %s -c \'%s\' && exit %d' %
                    (sys.executable, OPENS, status))
                self.assertEqual(done.returncode, status, done.stderr)
                name, authority = done.stdout.split()
                self.assertTrue(name.startswith(":"))
                self.assertFalse(os.path.exists(authority))

    def test_a_display_that_went_away_under_the_command_fails_in_words(self):
        # The server is a child of the command's parent, the wrapper: the command kills it.
        done = self.run_on_a_display('kill -KILL $(pgrep -P $PPID -x Xvfb) && sleep 1')
        self.assertEqual(done.returncode, 1)
        self.assertIn("ended by itself with signal SIGKILL", done.stderr)


if __name__ == "__main__":
    unittest.main()
