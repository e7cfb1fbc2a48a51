"""A verified update applied by korvel_app.exe under Wine: the staged installer checked again, the
update's script written into a private folder of its own and the system's PowerShell started to
run it (Wine has none: a stand-in of the tests' own, put at its System32 path in a prefix of this
suite's own, records how it was started), then the program's orderly end; a tampered file, or no
PowerShell, starts nothing and the program goes on.

The prefix's System32 folder already holds Wine's own powershell.exe, a link to the base prefix's
file: the suite removes that name from its own prefix and puts its stand-in there as a new file,
never writing into a linked one."""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from headless_harness import App, Home, WAIT  # noqa: E402
import process_end  # noqa: E402
import update_kit as kit  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first start in a prefix copies it; on a loaded machine a run under Wine takes seconds.
TOOL_SECONDS = 300
POWERSHELL = "C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"
ARGUMENTS = ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle",
             "Hidden", "-File"]
SIZE = 300000


def payload():
    return bytes((i * 7 + 3) % 251 for i in range(SIZE))


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


@unittest.skipUnless(BUILD and PREFIX and
                     os.path.exists(os.path.join(BUILD, "bin", "stand_in_powershell.exe")),
                     "needs the Windows build's stand-in PowerShell and a prefix of the suite's own")
class ApplyUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The prefix is made by its first run: the stand-in, run by hand without arguments, says
        # how it is used and ends with 2.
        ran = subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", PREFIX,
                              os.path.join(BUILD, "bin", "stand_in_powershell.exe")],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=TOOL_SECONDS)
        if ran.returncode != 2:
            raise unittest.SkipTest("the prefix %s cannot be made: %s" % (
                PREFIX, ran.stderr.decode("utf-8", "replace")[-300:]))
        cls.folder = os.path.join(PREFIX, "drive_c", "windows", "system32", "WindowsPowerShell",
                                  "v1.0")

    def setUp(self):
        # A user whose name holds a single quote: the installer's path holds it too.
        self.home = Home(name_prefix="korvel-o'brien-")
        self.rel = os.path.join(self.home.root, "release")
        os.makedirs(self.rel)
        self.app = None
        self.place_powershell(present=True)

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.cleanup()

    def place_powershell(self, present):
        """The stand-in at PowerShell's path, or nothing there; its records of a run go."""
        os.makedirs(self.folder, exist_ok=True)
        for name in ("powershell.exe", "arguments.txt", "streams.txt", "script.ps1"):
            path = os.path.join(self.folder, name)
            if os.path.lexists(path):
                os.unlink(path)  # this prefix's name alone: a linked file stays as it is
        if present:
            target = os.path.join(self.folder, "powershell.exe")
            shutil.copyfile(os.path.join(BUILD, "bin", "stand_in_powershell.exe"), target)
            os.chmod(target, 0o755)

    @property
    def updates(self):
        return os.path.join(self.home.root, "AppData", "Local", "dev.tessim.korvel", "updates")

    def stage(self, data):
        with open(os.path.join(self.rel, "setup.exe"), "wb") as f:
            f.write(payload())
        artifact = kit.signed_artifact(self.rel, "setup.exe")
        os.makedirs(self.updates, exist_ok=True)
        with open(os.path.join(self.updates, "setup.exe"), "wb") as f:
            f.write(data)
        return artifact

    def start(self):
        self.app = App(self.home, extra_env={"KORVEL_WINE_PREFIX": PREFIX})
        return self.app

    def record(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read().decode("utf-8")

    def test_a_verified_update_is_handed_to_powershell_and_the_program_ends(self):
        artifact = self.stage(payload())
        app = self.start()
        answer = app.call("apply_client_update", {"artifact": artifact})
        self.assertNotIn("err", answer)
        self.assertIsNone(answer["ok"])
        # The orderly end half a second after the answer, with status 0.
        process_end.expect_end(app.proc, "korvel_app --headless after the update's start", 0,
                               WAIT)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(os.path.join(self.folder, "arguments.txt")) and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        words = self.record("arguments.txt").split("\n")
        self.assertEqual(words[:7], ARGUMENTS)
        self.assertEqual(words[8:], [""])
        script = words[7]
        found = re.fullmatch(r"(.*\\korvel-update-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                             r"[89ab][0-9a-f]{3}-[0-9a-f]{12})\\korvel-update\.ps1", script)
        self.assertIsNotNone(found, script)
        self.assertEqual(self.record("streams.txt"), "char char char\n")
        text = self.record("script.ps1")
        installer = self.home.as_the_program_names(os.path.join(self.updates, "setup.exe"))
        self.assertIn("'", installer)
        lines = text.split("\r\n")
        self.assertEqual(lines[0], "$log = " + quoted(found.group(1) + "\\korvel-update.log"))
        self.assertEqual(lines[1], "$installer = " + quoted(installer))
        self.assertRegex(lines[2], r"^\$oldApp = '[A-Z]:\\.*\\korvel_app\.exe'$")
        self.assertNotIn("\n", text.replace("\r\n", ""))
        self.assertIn("'korvel-update start (installer='", text)
        # The program's end is the update's, after its two steps were logged.
        log = self.home.log_text()
        for line in ("installing a verified update", "staging the Windows update helper",
                     "an update's install began"):
            self.assertIn(line, log)
        # The script, not the program, deletes the installer once it has run.
        self.assertTrue(os.path.exists(os.path.join(self.updates, "setup.exe")))

    def test_a_tampered_installer_starts_nothing(self):
        data = payload()
        artifact = self.stage(data[:-1] + bytes([data[-1] ^ 1]))
        app = self.start()
        self.assertEqual(app.call("apply_client_update", {"artifact": artifact})["err"],
                         "Update rejected: setup.exe does not match its signed SHA-256 - "
                         "download it again")
        self.assertIsNone(app.call("staged_artifact_path", {"artifact": artifact})["ok"])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "arguments.txt")))

    def test_without_powershell_the_start_fails_and_the_program_goes_on(self):
        self.place_powershell(present=False)
        artifact = self.stage(payload())
        app = self.start()
        err = app.call("apply_client_update", {"artifact": artifact})["err"]
        self.assertTrue(err.startswith("spawn installer shim failed (%s): " % POWERSHELL), err)
        self.assertGreater(len(err), len("spawn installer shim failed (%s): " % POWERSHELL))
        # Still running, the installer still staged.
        self.assertEqual(app.call("staged_artifact_path", {"artifact": artifact})["ok"],
                         self.home.as_the_program_names(os.path.join(self.updates, "setup.exe")))


if __name__ == "__main__":
    unittest.main()
