"""The file door, korvel_app --headless and korvel with their home on Debian's real drivers of the
disks and network homes a user's files lie on, each on an image (or a served folder) of the test's
own in a mount namespace of its own (tests/support/real_mount): fusefat; exfat-fuse with and
without a umask and for another account; ntfs-3g with and without `permissions` and with
`uid=,umask=`; sshfs over an sshd of the test's own in a network namespace, with
`workaround=rename` and with `allow_other,default_permissions`; btrfs and xfs on loop devices;
and a read-only squashfs home.

One table of mounts (MOUNTS), one set of cases run on each (OnAMount): the stores and their
secrets, every download kind, watch tokens, restore-db, the set-aside of a damaged store, the
torn-out windows, an update's staged download, two instances sharing the home, and on sshfs the
sshd ending in the middle of a save. What each case expects follows from what its mount shows
(the row's fields), never from the driver's name: a secret is saved where an owner-only mode is
kept and refused in words that name what the file system does where it is not; what holds no
secret is saved wherever this account's own files can be made; a read-only home is read and its
saves refused in words; and no refusal leaves a file of the programs'. Skipped, saying why,
where the account may not mount or a driver is missing."""

import base64
import errno
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from headless_harness import App, Home
from stand_in_node import StandInNode
import update_kit as kit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

REAL_MOUNT = os.environ.get("REAL_MOUNT", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "support", "real_mount"))
CRASH_SHIM = os.environ.get("KORVEL_CRASH_SHIM")
DOOR_TEST = os.environ.get("LIMITED_MOUNT_DOOR_TEST", "limited_mount_door_test")
KORVEL = os.environ.get("KORVEL", "korvel")
NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
PROJECT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
ARCHIVE = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
REPORT = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"
ATTACHMENT = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e"
WATCH_SECRET = "wt_secret_0123456789"
STAMP = "2026-01-02T03:04:05Z"
WAIT = 60
ME = os.getuid()

# What a mount shows of the modes the programs give (the field `modes` of a row).
KEPT = "kept"                # as given: 0600 stays 0600
OWNER_ONLY = "0700"          # every entry 0700, the mounting account's: others kept out
OPEN_TO_ALL = "0777"         # every entry 0777 whatever is given: others may read and write
NONE_SET = "none set"        # chmod refused (ENOSYS), every entry 0700


class Mount:
    """A row of the table: the driver and its options, and what the mount shows."""

    def __init__(self, name, driver, modes, owner=ME, links=True, refused_names=None,
                 read_only=False, served=False, unchecked=False):
        self.name = name
        self.driver = driver
        self.modes = modes
        self.owner = owner
        self.links = links
        # The error the driver answers a name FAT refuses with, where it refuses one.
        self.refused_names = refused_names
        self.read_only = read_only
        # Served by an sshd of the test's own, which a case can end.
        self.served = served
        # A FUSE mount with allow_other and without default_permissions (ntfs-3g mounted by root
        # without `permissions`): the kernel checks no account's access.
        self.unchecked = unchecked

    @property
    def own(self):
        """Whether what this account makes there is its own, on a mount it may write: a file
        saved into a folder the user names is saved there."""
        return self.owner == ME and not self.read_only

    @property
    def private_home(self):
        """Whether the folders of a home there are the account's alone, as its stores' folders
        must be: not where every folder shows as one any account may change."""
        return self.own and self.modes != OPEN_TO_ALL

    @property
    def keeps_secrets(self):
        """Whether an owner-only file (a token, a key) is kept so there."""
        return self.own and self.modes in (KEPT, OWNER_ONLY)

    def read_only_words(self, path):
        return ("%s: the file system there (%s) is mounted read-only; nothing was saved"
                % (path, self.kind))

    @property
    def kind(self):
        """The file system's kind as statfs names it, as the refusals say it."""
        return self.driver if self.driver in ("btrfs", "xfs", "squashfs") else "fuse"

    def home_refusal(self):
        """Words every refusal of a store (or a folder made for one) in the home there says."""
        if self.read_only:
            return "is mounted read-only; nothing was saved"
        if not self.private_home:
            return "is a folder another account may change"
        return self.secret_refusal()

    def secret_refusal(self):
        """Words every refusal of a secret saved into a folder the user names says there."""
        if self.read_only:
            return "is mounted read-only; nothing was saved"
        if self.owner != ME:
            return ("the file system there (fuse) shows what is made there as another account's "
                    "(uid %d), as a disk mounted for that account does" % self.owner)
        if self.modes == NONE_SET:
            return "the file system there (fuse) sets no mode: giving it the owner-only mode"
        if self.unchecked:
            return ("the file system there (fuse) checks no account's access: it is a FUSE mount "
                    "with allow_other and without default_permissions")
        return ("the file system there (fuse) does not keep the owner-only mode 0600: it shows "
                "0%s" % self.modes.lstrip("0"))

    def named_refusal(self):
        """Words every refusal of a file saved into a folder the user names says there."""
        return self.secret_refusal()

    def downloads_refusal(self):
        """Words a download into the Downloads folder the home's user-dirs file names says."""
        if self.read_only:
            return "is mounted read-only; nothing was saved"
        if self.owner != ME:
            return "was not used: it belongs to another account (uid %d)" % self.owner
        return "was not used: another account may write it (mode 0777"

    def door_modes(self):
        """The mount in the words of the door's cases (tests/files/limited_mount_door_test.cpp),
        which the tests' own FUSE file system's modes use."""
        modes = {NONE_SET: ["chmod=ENOSYS", "one-mode=0700"], OWNER_ONLY: ["one-mode=0700"],
                 OPEN_TO_ALL: ["one-mode=0777"], KEPT: []}[self.modes]
        if self.owner != ME:
            modes = ["owner=%d" % self.owner]
        if not self.links:
            modes.append("no-links")
        if self.driver.split(":")[0] not in ("btrfs", "xfs"):
            modes.append("no-rename-flags")
        if self.refused_names:
            modes.append("refused-names=" + self.refused_names)
        if self.unchecked:
            modes.append("allow-other")
        if self.read_only:
            modes = ["read-only"]
        return ",".join(modes) or "none"


