"""The web engine's own fatal errors end the window in order. Its sandbox fails for reasons no
check of the start can list (a runtime folder below /var/tmp, where bwrap cannot lay out its
link; a cache folder there, where the engine keeps its things when no runtime folder is named),
and the engine raised a g_error for it ("Failed to fully launch dbus-proxy"), which ended the
program with SIGTRAP and left its sockets and folders behind. Now: status 3, no signal, words
naming the cause and the folder, nothing of the run's engine left (its folder, its sockets, its
processes), and the window state as it was last saved.

Also the folders the sandbox leaves: each engine process's own ("webkit-{pid}-{n}" in the run's
".flatpak") goes once that process has ended, not at the program's end; and a cache folder that
is not there yet (a new account's) is made, 0700, as the base folders' rule says."""

import glob
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from headless_harness import APP, Home, WAIT
from display_reach_test import TheWindowStateKept
import process_end

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import virtual_display  # noqa: E402
import x_client  # noqa: E402

FAILED = re.compile(
    r"^korvel_app: the web engine failed \((?P<cause>[^\n]*)\) with its sockets and sandbox "
    r"folders in the (?P<words>runtime|cache) folder (?P<place>[^;\n]*); what this run made is "
    r"removed, the window state is kept as it was last saved, and the program ends \(status 3\) "
    r"\(name another runtime folder of this account's own in XDG_RUNTIME_DIR, or start with "
    r"--headless\)$", re.M)


def processes_naming(text):
    """The processes of this machine whose command line names `text` (the engine's sandboxes
    name their folders in theirs)."""
    found = []
    for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(cmdline, "rb") as f:
                if text.encode() in f.read():
                    found.append(cmdline.split("/")[2])
        except OSError:
            pass
    return found


def wait_until(predicate, limit=WAIT):
    end = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists("/usr/bin/bwrap"),
                     "needs Xvfb and the engine's sandbox")
class ASandboxThatCannotStart(unittest.TestCase, TheWindowStateKept):
    def setUp(self):
        self.display = virtual_display.VirtualDisplay()
        self.addCleanup(self.display.close)
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.keep_state(self.home)
        self.env = dict(self.home.env, **self.display.env(), NO_AT_BRIDGE="1")

    def below_var_tmp(self):
        folder = tempfile.mkdtemp(prefix="korvel-engine-test-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o700)
        return folder

    def ends_in_order(self, words, place):
        proc = subprocess.Popen([APP], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, errors = proc.communicate(timeout=WAIT * 3)
        except subprocess.TimeoutExpired:
            process_end.stop(proc, "korvel_app (a window whose sandbox cannot start)")
            proc.stderr.close()
            self.fail("the window whose sandbox cannot start did not end")
        process_end.no_signal(proc, "korvel_app (a window whose sandbox cannot start)")
        errors = errors.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 3, errors)
        said = FAILED.search(errors)
        self.assertIsNotNone(said, errors)
        self.assertEqual((said["words"], said["place"]), (words, place))
        self.assertIn("Failed to fully launch dbus-proxy", said["cause"])
        # Nothing of the run's engine is left: its folder (its sockets, its sandbox folders), and
        # none of its processes, which name their folder, still runs.
        self.assertEqual([n for n in os.listdir(place) if n.startswith("korvel-engine.")], [])
        self.assertTrue(wait_until(lambda: not processes_naming(place)),
                        processes_naming(place))
        self.assert_state_kept()

    def test_a_runtime_folder_below_var_tmp(self):
        self.env["XDG_RUNTIME_DIR"] = self.below_var_tmp()
        self.ends_in_order("runtime", self.env["XDG_RUNTIME_DIR"])
        self.assertEqual(os.listdir(self.env["XDG_RUNTIME_DIR"]), [])

    def test_with_no_runtime_folder_a_cache_folder_below_var_tmp(self):
        del self.env["XDG_RUNTIME_DIR"]
        self.env["XDG_CACHE_HOME"] = self.below_var_tmp()
        self.ends_in_order("cache", self.env["XDG_CACHE_HOME"])


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists("/usr/bin/bwrap"),
                     "needs Xvfb and the engine's sandbox")
class TheSandboxFolders(unittest.TestCase):
    def setUp(self):
        self.display = virtual_display.VirtualDisplay()
        self.addCleanup(self.display.close)
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.env = dict(self.home.env, **self.display.env(), NO_AT_BRIDGE="1",
                        KORVEL_SHELL_TRACE="1")

    def window(self, script):
        self.env["KORVEL_SHELL_PAGE"] = "index.html?script=" + urllib.parse.quote(
            json.dumps(script))
        proc = subprocess.Popen([APP], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process_end.stop, proc, "korvel_app (window)", 0, WAIT)
        return proc

    def sandbox_folders(self, run):
        return sorted(glob.glob(os.path.join(run, "korvel-engine.*", ".flatpak", "webkit-*")))

    def test_an_ended_engine_process_leaves_no_folder(self):
        """A torn-out window opened and closed: its page's process ends, and its sandbox folder
        goes with it while the program runs on."""
        proc = self.window([["open_detached_window", {"request": {
            "kind": "terminal", "resourceId": "gone", "title": "Torn out"}}]])
        run = self.env["XDG_RUNTIME_DIR"]
        for name, value in self.display.env().items():
            self.addCleanup(os.environ.__setitem__ if name in os.environ else os.environ.pop,
                            *((name, os.environ[name]) if name in os.environ else (name,)))
            os.environ[name] = value
        x = x_client.Display()
        self.addCleanup(x.close)
        torn_out = x.wait_for_title("Torn out - Korvel", WAIT)
        self.assertTrue(wait_until(lambda: len(self.sandbox_folders(run)) >= 2),
                        self.sandbox_folders(run))
        with_both = set(self.sandbox_folders(run))
        x.ask_to_close(torn_out)
        # The main window's page process still runs, and keeps its folder; the torn-out one's
        # goes once its process has ended.
        self.assertTrue(wait_until(lambda: len(set(self.sandbox_folders(run))) < len(with_both)),
                        self.sandbox_folders(run))
        self.assertIsNone(proc.poll())
        self.assertTrue(self.sandbox_folders(run))


class ANewAccountsCacheFolder(unittest.TestCase):
    """A cache folder that is not there yet, with no runtime folder named, is made 0700 and
    passes the start's checks; a folder above it that is not there is still refused."""

    def test_is_made_0700(self):
        home = Home()
        self.addCleanup(home.cleanup)
        env = dict(home.env, DISPLAY=":1")
        del env["XDG_RUNTIME_DIR"]
        del env["XDG_CACHE_HOME"]
        cache = os.path.join(home.root, ".cache")
        done = subprocess.run([APP], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=WAIT * 3)
        process_end.no_signal(done, "korvel_app (a window start)")
        errors = done.stderr.decode("utf-8", "replace")
        # Past the cache folder's checks: the display :1 (none here) is what refuses it.
        self.assertNotIn("the cache folder", errors)
        self.assertEqual(stat.S_IMODE(os.lstat(cache).st_mode), 0o700, errors)
        self.assertTrue(stat.S_ISDIR(os.lstat(cache).st_mode))


if __name__ == "__main__":
    unittest.main()
