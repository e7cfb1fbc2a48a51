"""The Explorer menu switched off by korvel_app.exe under Wine is kept where the application's
installer reads it, HKEY_CURRENT_USER\\Software\\Korvel\\ExplorerMenu's DWORD "Disabled": 1 once
the user switched it off, 0 once on. The "off" outlives the program (a later start, which
switches nothing, keeps it), and the Linux program's stand-in file is not made. The value is
read back by the system's own reg.exe, in a prefix of this suite's own.

The menu is said to be written by its first entry's key under the folder background's menu
(Directory\\Background\\shell\\Korvel\\shell\\01session) alone: menus written in part by the
system's reg.exe (an install cut short, one base alone, the others alone) are answered by that
key, whatever the other bases hold.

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
BASES = ("Directory\\shell", "Directory\\Background\\shell", "Drive\\shell")
FOLDER, BACKGROUND, DRIVE = BASES


def menu_keys(base, verb=True, entries=("01session", "02project"), commands=True):
    """The keys (with their values) of the menu under one base, as an install writes them: the
    verb key when `verb`, then each of `entries` with its command key when `commands`."""
    top = "HKEY_CURRENT_USER\\Software\\Classes\\%s\\Korvel" % base
    keys = [(top, {"MUIVerb": "Korvel", "Icon": '"C:\\k\\korvel_app.exe",0',
                   "SubCommands": ""})] if verb else []
    for entry in entries:
        keys.append(("%s\\shell\\%s" % (top, entry), {"MUIVerb": entry}))
        if commands:
            keys.append(("%s\\shell\\%s\\command" % (top, entry),
                         {"": '"C:\\k\\korvel_app.exe" --shell-open session "%V"'}))
    return keys


def registry_file(keys):
    """A file reg.exe imports that writes `keys`, in the system's form (UTF-16 with its mark)."""
    def text(value):
        return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        lines.append("[%s]" % key)
        lines.extend("%s=%s" % ("@" if not name else text(name), text(data))
                     for name, data in values.items())
        lines.append("")
    return ("\r\n".join(lines) + "\r\n").encode("utf-16")


def reg(*arguments):
    reg_exe = os.path.join(PREFIX, "drive_c", "windows", "system32", "reg.exe")
    done = subprocess.run([sys.executable, RUN, "--prefix", PREFIX, reg_exe, *arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS)
    process_end.no_signal(done, "reg.exe")
    return done


def kept_value():
    """The "Disabled" value as the registry holds it, (kind, data); none when it is not there."""
    done = reg("query", KEY, "/v", "Disabled")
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

    def test_the_menu_is_said_written_by_its_first_entry_under_the_backgrounds_menu(self):
        rows = [
            ("none", [], False),
            ("all three bases", menu_keys(FOLDER) + menu_keys(BACKGROUND) + menu_keys(DRIVE),
             True),
            ("only the folder's menu", menu_keys(FOLDER), False),
            ("only the background's menu", menu_keys(BACKGROUND), True),
            ("the folder's and the drive's menus", menu_keys(FOLDER) + menu_keys(DRIVE), False),
            ("cut short in the background's menu before its first entry",
             menu_keys(FOLDER) + menu_keys(BACKGROUND, entries=()), False),
            ("the background's first entry's key alone",
             menu_keys(BACKGROUND, verb=False, entries=("01session",), commands=False), True),
            ("the background's second entry alone",
             menu_keys(BACKGROUND, entries=("02project",)), False),
            ("the background's first entry and the folder's menu cut short",
             menu_keys(FOLDER, entries=()) + menu_keys(BACKGROUND, entries=("01session",)), True),
        ]
        self.start()
        for name, keys, written in rows:
            with self.subTest(name):
                # Each row begins with no menu: the program removes every base's.
                self.assertEqual(self.app.call("set_explorer_menu", {"enabled": False})["ok"],
                                 None)
                self.assertIs(self.app.call("explorer_menu_status")["ok"], False)
                if keys:
                    made = os.path.join(self.home.root, "menu.reg")
                    with open(made, "wb") as f:
                        f.write(registry_file(keys))
                    done = reg("import", self.home.as_the_program_names(made))
                    self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
                    first = reg("query", keys[0][0])
                    self.assertEqual(first.returncode, 0, "the row's keys are there: " + keys[0][0])
                self.assertIs(self.app.call("explorer_menu_status")["ok"], written)
