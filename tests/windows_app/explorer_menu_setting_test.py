"""The Explorer menu switched off by korvel_app.exe under Wine is kept where the application's
installer reads it, HKEY_CURRENT_USER\\Software\\Korvel\\ExplorerMenu's DWORD "Disabled": 1 once
the user switched it off, 0 once on. The "off" outlives the program (a later start, which
switches nothing, keeps it), and the Linux program's stand-in file is not made. The value is
read back by the system's own reg.exe, in a prefix of this suite's own.

KORVEL_APP names the program (tests/support/windows_korvel_app), KORVEL_WINDOWS_BUILD the
build, KORVEL_WINE_PREFIX the suite's prefix."""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from headless_harness import WINDOWS_FOLDERS, App, Home  # noqa: E402
import process_end  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
RUN = os.path.join(HERE, "..", "support", "windows_run")
RUN_SECONDS = 300
KEY = "HKCU\\Software\\Korvel\\ExplorerMenu"


def kept_value():
    """The "Disabled" value as the registry holds it, (kind, data); none when it is not there."""
    reg = os.path.join(PREFIX, "drive_c", "windows", "system32", "reg.exe")
    done = subprocess.run([sys.executable, RUN, "--prefix", PREFIX, reg, "query", KEY, "/v",
                           "Disabled"], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_SECONDS)
    process_end.no_signal(done, "reg.exe")
    text = done.stdout.decode("utf-8", "replace")
    found = re.search(r"Disabled\s+(REG_\w+)\s+(\S+)", text)
    if done.returncode != 0 or not found:
        return None
    return found.group(1), found.group(2)


@unittest.skipUnless(WINDOWS_FOLDERS and BUILD and PREFIX, "no Windows build with a prefix")
class ExplorerMenuSetting(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.app = None
        self.addCleanup(lambda: self.app and self.app.close())
        self.env = {"KORVEL_WINE_PREFIX": PREFIX}

    def start(self):
        self.app = App(self.home, self.env)

    def switch(self, enabled):
        answer = self.app.call("set_explorer_menu", {"enabled": enabled})
        self.assertEqual(answer, {"id": answer["id"], "ok": None})
        self.assertIs(self.app.call("explorer_menu_status")["ok"], enabled)

    def test_off_is_kept_for_the_installer_and_outlives_the_program(self):
        self.start()
        self.switch(False)
        self.assertEqual(kept_value(), ("REG_DWORD", "0x1"))
        self.app.close()
        self.app = None
        # A later start switches nothing: the choice stays as the user left it.
        self.start()
        self.assertIs(self.app.call("explorer_menu_status")["ok"], False)
        self.app.close()
        self.app = None
        self.assertEqual(kept_value(), ("REG_DWORD", "0x1"))
        self.start()
        self.switch(True)
        self.assertEqual(kept_value(), ("REG_DWORD", "0x0"))
        self.switch(False)
        self.assertEqual(kept_value(), ("REG_DWORD", "0x1"))
        stand_in = os.path.join(self.home.roaming, "tessim", "Korvel", "config", "explorer-menu")
        self.assertFalse(os.path.lexists(stand_in), stand_in)
