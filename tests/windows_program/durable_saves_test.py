"""The Windows program answers a change only once it is durable, as the Linux one does: every
rename and every folder it made is covered by a flush of its folder (and every renamed file by a
flush of its bytes) before the answer. `profile add` ("Profile 'beta' saved.") and `history
restore-db` ("Restored the database ...") run under Wine with the crash-point library of the Linux
build preloaded into Wine's own processes (tests/support/crash_point_shim.cpp): the program's
flushes and writes are made in its Wine process, its renames and new folders by the Wine server,
which a prefix of this test's own starts afresh for each run, the library in it too. The order of
their calls is then read as the Linux table's is (tests/files/crash_points_test.py).

The crash points themselves (the run killed or failed at each call) are the Linux table's alone:
under Wine the renames are the Wine server's, so killing at one of them kills the server of the
whole prefix, not the program, and a failed one comes back to the program as another error than
Windows gives; what a power loss keeps is the order of the calls, which this reads.

KORVEL_WINDOWS_BUILD names the Windows build, KORVEL_CRASH_SHIM the library."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "files"))
import crash_points_test  # noqa: E402
from wine_paths import backslashes, wine_tool  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "support"))
from wine_environment import for_wine  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
SHIM = os.environ.get("KORVEL_CRASH_SHIM", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
WINE_SERVERS = ("wineserver", "/usr/lib/wine/wineserver")
RUN_SECONDS = 600


def wine_server():
    return wine_tool(*WINE_SERVERS)


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(os.path.join(WINDOWS_BUILD, "bin",
                                                                   "korvel.exe")),
                     "the Windows build has no korvel.exe")
@unittest.skipUnless(SHIM and os.path.exists(SHIM), "KORVEL_CRASH_SHIM names no library")
@unittest.skipUnless(wine_server(), "Wine's server is not installed")
class DurableSaves(unittest.TestCase):

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-durable")
        self.root = tempfile.mkdtemp(prefix="durable-", dir=WINDOWS_BUILD)
        self.addCleanup(shutil.rmtree, self.root)
        self.env = for_wine({k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")})
        self.env["WINEPREFIX"] = self.prefix
        self.program = os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")
        # The prefix made before a watched run.
        subprocess.run([WINDOWS_RUN, "--prefix", self.prefix, self.program, "--version"],
                       stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                       timeout=RUN_SECONDS, check=True)

    def server_ended(self):
        """Waits for the prefix's Wine server to end, so that the next run starts its own."""
        subprocess.run([wine_server(), "-w"], env=self.env, timeout=RUN_SECONDS, check=False)

    def run_watched(self, arguments, watched):
        """The run's (status, standard output, calls), its Wine server and the program both
        counting the calls beneath `watched`."""
        # The prefix's server gone, so that the watched run starts one with the library in it.
        self.server_ended()
        log = os.path.join(self.root, "calls.log")
        env = dict(self.env, LD_PRELOAD=SHIM, KORVEL_CRASH_UNDER=watched, KORVEL_CRASH_AT="0",
                   KORVEL_CRASH_DO="kill", KORVEL_CRASH_LOG=log)
        done = subprocess.run([WINDOWS_RUN, "--prefix", self.prefix, self.program, *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, env=env,
                              timeout=RUN_SECONDS)
        self.server_ended()
        self.assertGreaterEqual(done.returncode, 0, "korvel.exe ended at a signal")
        with open(log) as f:
            calls = [line.rstrip("\n").split(" ") for line in f if line.strip()]
        # The Wine server names a folder through the prefix's drive links ("dosdevices/c:") and
        # with a trailing "/.": each path as the one folder or file it is.
        calls = [call if call[0] == "-" else call[:2] + [os.path.realpath(p) for p in call[2:]]
                 for call in calls]
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8"), calls

    def check_durable(self, what, calls):
        self.assertTrue(any(call[0] == "-" for call in calls), "%s answered nothing" % what)
        self.assertTrue(any(len(call) > 1 and call[1] == "rename" for call in calls),
                        "%s renamed nothing the library saw: %r" % (what, calls))
        self.assertEqual(crash_points_test.durability_faults(calls), [], what)

    def test_a_saved_profile_is_durable_before_it_is_said(self):
        # The prefix's %APPDATA%, as it is made for the account that runs Wine.
        roamings = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData",
                                          "Roaming"))
        self.assertEqual(len(roamings), 1, roamings)
        roaming = os.path.realpath(roamings[0])
        # A profiles file of an earlier run would be replaced; none there, it is made.
        for folder, _, names in os.walk(roaming):
            if "profiles.toml" in names:
                os.remove(os.path.join(folder, "profiles.toml"))
        status, out, err, calls = self.run_watched(
            ["profile", "add", "beta", "--host", "127.0.0.1", "--port", "9178", "--token",
             "tok-beta"], roaming)
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("Profile 'beta' saved.\n"), out)
        self.check_durable("profile add", calls)

    def test_a_restored_database_is_durable_before_it_is_said(self):
        case = crash_points_test.RestoreDatabase(self.root)
        status, out, err, calls = self.run_watched(
            ["history", "restore-db", "1.2.3", "--offline", "--config",
             backslashes(case.config)], case.watched())
        self.assertEqual(status, 0, err)
        self.assertIn("Restored the database", out)
        self.assertEqual(case.state(), "new")
        self.check_durable("history restore-db", calls)


if __name__ == "__main__":
    unittest.main()
