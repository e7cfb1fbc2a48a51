"""`korvel.exe --version` starts without the system libraries it does not call: shell32 (and
the user32, gdi32 and ole32 Wine's shell32 brings), iphlpapi (and its dnsapi), bcrypt, advapi32
(and its sechost) and ws2_32 are loaded at their first call alone
(tools/windows_build/delay_loading.cmake), Winsock started as ws2_32 is loaded rather than by
Asio's static start (platform/deferred_winsock_windows.cpp), and a command that calls them still
has them: a connection is tried and refused, not failed for a Winsock never started. Wine's list of the libraries a process loads (WINEDEBUG=+loaddll)
says which. How long a start takes is measured in bench/, not here.

KORVEL_WINDOWS_BUILD names the Windows build, whose korvel.exe runs in a prefix of this test's own
(wine-prefix-start)."""

import os
import re
import subprocess
import sys
import unittest

from wine_paths import wine_tool

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from wine_environment import for_wine  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
WINE_PLACES = ("wine64", "/usr/lib/wine/wine64")
RUN_SECONDS = 600
NOT_AT_START = {"shell32.dll", "ole32.dll", "oleaut32.dll", "user32.dll", "gdi32.dll",
                "iphlpapi.dll", "dnsapi.dll", "bcrypt.dll", "advapi32.dll", "sechost.dll",
                "ws2_32.dll"}


def wine():
    return wine_tool(*WINE_PLACES)


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(os.path.join(WINDOWS_BUILD, "bin",
                                                                   "korvel.exe")) and wine(),
                     "the Windows build has no korvel.exe")
class StartLibraries(unittest.TestCase):

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-start")
        self.program = os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")
        self.env = for_wine({k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")})
        # The prefix made as every test's is (windows_run), before Wine is asked what it loads.
        subprocess.run([WINDOWS_RUN, "--prefix", self.prefix, self.program, "--version"],
                       stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                       timeout=RUN_SECONDS, check=True)

    def loaded(self, arguments, variables=None):
        """The libraries korvel.exe's own process loaded, by file name, and how it ended."""
        variables = variables or {}
        env = dict(self.env, WINEPREFIX=self.prefix, WINEDEBUG="+pid,+loaddll",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEARCH="win64")
        # units_start.exe sets the variables for korvel.exe alone (Wine sets %APPDATA% itself).
        sets = [word for name, value in variables.items() for word in ("--set", name + "=" + value)]
        starter = os.path.join(WINDOWS_BUILD, "bin", "units_start.exe")
        done = subprocess.run([wine(), starter, *sets, self.program, *arguments],
                              stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=RUN_SECONDS)
        self.assertGreaterEqual(done.returncode, 0, "korvel.exe ended at a signal")
        said = done.stderr.decode("utf-8", "replace")
        # Each line names its process; korvel.exe's is the one that loaded korvel.exe.
        own = re.search(r"^([0-9a-f]+):[0-9a-f]+:trace:loaddll:.*korvel\.exe", said,
                        re.MULTILINE)
        self.assertIsNotNone(own, said[-2000:])
        names = re.findall(r"^%s:[0-9a-f]+:trace:loaddll:\S+ Loaded L\"[^\"]*\\\\([^\"\\\\]+)\""
                           % own.group(1), said, re.MULTILINE)
        self.said = said
        return done.returncode, {name.lower() for name in names}

    def test_the_version_loads_none_of_what_it_does_not_call(self):
        status, loaded = self.loaded(["--version"])
        self.assertEqual(status, 0)
        self.assertIn("kernel32.dll", loaded)
        self.assertEqual(loaded & NOT_AT_START, set(), sorted(loaded))

    def test_a_command_that_calls_them_loads_them(self):
        # With %APPDATA% empty the profiles are in the known folder, which shell32 names.
        status, loaded = self.loaded(["profile", "list"], {"APPDATA": ""})
        self.assertEqual(status, 0)
        self.assertIn("shell32.dll", loaded)

    def test_a_connection_loads_winsock_started(self):
        # Nothing listens on port 1 of the loopback: the connection is refused by the system,
        # which it only is once Winsock was started.
        status, loaded = self.loaded(["--host", "127.0.0.1", "--port", "1", "--token", "t", "ls"])
        self.assertEqual(status, 1)
        self.assertIn("ws2_32.dll", loaded)
        self.assertTrue("Connection refused" in self.said, self.said[-600:])


if __name__ == "__main__":
    unittest.main()
