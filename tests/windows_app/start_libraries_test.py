"""`korvel_app.exe --version` starts without the system libraries it does not call: shell32 (and
the user32, gdi32 and ole32 Wine's shell32 brings), iphlpapi (and its dnsapi) and bcrypt are
loaded at their first call alone (tools/windows_build/delay_loading.cmake), as korvel.exe's are.
Wine's list of the libraries a process loads (WINEDEBUG=+loaddll) says which. How long a start
takes is measured in bench/windows_app_timing, not here.

KORVEL_WINDOWS_BUILD names the Windows build, whose korvel_app.exe runs in the build's prefix
(made by tests/support/windows_run)."""

import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402
from wine_environment import for_wine  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
WINE_PLACES = ("wine64", "/usr/lib/wine/wine64")
RUN_SECONDS = 600
NOT_AT_START = {"shell32.dll", "ole32.dll", "oleaut32.dll", "user32.dll", "gdi32.dll",
                "iphlpapi.dll", "dnsapi.dll", "bcrypt.dll"}


def wine():
    return next((found for found in map(shutil.which, WINE_PLACES) if found), None)


@unittest.skipUnless(WINDOWS_BUILD and wine() and os.path.exists(
    os.path.join(WINDOWS_BUILD, "bin", "korvel_app.exe")),
    "the Windows build has no korvel_app.exe")
class StartLibraries(unittest.TestCase):
    def test_the_version_loads_none_of_what_it_does_not_call(self):
        prefix = os.path.join(WINDOWS_BUILD, "wine-prefix")
        program = os.path.join(WINDOWS_BUILD, "bin", "korvel_app.exe")
        env = for_wine({k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")})
        # The prefix made as every test's is, before Wine is asked what the program loads.
        made = subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", prefix, program,
                               "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, timeout=RUN_SECONDS)
        process_end.no_signal(made, "korvel_app.exe --version")
        self.assertEqual(made.returncode, 0, made.stderr)
        done = subprocess.run(
            [wine(), program, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
            env=dict(env, WINEPREFIX=prefix, WINEDEBUG="+pid,+loaddll", WINEARCH="win64",
                     WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"),
            timeout=RUN_SECONDS)
        process_end.no_signal(done, "korvel_app.exe --version")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, made.stdout)
        said = done.stderr.decode("utf-8", "replace")
        # Each line names its process; the program's is the one that loaded korvel_app.exe.
        own = re.search(r"^([0-9a-f]+):[0-9a-f]+:trace:loaddll:.*korvel_app\.exe", said,
                        re.MULTILINE)
        self.assertIsNotNone(own, said[-2000:])
        loaded = {name.lower() for name in re.findall(
            r"^%s:[0-9a-f]+:trace:loaddll:\S+ Loaded L\"[^\"]*\\\\([^\"\\\\]+)\"" % own.group(1),
            said, re.MULTILINE)}
        self.assertIn("kernel32.dll", loaded)
        self.assertEqual(loaded & NOT_AT_START, set(), sorted(loaded))


if __name__ == "__main__":
    unittest.main()
