"""The windowed tests' virtual displays (tests/support/virtual_display.py): many started at once
each get a display of their own, which refuses the clients of another, and a command run on
one ends with its own status, or fails in words when its display went away under it; a run
killed takes its display and its command with it."""

import os
import shutil
import subprocess
import sys
import threading
import time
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
        # Each run says its display, whether it could open it, and holds it until told.
        script = ('echo "$DISPLAY $XAUTHORITY $(%s -c \'%s\' && echo opened)"; read _; exit 0' %
                  (sys.executable, OPENS))
        runs = [subprocess.Popen([sys.executable, WRAPPER, "sh", "-c", script],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                for _ in range(TOGETHER)]
        for run in runs:
            self.addCleanup(lambda run=run: run.poll() is None and (run.kill(), run.wait()))
        # Runs that hang fail the test instead of holding it.
        guard = threading.Timer(virtual_display.START_LIMIT + 60,
                                lambda: [run.kill() for run in runs])
        guard.start()
        self.addCleanup(guard.cancel)
        said = [run.stdout.readline().split() for run in runs]
        self.assertEqual([s[2:] for s in said], [["opened"]] * TOGETHER, said)
        self.assertEqual(len({s[0] for s in said}), TOGETHER)
        # The first's number with the second's cookie, as a run given another's number would be.
        self.assertFalse(opens({"DISPLAY": said[0][0], "XAUTHORITY": said[1][1]}))
        for run in runs:
            run.stdin.close()
            process_end.expect_end(run, "virtual_display.py", 0)
            run.stdout.close()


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

    def test_the_display_and_the_command_end_with_a_killed_run(self):
        run = subprocess.Popen([sys.executable, WRAPPER, "sh", "-c",
                                'echo "$DISPLAY $XAUTHORITY"; read _'],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        with process_end.killed_past(run, virtual_display.START_LIMIT + 60):
            name, authority = run.stdout.readline().split()
            # What a killed run leaves is its folder, which nothing else will remove.
            self.addCleanup(shutil.rmtree, os.path.dirname(authority), True)
            process_end.kill_on_purpose(run, "virtual_display.py")
        deadline = time.monotonic() + process_end.END_WAIT
        while opens({"DISPLAY": name, "XAUTHORITY": authority}):
            self.assertLess(time.monotonic(), deadline, "the display outlived its run")
            time.sleep(0.1)

    def test_a_display_that_went_away_under_the_command_fails_in_words(self):
        # The server is a child of the command's parent, the wrapper: the command kills it.
        done = self.run_on_a_display('kill -KILL $(pgrep -P $PPID -x Xvfb) && sleep 1')
        self.assertEqual(done.returncode, 1)
        self.assertIn("ended by itself with signal SIGKILL", done.stderr)


if __name__ == "__main__":
    unittest.main()
