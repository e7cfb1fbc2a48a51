"""Both the file door and korvel_app --headless on Debian's real drivers of the disks a user's
files go through: fusefat on a FAT image (every entry shown 0700, chmod ENOSYS, names with : ? * <
> refused with EPERM) and exfat-fuse on an exFAT image mounted for another account
(uid=65534,gid=65534,umask=077: every entry shown as that account's, names refused with ENOENT),
each on an image of the test's own in a mount namespace of its own (tests/support/real_mount).
What holds no secret is saved where no mode is set, a secret is refused in words that name the
file system, what is made on a disk mounted for another account is refused as such, a name the
file system refuses is said as such, and no refusal leaves a file of the program's. Skipped, saying
why, where the account may not mount or a driver is missing."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

from headless_harness import App, Home
from stand_in_node import StandInNode
import update_kit as kit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

REAL_MOUNT = os.environ.get("REAL_MOUNT", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "support", "real_mount"))
DOOR_TEST = os.environ.get("LIMITED_MOUNT_DOOR_TEST", "limited_mount_door_test")
NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
FUSEFAT = "fusefat"
EXFAT_FOR_NOBODY = "exfat-fuse:uid=65534,gid=65534,umask=077"
# What each driver does, in the words of the tests' own FUSE file system's modes, for the door's
# cases (tests/files/limited_mount_door_test.cpp).
DOOR_MODES = {
    FUSEFAT: "chmod=ENOSYS,one-mode=0700,no-links,no-rename-flags,refused-names=EPERM",
    EXFAT_FOR_NOBODY: "owner=65534,no-links,no-rename-flags,refused-names=ENOENT",
}


def b64(data):
    return base64.b64encode(data).decode()


def mount_missing(driver):
    """Why `driver` cannot be mounted here (the account may not mount, a program is missing), or
    None."""
    with tempfile.TemporaryDirectory() as folder:
        disk = os.path.join(folder, "disk")
        os.mkdir(disk)
        probe = subprocess.run([REAL_MOUNT, driver, os.path.join(folder, "disk.img"), disk,
                                "/bin/true"], capture_output=True, timeout=60)
    if probe.returncode == 77:
        return probe.stderr.decode(errors="replace").strip()
    if probe.returncode != 0:
        raise AssertionError("real_mount %s ended with %s: %s" % (
            driver, process_end.describe(probe.returncode),
            probe.stderr.decode(errors="replace")))
    return None


class OnARealDisk(unittest.TestCase):
    """A disk image of the case's own (its folder `disk`), mounted by `driver` for each program
    run on it."""
    driver = None

    @classmethod
    def setUpClass(cls):
        missing = mount_missing(cls.driver)
        if missing:
            raise unittest.SkipTest(missing)

    def setUp(self):
        self.home = Home()
        self.disk = os.path.join(self.home.root, "disk")
        os.mkdir(self.disk)
        self.image = os.path.join(self.home.root, "disk.img")
        self.app = None
        self.node = None

    def tearDown(self):
        if self.app:
            self.app.close()
        if self.node:
            self.node.stop()
        self.home.cleanup()

    def launcher(self):
        return [REAL_MOUNT, self.driver, self.image, self.disk]

    def on_disk(self, *argv, timeout=120):
        """A program run with the disk mounted; its end checked."""
        done = subprocess.run([*self.launcher(), *argv], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        process_end.no_signal(done, os.path.basename(argv[0]))
        return done

    def left(self):
        """Every entry the disk holds, as paths beneath it."""
        done = self.on_disk("/usr/bin/find", self.disk, "-mindepth", "1", "-printf", "%P\\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        return sorted(done.stdout.decode().split())

    def start_app(self, **env):
        self.home.env.update(env)
        self.app = App(self.home, launcher=self.launcher())

    def stand_in_node(self):
        fixture = os.path.join(self.home.root, "fixture.json")
        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"fs_read_chunk": [{"type": "fs_chunk", "request_id": None,
                                          "data": b64(b"hello"), "offset": 0, "total_size": 5,
                                          "eof": True, "node_id": NODE}]}, f)
        self.node = StandInNode("--fixture", fixture, push=True)

    def downloads_on_disk(self):
        config = self.home.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.disk)

    def connect(self):
        answer = self.app.call("connect", {"addresses": [self.node.address], "token": "T"})
        self.assertIn("ok", answer, answer)

    def call(self, cmd, args):
        return self.app.call(cmd, args)

    def test_the_doors_cases(self):
        done = subprocess.run([*self.launcher(), DOOR_TEST], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120,
                              env=dict(os.environ, KORVEL_LIMITED_MOUNT=self.disk,
                                       KORVEL_LIMITED_MODES=DOOR_MODES[self.driver]))
        process_end.no_signal(done, "limited_mount_door_test")
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))

    def refused_name(self, name, character):
        return ("%s: the file system there (fuse) takes no name that holds \"%s\" (as FAT, exFAT "
                "and NTFS take none that holds \" * : < > ? \\ | or a control character); nothing "
                "was saved. Choose a name without it" % (os.path.join(self.disk, name),
                                                         character))


class OnFusefat(OnARealDisk):
    driver = FUSEFAT

    def test_what_holds_no_secret_is_saved_and_a_secret_is_refused_in_words(self):
        data = b"an installer" * 1000
        releases = os.path.join(self.home.root, "releases")
        clients = os.path.join(self.home.root, "clients", "app_installer")
        os.makedirs(releases)
        os.makedirs(clients)
        for folder, name in ((releases, "setup.exe"), (clients, "windows-x64")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        artifact = kit.signed_artifact(releases, "setup.exe")
        node = kit.testnode(os.path.dirname(clients), "T")
        try:
            self.start_app(**{name: os.path.join(self.disk, folder) for name, folder in (
                ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                ("XDG_CACHE_HOME", "cache"))})
            request = {"kind": "node", "resourceId": "n1", "title": "Node", "nodeId": "N"}
            opened = self.call("open_detached_window", {"request": request})
            self.assertIn("ok", opened, opened)
            profile = {"name": "work", "nodes": [{"node_id": "n1", "address": "127.0.0.1:9"}],
                       "token": "T-work", "is_default": False}
            refused = self.call("save_profile", {"profile": profile})
            self.assertIn("err", refused, refused)
            for words in ("the file system there (fuse) sets no mode: giving it the owner-only "
                          "mode", "was refused (Function not implemented (os error 38))"):
                self.assertIn(words, refused["err"])
            self.assertNotIn(".tmp", refused["err"])
            staged = self.call("download_client_artifact_http",
                               {"baseUrl": "http://" + node.address + "/", "token": "T",
                                "artifact": artifact})
            self.assertEqual(staged.get("ok"),
                             os.path.join(self.disk, "cache", "dev.tessim.korvel", "updates",
                                          "setup.exe"), staged)
            self.app.close()
            self.app = None
        finally:
            node.stop()
        left = self.left()
        for saved in ("config/dev.tessim.korvel/torn-out-windows.json",
                      "cache/dev.tessim.korvel/updates/setup.exe"):
            self.assertIn(saved, left)
        self.assertTrue([n for n in left if n.startswith("data/korvel/korvel-app.log.")], left)
        self.assertFalse([n for n in left if "profiles.json" in n or n.endswith((".tmp", ".part",
                                                                                ".partial"))],
                         left)

    def test_saves_there_and_names_it_refuses(self):
        self.stand_in_node()
        self.downloads_on_disk()
        self.start_app()
        self.connect()
        saved = os.path.join(self.disk, "Saved.txt")
        for cmd, args, answer in (
                ("save_file_to_disk", {"path": saved, "dataBase64": b64(b"x")}, None),
                ("fs_download_to_path", {"srcPath": "/srv/f", "nodeId": "",
                                         "destPath": os.path.join(self.disk, "f.txt")}, None),
                # Over the file just saved, which keeps the mode it shows.
                ("fs_download_to_path", {"srcPath": "/srv/f", "nodeId": "",
                                         "destPath": os.path.join(self.disk, "f.txt")}, None),
                ("fs_download_to_downloads", {"srcPath": "/srv/f", "filename": "g.txt",
                                              "nodeId": ""}, os.path.join(self.disk, "g.txt"))):
            with self.subTest(cmd=cmd):
                done = self.call(cmd, args)
                self.assertIn("ok", done, done)
                self.assertEqual(done["ok"], answer)
        for cmd, args, said in (
                ("save_file_to_disk", {"path": os.path.join(self.disk, "a:b.txt"),
                                       "dataBase64": b64(b"x")},
                 "failed to write " + self.refused_name("a:b.txt", ":")),
                ("fs_download_to_path", {"srcPath": "/srv/f", "nodeId": "",
                                         "destPath": os.path.join(self.disk, "c?d.txt")},
                 "failed to save " + self.refused_name("c?d.txt", "?")),
                ("fs_download_to_downloads", {"srcPath": "/srv/f", "filename": "e*f.txt",
                                              "nodeId": ""},
                 "failed to save " + self.refused_name("e*f.txt", "*"))):
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.call(cmd, args).get("err"), said)
        self.app.close()
        self.app = None
        self.assertEqual(self.left(), ["Saved.txt", "f.txt", "g.txt"])


class OnExfatMountedForAnotherAccount(OnARealDisk):
    driver = EXFAT_FOR_NOBODY

    def test_saves_there_are_refused_in_words_and_leave_nothing(self):
        self.stand_in_node()
        self.start_app()
        self.connect()
        shown = ("the file system there (fuse) shows what is made there as another account's "
                 "(uid 65534), as a disk mounted for that account does")
        saved = os.path.join(self.disk, "Saved.txt")
        fetched = os.path.join(self.disk, "f.txt")
        for _ in range(2):
            for cmd, args, said in (
                    ("save_file_to_disk", {"path": saved, "dataBase64": b64(b"x")},
                     "failed to write %s: %s" % (saved, shown)),
                    ("fs_download_to_path", {"srcPath": "/srv/f", "destPath": fetched,
                                             "nodeId": ""},
                     "failed to save %s: %s" % (fetched, shown))):
                with self.subTest(cmd=cmd):
                    err = self.call(cmd, args).get("err", "")
                    self.assertTrue(err.startswith(said), err)
                    for words in (".part", "chown", "belongs to another user"):
                        self.assertNotIn(words, err)
        # A name exFAT refuses (its driver answers ENOENT) is said as such.
        self.assertEqual(
            self.call("save_file_to_disk", {"path": os.path.join(self.disk, "a:b.txt"),
                                            "dataBase64": b64(b"x")}).get("err"),
            "failed to write " + self.refused_name("a:b.txt", ":"))
        self.app.close()
        self.app = None
        self.assertEqual(self.left(), [])


del OnARealDisk

if __name__ == "__main__":
    unittest.main()
