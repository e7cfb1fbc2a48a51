"""Where korvel_app.exe keeps its own node under Wine: "local-node" in the local data folder
(%LOCALAPPDATA%\\dev.tessim.korvel), which Windows keeps on this machine alone, never in the
roaming folder a roaming profile carries to other machines. A node an earlier release set up in
the roaming folder (%APPDATA%\\dev.tessim.korvel\\local-node) is used where it is, nothing of it
moved or changed, as long as none is set up in the local data folder; once one is there, that one
is the node. The home's path holds a name outside the code page, which the answers keep.

The node of each case runs on its own (its settings say the desktop does not manage it), so that
the program starts nothing; `local_runtime_status` names its folder and port, and
`get_client_storage_info` the local data folder.

KORVEL_APP names the program (tests/support/windows_korvel_app), KORVEL_WINDOWS_BUILD the
build."""

import os
import socket
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from headless_harness import WINDOWS_FOLDERS, App, Home  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
IDENTIFIER = "dev.tessim.korvel"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@unittest.skipUnless(WINDOWS_FOLDERS and BUILD and
                     os.path.exists(os.path.join(BUILD, "bin", "korvel.exe")),
                     "needs the Windows build, with the korvel.exe beside korvel_app.exe")
class NodePlace(unittest.TestCase):
    def setUp(self):
        self.home = Home(name_prefix="korvel-app-Zoé-")
        self.addCleanup(self.home.cleanup)
        self.local = os.path.join(self.home.root, "AppData", "Local", IDENTIFIER, "local-node")
        self.roaming = os.path.join(self.home.roaming, IDENTIFIER, "local-node")

    def set_up_node(self, folder):
        """A node set up in `folder` that runs on its own; answers its settings' text."""
        config = os.path.join(folder, "config")
        os.makedirs(config, mode=0o700)
        for made in (folder, config):
            os.chmod(made, 0o700)
        text = "managed_by_app = false\nport = %d\n" % free_port()
        path = os.path.join(config, "config.toml")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(text)
        return text

    def status(self):
        app = App(self.home)
        try:
            status = app.call("local_runtime_status")["ok"]
            listed = app.call("get_client_storage_info")["ok"]["locations"]
        finally:
            app.close()
        return status, {location["label"]: location["path"] for location in listed}

    def test_the_node_is_kept_in_the_local_data_folder_and_an_earlier_ones_used_where_it_is(self):
        rows = [
            ("no node anywhere", (), None),
            ("a node in the local data folder", ("local",), "local"),
            ("a node an earlier release set up in the roaming folder", ("roaming",), "roaming"),
            ("a node in both", ("roaming", "local"), "local"),
        ]
        for name, set_up, used in rows:
            with self.subTest(name):
                for folder in (self.local, self.roaming):
                    if os.path.isdir(folder):
                        for below, _, files in os.walk(folder, topdown=False):
                            for file in files:
                                os.remove(os.path.join(below, file))
                            os.rmdir(below)
                folders = {"local": self.local, "roaming": self.roaming}
                texts = {where: self.set_up_node(folders[where]) for where in set_up}
                status, storage = self.status()
                self.assertEqual(storage["Local app data"], self.home.as_the_program_names(
                    os.path.dirname(self.local)), storage)
                self.assertEqual(storage["App data"], self.home.as_the_program_names(
                    os.path.dirname(self.roaming)), storage)
                if used is None:
                    self.assertEqual(status["state"], "not_set_up", status)
                    self.assertIsNone(status["dir"], status)
                    continue
                self.assertEqual(status["state"], "promoted", status)
                self.assertEqual(status["dir"], self.home.as_the_program_names(folders[used]),
                                 status)
                port = int(texts[used].split("port = ")[1])
                self.assertEqual(status["port"], port, status)
                # Nothing of any node was moved or changed.
                for where, text in texts.items():
                    with open(os.path.join(folders[where], "config", "config.toml")) as f:
                        self.assertEqual(f.read(), text, where)


if __name__ == "__main__":
    unittest.main()