MOUNTS = [
    Mount("fusefat", "fusefat", NONE_SET, links=False, refused_names="EPERM"),
    Mount("exfat", "exfat-fuse", OPEN_TO_ALL, links=False, refused_names="ENOENT"),
    Mount("exfat_owner_only", "exfat-fuse:umask=077", OWNER_ONLY, links=False,
          refused_names="ENOENT"),
    Mount("exfat_for_another_account", "exfat-fuse:uid=65534,gid=65534,umask=077", OWNER_ONLY,
          owner=65534, links=False, refused_names="ENOENT"),
    Mount("ntfs", "ntfs-3g", OPEN_TO_ALL, unchecked=True),
    Mount("ntfs_permissions", "ntfs-3g:permissions", KEPT),
    Mount("ntfs_owner_only", "ntfs-3g:uid=%d,gid=%d,umask=077" % (ME, os.getgid()), OWNER_ONLY),
    Mount("sshfs_rename", "sshfs:workaround=rename", KEPT, served=True),
    Mount("sshfs_allow_other", "sshfs:allow_other,default_permissions", KEPT, served=True),
    Mount("btrfs", "btrfs", KEPT),
    Mount("xfs", "xfs", KEPT),
    Mount("squashfs", "squashfs", KEPT, read_only=True),
]

# The one program every mount runs while a case works on it: it says its process id, whose mount
# namespace the case's programs enter, and ends at the end of its input.
HOLDER = "import os, sys; print(os.getpid(), flush=True); sys.stdin.read()"
# Writes the files of a JSON object {path: [base64 of the bytes, mode]}, their folders 0700.
WRITER = """import base64, json, os, sys
for path, (data, mode) in json.loads(sys.argv[1]).items():
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    os.write(fd, base64.b64decode(data))
    os.close(fd)
"""
# Every entry under a folder: {path beneath it: base64 of a file's bytes, or null for a folder}.
LISTER = """import base64, json, os, sys
found = {}
for folder, dirs, files in os.walk(sys.argv[1]):
    for d in dirs:
        found[os.path.relpath(os.path.join(folder, d), sys.argv[1])] = None
    for f in files:
        path = os.path.join(folder, f)
        with open(path, "rb") as opened:
            found[os.path.relpath(path, sys.argv[1])] = base64.b64encode(opened.read()).decode()
print(json.dumps(found))
"""


def b64(data):
    return base64.b64encode(data).decode()


def chunk(data, kind="fs_chunk"):
    return {"type": kind, "request_id": None, "data": b64(data), "offset": 0,
            "total_size": len(data), "eof": True, "node_id": NODE}


def profile(name):
    return {"name": name, "nodes": [{"node_id": "n1", "address": "127.0.0.1:9"}],
            "token": "T-" + name, "is_default": False}


WINDOW = {"kind": "node", "resourceId": "n1", "title": "Node", "nodeId": "N"}
# Every download of a node's or a project's file, an archive, a note and a report's attachment,
# onto a path the user named and into the Downloads folder, a save of bytes the page holds and a
# staged local download: (command, arguments, the bytes it saves, the name it saves them under).
DOWNLOAD_FIXTURE = {
    "fs_read_chunk": [chunk(b"node file")],
    "read_archive_chunk": [chunk(b"archive")],
    "read_note_chunk": [chunk(b"# note")],
    "read_project_file_chunk": [chunk(b"project file", "project_file_chunk")],
    "read_report_attachment_chunk": [{
        "type": "report_attachment_chunk", "request_id": None, "offset": 0,
        "total": len(b"attachment"), "mime": "application/pdf", "data": b64(b"attachment")}],
    "create_watch_token": [{"type": "watch_token_created",
                            "token": {"id": "t1", "label": "w", "scopes": ["read"],
                                      "created_at": STAMP},
                            "secret": WATCH_SECRET}],
}


