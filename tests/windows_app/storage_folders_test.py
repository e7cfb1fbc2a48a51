"""korvel_app.exe's storage folders under Wine: a folder the page asks to open is the listed one
however Windows spells it, its ASCII letters in any case or with the extended-length prefix,
and the folder opened is the listed one's own path; a path that differs in anything else (a
trailing separator, another folder) is refused as on Linux.

KORVEL_APP names the program (tests/support/windows_korvel_app), KORVEL_WINDOWS_BUILD the
build, KORVEL_WINE_PREFIX the suite's prefix."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from headless_harness import WINDOWS_FOLDERS, App, Home  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
REFUSED = "path is not a Korvel client storage location"


def ascii_upper(text):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text)


@unittest.skipUnless(WINDOWS_FOLDERS and BUILD and PREFIX, "no Windows build with a prefix")
class StorageFolders(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.app = App(self.home, {"KORVEL_WINE_PREFIX": PREFIX})
        self.addCleanup(self.app.close)

    def test_a_listed_folder_opens_in_any_ascii_case_and_with_the_long_prefix(self):
        locations = self.app.call("get_client_storage_info")["ok"]["locations"]
        config = next(l["path"] for l in locations if l["label"] == "Local app data")
        self.assertTrue(config.endswith("\\AppData\\Local\\dev.tessim.korvel"), config)
        for spelling in (config, ascii_upper(config), "\\\\?\\" + config,
                         "\\\\?\\" + config.lower()):
            with self.subTest(path=spelling):
                answer = self.app.call("open_client_storage_folder", {"path": spelling})
                self.assertNotIn("err", answer, answer.get("err"))
                revealed = self.app.wait_other(lambda l: "reveal" in l.get("shell", {}))
                self.assertEqual(revealed, {"shell": {"reveal": config}})
                self.app.other.clear()
        for spelling in (config + "\\", config + "x", config + "\\..\\dev.tessim.korvel",
                         "\\\\?\\unc\\" + config):
            with self.subTest(path=spelling):
                self.assertEqual(self.app.call("open_client_storage_folder",
                                               {"path": spelling}).get("err"), REFUSED)


if __name__ == "__main__":
    unittest.main()
