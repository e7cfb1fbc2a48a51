"""The machine node's settings lead the Windows program as they lead the Linux one: with no
settings of this account's, `daemon get-config` shows the machine's (%ProgramData%\\Korvel\\
config.toml, under KORVEL_SYSTEM_ROOT) and `update` without --from fetches its manifest where
their [update] table says. The manifest's place is a loopback port where nothing listens: the
fetch fails, and the line said before it names the place.

KORVEL_LINUX names the Linux build's korvel, KORVEL_WINDOWS_BUILD the Windows build."""

import os
import shutil
import subprocess
import tempfile
import unittest

from wine_paths import made_prefix

HERE = os.path.dirname(os.path.abspath(__file__))
LINUX = os.environ.get("KORVEL_LINUX", "")
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
PREFIX = os.path.join(WINDOWS_BUILD, "wine-prefix-node-settings")
DRIVE_C = os.path.join(PREFIX, "drive_c")
BASE = "http://127.0.0.1:9/rel"
SETTINGS = 'port = 9178\ntoken = "machine-token"\n[update]\nmanifest_url = "%s"\nauto_check = true\n' % BASE
FETCHING = "Fetching update manifest from %s/manifest.json...\n" % BASE


@unittest.skipUnless(LINUX and WINDOWS_BUILD and os.path.exists(
    os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")), "the Windows build has no korvel.exe")
class MachineNodeSettings(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        made_prefix(WINDOWS_RUN, PREFIX, os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"),
                    RUN_SECONDS)

    def setUp(self):
        # In the prefix's drive C:, not the temporary folder, which another account may write.
        self.root = tempfile.mkdtemp(prefix="system-", dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, self.root)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("KORVEL_", "OLMET_")) and k != "XDG_CONFIG_HOME"}
        self.env["HOME"] = os.path.join(self.root, "home")
        # A lookup that missed the settings would go to the public release site: through a proxy
        # on a port where nothing listens, so that it never leaves this machine.
        self.env["HTTPS_PROXY"] = "http://127.0.0.1:9"
        self.env["NO_PROXY"] = "127.0.0.1"

    def run_program(self, program, *arguments):
        if program == "linux":
            command = [LINUX, *arguments]
            env = dict(self.env, KORVEL_SYSTEM_ROOT=os.path.join(self.root, "linux"))
        else:
            command = [WINDOWS_RUN, "--prefix", PREFIX,
                       os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"), *arguments]
            windows_root = "C:\\" + os.path.relpath(os.path.join(self.root, "windows"), DRIVE_C)
            env = dict(self.env, KORVEL_SYSTEM_ROOT=windows_root.replace("/", "\\"))
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env,
                              timeout=RUN_SECONDS)
        self.assertGreaterEqual(done.returncode, 0, "korvel %s ended at a signal" % arguments[0])
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def test_the_machines_settings_lead_the_update_on_both_systems(self):
        places = {"linux": os.path.join(self.root, "linux", "etc", "korvel", "config.toml"),
                  "windows": os.path.join(self.root, "windows", "ProgramData", "Korvel",
                                          "config.toml")}
        for program, place in places.items():
            with self.subTest(program=program):
                os.makedirs(os.path.dirname(place))
                with open(place, "w") as f:
                    f.write(SETTINGS)
                self.assertEqual(self.run_program(program, "daemon", "get-config"),
                                 (0, SETTINGS, ""))
                status, out, err = self.run_program(program, "update", "--dry-run")
                self.assertEqual(status, 1, out + err)
                self.assertEqual(out, FETCHING, err)


if __name__ == "__main__":
    unittest.main()