def downloads(disk):
    def to(name):
        return os.path.join(disk, name)
    return [
        ("fs_download_to_path", {"srcPath": "/srv/f", "destPath": to("node.txt"), "nodeId": ""},
         b"node file", "node.txt"),
        ("fs_download_to_downloads", {"srcPath": "/srv/f", "filename": "node2.txt",
                                      "nodeId": ""}, b"node file", "node2.txt"),
        ("download_archive_to_path", {"archiveId": ARCHIVE, "destPath": to("a.zip")},
         b"archive", "a.zip"),
        ("download_archive_to_downloads", {"archiveId": ARCHIVE, "filename": "b.zip"},
         b"archive", "b.zip"),
        ("note_download_to_path", {"path": "n.md", "destPath": to("n.md")}, b"# note", "n.md"),
        ("note_download_to_downloads", {"path": "n.md", "filename": "m.md"}, b"# note", "m.md"),
        ("download_project_file_to_path",
         {"projectId": PROJECT, "srcPath": "p.txt", "destPath": to("p.txt")}, b"project file",
         "p.txt"),
        ("download_project_file_to_downloads",
         {"projectId": PROJECT, "srcPath": "p.txt", "filename": "q.txt"}, b"project file",
         "q.txt"),
        ("download_report_attachment_to_path",
         {"reportId": REPORT, "attachmentId": ATTACHMENT, "destPath": to("r.pdf")},
         b"attachment", "r.pdf"),
        ("download_report_attachment_to_downloads",
         {"reportId": REPORT, "attachmentId": ATTACHMENT, "filename": "s.pdf"}, b"attachment",
         "s.pdf"),
        ("save_file_to_disk", {"path": to("saved.txt"), "dataBase64": b64(b"saved")}, b"saved",
         "saved.txt"),
        ("stage_local_download", {"filename": "staged.txt", "dataBase64": b64(b"staged")},
         b"staged", "staged.txt"),
    ]


def mount_missing(row):
    """Why `row` cannot be mounted here (the account may not mount, a program is missing), or
    None."""
    with tempfile.TemporaryDirectory() as folder:
        disk = os.path.join(folder, "disk")
        os.mkdir(disk)
        probe = subprocess.run([REAL_MOUNT, row.driver, os.path.join(folder, "disk.img"), disk,
                                "/bin/true"], capture_output=True, timeout=60)
    if probe.returncode == 77:
        return probe.stderr.decode(errors="replace").strip()
    if probe.returncode != 0:
        raise AssertionError("real_mount %s ended with %s: %s" % (
            row.driver, process_end.describe(probe.returncode),
            probe.stderr.decode(errors="replace")))
    return None


class OnAMount(unittest.TestCase):
    """A case's home on a mount of `row` (its folder `disk`): HOME and the XDG folders of data,
    settings and cache there, the runtime folder on the machine's own disk as /run/user is."""
    row = None

    @classmethod
    def setUpClass(cls):
        missing = mount_missing(cls.row)
        if missing:
            raise unittest.SkipTest(missing)

    def setUp(self):
        self.home = Home()
        self.disk = os.path.join(self.home.root, "disk")
        os.mkdir(self.disk)
        self.image = os.path.join(self.home.root, "disk.img")
        if self.row.served:
            self.image = os.path.join(self.home.root, "served")
        self.server_file = os.path.join(self.home.root, "server.pid")
        self.home.env.update(HOME=self.disk, **{name: os.path.join(self.disk, folder) for name,
                                                folder in (("XDG_CONFIG_HOME", "config"),
                                                           ("XDG_DATA_HOME", "data"),
                                                           ("XDG_CACHE_HOME", "cache"))})
        self.holder = None
        self.apps = []
        self.nodes = []

    def tearDown(self):
        try:
            for app in self.apps:
                if app.proc.returncode is None:
                    app.close()
            self.unmount()
        finally:
            for node in self.nodes:
                node.stop()
            self.home.cleanup()

    # The mount.

    def mount(self, prepared=None):
        """Mounts the disk for the rest of the case, with the files `prepared` ({path beneath the
        disk: bytes}, owner-only) on it: written before the image is made on a read-only one."""
        files = {os.path.join(self.disk, path): [b64(data), 0o600]
                 for path, data in (prepared or {}).items()}
        if self.row.read_only and files:
            subprocess.run([sys.executable, "-c", WRITER, json.dumps(files)], check=True,
                           timeout=WAIT)
        self.holder = subprocess.Popen(
            [REAL_MOUNT, self.row.driver, self.image, self.disk, sys.executable, "-c", HOLDER],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, REAL_MOUNT_SERVER=self.server_file))
        line = self.holder.stdout.readline().decode().strip()
        if not line.isdigit():
            self.holder.stdin.close()
            self.holder.wait(WAIT)
            self.fail("real_mount %s did not mount: %s" % (
                self.row.driver, self.holder.stderr.read().decode(errors="replace")))
        self.namespace = "/proc/%s/ns/mnt" % line
        if self.row.modes == KEPT and not self.row.read_only:
            # A fresh file system's root as its owner keeps it: a new NTFS's is 0777, and a home
            # below a folder others may write is refused, rightly.
            self.run_inside("chmod", "0755", self.disk)
        if files and not self.row.read_only:
            self.run_inside(sys.executable, "-c", WRITER, json.dumps(files))

    def unmount(self):
        """Ends the mount: the holder's input closed, real_mount's end checked (0: unmounted,
        the driver and any sshd ended)."""
        if self.holder is None:
            return
        holder, self.holder = self.holder, None
        holder.stdin.close()
        try:
            holder.wait(WAIT)
        finally:
            err = holder.stderr.read().decode(errors="replace")
            holder.stdout.close()
            holder.stderr.close()
        self.assertEqual(holder.returncode, 0, "real_mount: " + err)

    def inside(self):
        """The command's head that runs a program in the mount's namespace."""
        return ["nsenter", "--mount=" + self.namespace, "--"]

    def run_inside(self, *argv, env=None, check=True):
        done = subprocess.run([*self.inside(), *argv], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=WAIT, env=env)
        process_end.no_signal(done, os.path.basename(argv[0]))
        if check:
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done

    def left(self, folder=None):
        """{path beneath the disk (or `folder`): the bytes of a file, None for a folder}."""
        done = self.run_inside(sys.executable, "-c", LISTER, folder or self.disk)
        return {path: None if data is None else base64.b64decode(data)
                for path, data in json.loads(done.stdout).items()}

    def leftovers(self):
        """The temporaries, partials and claims the programs' saves make, where they were left."""
        return [path for path in self.left() if path.endswith((".tmp", ".part", ".partial")) or
                ".tmp." in path or ".part." in path or ".new-" in path or ".restoring-" in path]

    # The programs.

    def start_app(self, **env):
        app = App(self.home, env, launcher=self.inside())
        self.apps.append(app)
        return app

    def close(self, app):
        app.close()

    def korvel(self, *args, env=None, stdin=b"", check_signal=True):
        full = dict(self.home.env, **(env or {}))
        # nsenter (entering a mount namespace alone) runs korvel in its own place: a signal that
        # ends korvel is the run's status.
        done = subprocess.run([*self.inside(), KORVEL, *args], input=stdin, capture_output=True,
                              timeout=WAIT, env=full)
        if check_signal:
            process_end.no_signal(done, "korvel " + " ".join(args[:2]))
        return done

    def stand_in_node(self, fixture=None):
        path = os.path.join(self.home.root, "fixture.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(fixture or DOWNLOAD_FIXTURE, f)
        record = os.path.join(self.home.root, "record.jsonl")
        node = StandInNode("--fixture", path, "--record", record)
        node.record = record
        self.nodes.append(node)
        return node

    def downloads_on_disk(self):
        """The XDG user-dirs file naming the Downloads folder of the home on the disk, and that
        folder."""
        return {"config/user-dirs.dirs": b'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n',
                "Downloads/.keep": b""}

    @staticmethod
    def torn_out(left):
        """The labels of the torn-out windows the store on the disk holds."""
        saved = left.get("config/dev.tessim.korvel/torn-out-windows.json")
        return [e["context"]["label"] for e in json.loads(saved)] if saved else []

    def assert_profiles(self, app, names):
        """The profiles `app` lists are `names`; in a home where the settings' folder could not be
        made (one others may change, a read-only one), the list is refused in the words of why."""
        listed = app.call("get_profiles")
        if self.row.private_home:
            self.assertEqual(sorted(p["name"] for p in listed.get("ok", [listed])), names)
        else:
            self.assert_refused(listed, self.row.home_refusal())

    def saved(self, named):
        """Whether a download is saved there: onto a path the user names wherever this account's
        own files can be made, into the Downloads folder where the user-dirs file naming it is
        read (in a home whose folders are the account's alone)."""
        return self.row.own if named else self.row.private_home

    def assert_refused(self, answer, words):
        self.assertIn("err", answer, answer)
        self.assertIn(words, answer["err"])
        for hidden in (".tmp", ".part", "chown", "belongs to another user"):
            self.assertNotIn(hidden, answer["err"])

    # The cases.

    def test_the_doors_cases(self):
        self.mount()
        done = self.run_inside(DOOR_TEST, env=dict(os.environ, KORVEL_LIMITED_MOUNT=self.disk,
                                                   KORVEL_LIMITED_MODES=self.row.door_modes()),
                               check=False)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace")[-6000:])

    def test_the_stores_their_secrets_and_the_torn_out_windows(self):
        self.mount()
        app = self.start_app()
        saved = app.call("save_profile", {"profile": profile("work")})
        opened = app.call("open_detached_window", {"request": WINDOW})
        if self.row.keeps_secrets:
            self.assertIn("ok", saved, saved)
        else:
            self.assert_refused(saved, self.row.home_refusal())
        # The torn-out windows hold no secret: saved wherever the home's folders are the
        # account's own.
        if self.row.private_home:
            self.assertIn("ok", opened, opened)
        else:
            self.assert_refused(opened, self.row.home_refusal())
        self.close(app)
        # The command line's profiles, a secret too.
        added = self.korvel("profile", "add", "home", "--host", "127.0.0.1", "--token", "-",
                            stdin=b"T-home\n")
        if self.row.keeps_secrets:
            self.assertEqual(added.returncode, 0, added.stderr)
        else:
            self.assertEqual(added.returncode, 1, added.stderr)
            self.assertIn(self.row.home_refusal(), added.stderr.decode())
        # What was saved is read back by the next start; a home nothing could be saved into holds
        # no profile, and one whose folders others may change is refused in words.
        again = self.start_app()
        self.assert_profiles(again, ["work"] if self.row.keeps_secrets else [])
        self.close(again)
        # A folder the refused save could not make holds no profile.
        listed = self.korvel("profile", "list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual("home" in listed.stdout.decode(), self.row.keeps_secrets, listed.stdout)
        left = self.left()
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.torn_out(left), [opened.get("ok")] if self.row.private_home else [])
        for store, kept in (("config/dev.tessim.korvel/profiles.json", self.row.keeps_secrets),
                            ("config/korvel/profiles.toml", self.row.keeps_secrets),
                            ("config/dev.tessim.korvel/torn-out-windows.json",
                             self.row.private_home)):
            self.assertEqual(store in left, kept, (store, sorted(left)))
        self.assertNotIn(b"T-work", b"".join(d for p, d in left.items()
                                             if d and not p.endswith("profiles.json")))

    def test_a_damaged_store_is_set_aside_with_its_bytes_kept(self):
        damaged = b'{"profiles": [ this is no JSON'
        self.mount({"config/dev.tessim.korvel/profiles.json": damaged})
        app = self.start_app()
        listed = app.call("get_profiles")
        saved = app.call("save_profile", {"profile": profile("work")})
        self.close(app)
        if self.row.keeps_secrets:
            self.assertEqual(listed.get("ok"), [], listed)
            self.assertIn("ok", saved, saved)
        else:
            self.assertIn("err", saved, saved)
        left = self.left()
        folder = "config/dev.tessim.korvel/"
        # Never lost: kept under its name or set aside beside it, whole.
        self.assertIn(damaged, [d for p, d in left.items() if p.startswith(folder)], sorted(left))
        if self.row.keeps_secrets:
            aside = [p for p in left if p.startswith(folder + "profiles.json.unreadable-")]
            self.assertEqual([left[p] for p in aside], [damaged], sorted(left))
            self.assertIn(b"T-work", left[folder + "profiles.json"])
        self.assertEqual(self.leftovers(), [])

    def test_every_download_kind(self):
        node = self.stand_in_node()
        self.mount(self.downloads_on_disk())
        app = self.start_app()
        self.assertIn("ok", app.call("connect", {"addresses": [node.address], "token": "T"}))
        kinds = downloads(self.disk)
        for cmd, args, data, name in kinds:
            with self.subTest(cmd=cmd):
                answer = app.call(cmd, args)
                # Into the Downloads folder the answer is the path saved; onto a named path, null.
                named = "destPath" in args or cmd == "save_file_to_disk"
                if not self.saved(named):
                    self.assert_refused(answer, self.row.named_refusal() if named else
                                        self.row.downloads_refusal())
                    if self.row.read_only:
                        # Said of the user's own path, never of the hidden partial.
                        where = args.get("destPath") or (args["path"] if named else os.path.join(
                            self.disk, "Downloads", name))
                        self.assertIn(self.row.read_only_words(where), answer["err"])
                    continue
                self.assertEqual(answer.get("ok", answer), None if named else
                                 os.path.join(self.disk, "Downloads", name))
        if self.row.own:
            # Over the file just saved, which keeps the mode it shows.
            again = app.call("fs_download_to_path", {"srcPath": "/srv/f", "nodeId": "",
                                                     "destPath": os.path.join(self.disk,
                                                                              "node.txt")})
            self.assertEqual(again.get("ok", again), None)
        if self.row.refused_names:
            # A name the file system takes in none is said as such, of the user's own name.
            refused = [("save_file_to_disk", {"path": os.path.join(self.disk, "a:b.txt"),
                                              "dataBase64": b64(b"x")}, "failed to write ", "a:b.txt",
                        ":"),
                       ("fs_download_to_path", {"srcPath": "/srv/f", "nodeId": "",
                                                "destPath": os.path.join(self.disk, "c?d.txt")},
                        "failed to save ", "c?d.txt", "?")]
            if self.row.private_home:
                refused.append(("fs_download_to_downloads", {"srcPath": "/srv/f", "nodeId": "",
                                                             "filename": "e*f.txt"},
                                "failed to save ", "Downloads/e*f.txt", "*"))
            for cmd, args, failed, where, character in refused:
                with self.subTest(cmd=cmd, refused=where):
                    self.assertEqual(app.call(cmd, args).get("err"), failed + (
                        "%s: the file system there (fuse) takes no name that holds \"%s\" (as "
                        "FAT, exFAT and NTFS take none that holds \" * : < > ? \\ | or a "
                        "control character); nothing was saved. Choose a name without it"
                        % (os.path.join(self.disk, where), character)))
        self.close(app)
        left = self.left()
        for cmd, args, data, name in kinds:
            named = "destPath" in args or cmd == "save_file_to_disk"
            where = name if named else os.path.join("Downloads", name)
            self.assertEqual(left.get(where), data if self.saved(named) else None, (cmd, where))
        self.assertEqual(self.leftovers(), [])

    def test_an_updates_staged_download(self):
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
            self.mount()
            app = self.start_app()
            staged = app.call("download_client_artifact_http",
                              {"baseUrl": "http://" + node.address + "/", "token": "T",
                               "artifact": artifact})
            self.close(app)
        finally:
            node.stop()
        where = os.path.join("cache", "dev.tessim.korvel", "updates", "setup.exe")
        left = self.left()
        if self.row.private_home:
            self.assertEqual(staged.get("ok"), os.path.join(self.disk, where), staged)
            self.assertEqual(left.get(where), data)
        else:
            self.assert_refused(staged, self.row.home_refusal())
            self.assertNotIn(where, left)
        self.assertEqual(self.leftovers(), [])

    def test_a_watch_token_file(self):
        node = self.stand_in_node()
        self.mount({"tokens/.keep": b""})
        path = os.path.join(self.disk, "tokens", "watch")
        done = self.korvel("--host", "127.0.0.1", "--port", str(node.port), "--token", "T",
                           "watch-token", "create", "--label", "w", "--out", path,
                           env={"KORVEL_TOKEN": ""})
        err = done.stderr.decode(errors="replace")
        left = self.left()
        asked = []
        if os.path.exists(node.record):
            with open(node.record, encoding="utf-8") as f:
                asked = [json.loads(line)["type"] for line in f if "watch_token" in line]
        if self.row.keeps_secrets:
            self.assertEqual(done.returncode, 0, err)
            self.assertEqual(left.get("tokens/watch"), (WATCH_SECRET + "\n").encode())
            self.assertEqual(asked, ["create_watch_token"])
        else:
            self.assertEqual(done.returncode, 1, err)
            self.assertIn(self.row.secret_refusal(), err)
            self.assertNotIn(WATCH_SECRET, err)
            # Said of the user's own name, never of the claim made beside it.
            self.assertNotIn(".claim", err)
            self.assertNotIn("tokens/watch", left)
            # Refused before the node made a token.
            self.assertEqual(asked, [])
        self.assertEqual(self.leftovers(), [])

    def test_a_watch_token_run_killed_at_each_move_leaves_the_name_free(self):
        """A run of watch-token create --out killed (SIGKILL) before each rename it makes under
        the folder leaves nothing at the name: the rerun makes the token there."""
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        if not self.row.keeps_secrets:
            self.skipTest("no token is kept on this mount")
        node = self.stand_in_node()
        self.mount({"tokens/.keep": b""})
        path = os.path.join(self.disk, "tokens", "watch")
        args = ("--host", "127.0.0.1", "--port", str(node.port), "--token", "T", "watch-token",
                "create", "--label", "w", "--out", path)
        for at in range(1, 4):
            killed = self.korvel(*args, check_signal=False, env={
                "KORVEL_TOKEN": "", "LD_PRELOAD": CRASH_SHIM, "KORVEL_CRASH_PROGRAM": "korvel",
                "KORVEL_CRASH_UNDER": os.path.join(self.disk, "tokens"),
                "KORVEL_CRASH_CALLS": "rename", "KORVEL_CRASH_AT": str(at),
                "KORVEL_CRASH_DO": "kill", "ASAN_OPTIONS": "verify_asan_link_order=0"})
            if killed.returncode != -signal.SIGKILL:
                break
            left = self.left()
            self.assert_free_but_for_a_claim(left, "tokens/watch", "killed at rename %d" % at)
            done = self.korvel(*args, env={"KORVEL_TOKEN": ""})
            self.assertEqual(done.returncode, 0, "after a kill at rename %d: %s" % (
                at, done.stderr.decode(errors="replace")))
            self.assertEqual(self.left().get("tokens/watch"), (WATCH_SECRET + "\n").encode())
            self.run_inside("rm", "-f", path)
        self.assertGreater(at, 1, "no run was killed")

    def test_a_watch_token_run_whose_step_fails_leaves_the_name_free_or_whole(self):
        """A run of watch-token create --out whose rename, link or unlink under the folder fails
        (EIO) puts the whole token at the name, or fails with nothing of its own left at the name
        or beside it: the second name and the claim a move makes go again with its failure."""
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        if not self.row.keeps_secrets:
            self.skipTest("no token is kept on this mount")
        node = self.stand_in_node()
        self.mount({"tokens/.keep": b""})
        path = os.path.join(self.disk, "tokens", "watch")
        args = ("--host", "127.0.0.1", "--port", str(node.port), "--token", "T", "watch-token",
                "create", "--label", "w", "--out", path)
        for calls, at in (("rename", 1), ("rename", 2), ("link", 1), ("unlink", 1)):
            with self.subTest(calls=calls, at=at):
                done = self.korvel(*args, env={
                    "KORVEL_TOKEN": "", "LD_PRELOAD": CRASH_SHIM, "KORVEL_CRASH_PROGRAM": "korvel",
                    "KORVEL_CRASH_UNDER": os.path.join(self.disk, "tokens"),
                    "KORVEL_CRASH_CALLS": calls, "KORVEL_CRASH_AT": str(at),
                    "KORVEL_CRASH_DO": str(errno.EIO), "ASAN_OPTIONS": "verify_asan_link_order=0"})
                err = done.stderr.decode(errors="replace")
                left = self.left()
                if done.returncode == 0:
                    self.assertEqual(left.get("tokens/watch"), (WATCH_SECRET + "\n").encode())
                else:
                    self.assertEqual(done.returncode, 1, err)
                    self.assertIn("Input/output error (os error 5)", err)
                    self.assertNotIn("tokens/watch", left, err)
                self.assertEqual(sorted(p for p in left if p.startswith("tokens/")),
                                 ["tokens/.keep"] + (["tokens/watch"] if "tokens/watch" in left
                                                     else []))
                self.run_inside("rm", "-f", path)

    def test_a_download_killed_at_its_move_leaves_nothing_at_the_name(self):
        """korvel_app killed (SIGKILL) before each rename of a download into the Downloads folder
        leaves nothing at the download's name."""
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        if not self.row.private_home:
            self.skipTest("nothing is downloaded into the Downloads folder here")
        node = self.stand_in_node()
        self.mount(self.downloads_on_disk())
        downloads = os.path.join(self.disk, "Downloads")
        for at in range(1, 4):
            app = self.start_app(LD_PRELOAD=CRASH_SHIM, KORVEL_CRASH_PROGRAM="korvel_app",
                                 KORVEL_CRASH_UNDER=downloads, KORVEL_CRASH_CALLS="rename",
                                 KORVEL_CRASH_AT=str(at), KORVEL_CRASH_DO="kill",
                                 ASAN_OPTIONS="verify_asan_link_order=0")
            self.assertIn("ok", app.call("connect", {"addresses": [node.address], "token": "T"}))
            call = app.start("fs_download_to_downloads",
                             {"srcPath": "/srv/f", "filename": "node2.txt", "nodeId": ""})
            try:
                answer = app.finish(call, timeout=WAIT)
            except EOFError:
                answer = None
            if answer is not None:
                # Past the last rename: saved whole.
                self.assertEqual(answer.get("ok"), os.path.join(downloads, "node2.txt"), answer)
                self.close(app)
                self.assertEqual(self.left().get("Downloads/node2.txt"), b"node file")
                break
            self.assertEqual(app.proc.wait(WAIT), -signal.SIGKILL)
            self.apps.remove(app)
            left = self.left()
            self.assert_free_but_for_a_claim(left, "Downloads/node2.txt",
                                             "killed at rename %d" % at)
            # The next download takes the name itself, never "node2 (1).txt".
            app = self.start_app()
            self.assertIn("ok", app.call("connect", {"addresses": [node.address], "token": "T"}))
            answer = app.call("fs_download_to_downloads",
                              {"srcPath": "/srv/f", "filename": "node2.txt", "nodeId": ""})
            self.assertEqual(answer.get("ok"), os.path.join(downloads, "node2.txt"), answer)
            self.close(app)
            left = self.left()
            self.assertEqual(left.get("Downloads/node2.txt"), b"node file")
            self.assertEqual(sorted(p for p in left if p.startswith("Downloads/node2")),
                             ["Downloads/node2.txt"])
            self.run_inside("rm", "-f", os.path.join(downloads, "node2.txt"))
        self.assertGreater(at, 1, "no run was killed")

    def assert_free_but_for_a_claim(self, left, path, when):
        """Nothing at `path` of the listing `left`, or a killed move's claim alone: the mark of a
        run (its fixed words, the run's identity, the name it moved from), never an empty file."""
        held = left.get(path)
        if held is None:
            self.assertNotIn(path, left, "%s: %s" % (when, sorted(left)))
            return
        lines = held.split(b"\n")
        self.assertEqual((len(lines), lines[0], lines[-1]), (4, b"korvel move claim", b""),
                         "%s: %s holds %r" % (when, path, held))
        self.assertRegex(lines[1], rb"^[1-9][0-9]*-[0-9]+$", "%s: %r" % (when, held))

    def test_the_link_handler_is_registered_where_the_users_own_files_can_be_made(self):
        """The start makes the program the handler of its links (its desktop entry under
        data/applications, named in config/mimeapps.list), which hold no secret: wherever this
        account's own folders can be made, the mount's modes aside."""
        self.mount()
        app = self.start_app()
        # Answered once the start is over, whatever the home lets the profiles be.
        app.call("get_profiles")
        self.close(app)
        left = self.left()
        entry = left.get("data/applications/dev.tessim.korvel-links.desktop")
        listed = left.get("config/mimeapps.list")
        if self.row.private_home:
            self.assertIn(b"x-scheme-handler/korvel", entry or b"", sorted(left))
            self.assertIn(b"dev.tessim.korvel-links.desktop", listed or b"", sorted(left))
        else:
            self.assertIsNone(entry)
        self.assertEqual(self.leftovers(), [])

    def test_a_watch_token_file_of_a_long_name(self):
        """A name of two-byte characters longer than a claim's name holds of it gets the token
        through a claim cut at a character's start: a disk that takes only whole characters in a
        name (NTFS, exFAT) takes it."""
        if not self.row.keeps_secrets:
            self.skipTest("no token is kept on this mount")
        node = self.stand_in_node()
        self.mount({"tokens/.keep": b""})
        name = "\u00e9" * 120
        path = os.path.join(self.disk, "tokens", name)
        done = self.korvel("--host", "127.0.0.1", "--port", str(node.port), "--token", "T",
                           "watch-token", "create", "--label", "w", "--out", path,
                           env={"KORVEL_TOKEN": ""})
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        left = self.left()
        self.assertEqual(left.get("tokens/" + name), (WATCH_SECRET + "\n").encode())
        self.assertEqual(sorted(left), ["tokens", "tokens/.keep", "tokens/" + name])

    def test_restore_db(self):
        chosen = b"chosen database" + bytes(4096)
        self.mount({"node/data/data.sqlite3": b"current",
                    "node/data/pre-update/1.15.70.sqlite3": chosen})
        config = os.path.join(self.home.root, "node-config.toml")
        with open(config, "w", encoding="utf-8") as f:
            f.write('port = 9178\ntoken = "T"\n')
        os.chmod(config, 0o600)
        data = os.path.join(self.disk, "node", "data")
        done = self.korvel("history", "restore-db", "1.15.70", "--offline", "--config", config,
                           "--data-dir", data)
        err = done.stderr.decode(errors="replace")
        if "the daemon is running" in err:
            self.skipTest("another program's node daemon runs on this machine")
        left = self.left()
        if self.row.private_home and self.row.modes == NONE_SET:
            # The old database's folder aside is as secret as the database: refused where no
            # mode can be set, before anything moves.
            self.assertEqual(done.returncode, 1, err)
            self.assertIn("%s: %s" % (os.path.join(data, "data.sqlite3"),
                                      self.row.secret_refusal()), err)
            self.assertEqual(left.get("node/data/data.sqlite3"), b"current")
        elif self.row.private_home:
            self.assertEqual(done.returncode, 0, err)
            self.assertEqual(left.get("node/data/data.sqlite3"), chosen)
            self.assertEqual(left.get("node/data/data.sqlite3.before-restore/data.sqlite3"),
                             b"current", sorted(left))
        else:
            # The node's data folder is refused as found: another account's, or one others may
            # write, or where nothing can be made.
            self.assertEqual(done.returncode, 1, err)
            if self.row.read_only:
                # Said of the database, never of a stage beside it.
                self.assertIn(" to %s\n" % os.path.join(data, "data.sqlite3"), err)
                self.assertNotIn(".restoring-", err)
            words = {True: "Read-only file system (os error 30)",
                     False: "belongs to another user (uid %d)" % self.row.owner
                     if self.row.owner != ME else "is writable by group or others"}
            self.assertIn(words[self.row.read_only], err)
            self.assertEqual(left.get("node/data/data.sqlite3"), b"current")
        self.assertEqual(self.leftovers(), [])

    def test_two_instances_keep_each_others_entries(self):
        self.mount()
        # Two runtime folders: with one the second start would hand over to the first.
        os.makedirs(os.path.join(self.home.root, "run-2"), mode=0o700)
        first = self.start_app()
        second = self.start_app(XDG_RUNTIME_DIR=os.path.join(self.home.root, "run-2"))
        answers = []
        for app, name in ((first, "one"), (second, "two")):
            answers.append(app.call("open_detached_window", {"request": dict(WINDOW,
                                                                             resourceId=name)}))
            answers.append(app.call("save_profile", {"profile": profile(name)}))
        for app in (first, second):
            self.close(app)
        third = self.start_app()
        self.assert_profiles(third, ["one", "two"] if self.row.keeps_secrets else [])
        self.close(third)
        self.assertEqual(sorted(self.torn_out(self.left())),
                         sorted(a["ok"] for a in answers[::2]) if self.row.private_home else [],
                         answers)

        self.assertEqual(self.leftovers(), [])

    def test_the_server_ends_in_the_middle_of_a_save(self):
        if not self.row.served:
            self.skipTest("no server serves this mount")
        self.mount()
        app = self.start_app()
        self.assertIn("ok", app.call("save_profile", {"profile": profile("before")}))
        with open(self.server_file, encoding="utf-8") as f:
            server = int(f.read())
        # The server's processes stopped, then a save sent, which waits on the mount; then they
        # are killed under it.
        tree = processes_below(server)
        for pid in tree:
            os.kill(pid, signal.SIGSTOP)
        call = app.start("save_profile", {"profile": profile("during")})
        time.sleep(0.5)
        for pid in tree:
            os.kill(pid, signal.SIGKILL)
        answer = app.finish(call, timeout=WAIT)
        self.assertIn("err", answer, answer)
        self.assertNotIn(".tmp", answer["err"])
        # The program goes on, and ends in its orderly way.
        self.assertIn("ok", app.call("get_profiles"))
        self.close(app)
        self.unmount()
        # The served folder holds the store whole (the one saved before), and whatever the cut
        # save left is taken away by the next start on a new server.
        self.mount()
        app = self.start_app()
        names = [p["name"] for p in app.call("get_profiles")["ok"]]
        self.assertEqual(names, ["before"])
        self.close(app)
        self.assertEqual(self.leftovers(), [])


def processes_below(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry, encoding="utf-8") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        here = todo.pop()
        found.append(here)
        todo.extend(children.get(here, []))
    return found


for _row in MOUNTS:
    globals()["On_" + _row.name] = type("On_" + _row.name, (OnAMount,), {"row": _row})
del OnAMount

if __name__ == "__main__":
    unittest.main()
