"""Every store of the store list tried from outside under the faults a hostile machine brings: an
open-file limit at its read, content that is not UTF-8, not its format or past its read bound, a
folder or a device in its place, a save past the bound, umasks of 002 and 000, a full disk at its
write, a SIGKILL during a burst of writes, the temporary of a killed write, two writers, an open,
read or write the system refuses (EIO, ENFILE, ENOMEM) and the clock far in the past or future.
Each case checks that nothing is lost, that nothing is replaced without a copy kept beside it,
the modes, and the error in words. The stores are the list's (core/files/store_list.h): a store listed there
without a way to drive it here fails the table."""

import base64
import errno
import fcntl
import hashlib
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from headless_harness import APP, App, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
import root_needs  # noqa: E402
from other_account import OTHER_UID, ReachableCopies, become_other_account  # noqa: E402
from store_list import store_entries  # noqa: E402

KORVEL = os.environ.get("KORVEL", "korvel")
MIB = 1 << 20
# What the log says of a torn-out window whose place was not saved.
SAVE_FAILED = "could not save torn-out windows"
UNREADABLE = "the torn-out window file cannot be read"
PROJECT = "0f5b4a1e-0000-4000-8000-0000000000aa"


def listed_entries():
    """file name -> (read bound, folder mode), for every entry of the store list."""
    return {name: (e.read_bound, e.folder_mode) for name, e in store_entries().items()}


def listed_stores():
    """file name -> read bound, for every entry of the store list."""
    return {name: bound for name, (bound, _) in listed_entries().items()}


def desktop_profile(name):
    return {"name": name, "token": "t-" + name, "is_default": False,
            "nodes": [{"address": "127.0.0.1:9178"}]}


class Store:
    """What every driver of a store answers: the file's name in its folder (`file`), the words an
    error about it holds (`named`), and whether the programs write it (`written`) and can make it
    grow past its bound (`grows`)."""
    written = True
    grows = True

    @property
    def file(self):
        return self.name

    @property
    def named(self):
        return self.file

    def make_folder(self, home):
        """Makes the store's folder, with whatever else its change needs beside it."""
        folder = self.folder(home)
        os.makedirs(folder, mode=0o700)
        return folder

    def path(self, home):
        return os.path.join(self.folder(home), self.file)

    def place_large(self, home):
        """A valid file just under the bound, which the change makes pass it."""
        return place_valid(self, home, self.bound - 16)


class Desktop(Store):
    """A store of korvel_app: where it lies, a valid file of it, and the command that writes it.
    `moved_aside` says what becomes of content that does not decode: it is kept beside the file
    and a fresh one written."""
    moved_aside = True
    program = "korvel_app"

    def __init__(self, name, folder, valid, write, check):
        self.name, self._folder, self._valid, self._write, self._check = (
            name, folder, valid, write, check)

    def folder(self, home):
        return self._folder(home)

    def valid_text(self, size=None):
        return self._valid(size)

    def write(self, home, extra_env=None, preexec=None, program=None, logged=None):
        """Starts the program (or `program`, a copy of it), makes the change, ends the program;
        answers the change's line. A change told only in the log (`logged`, the line's words) is
        waited for before the end: its save runs on a thread of its own, which the end waits for
        only so long, and which a busy machine may hold past that."""
        app = App(home, extra_env, preexec_fn=preexec, program=program)
        try:
            answer = self._write(app)
            if logged:
                home.log_with(logged)
            return answer
        finally:
            app.close()

    def check_written(self, text):
        self._check(text)


def store_folder(home):
    return home.store


def data_folder(home):
    return os.path.join(home.env["XDG_DATA_HOME"], "korvel")


def sized(make, size):
    """The text `make` gives for a padding text, that padding long enough for `size` bytes (a
    short one when no size is asked for)."""
    if size is None:
        return make("kept")
    return make("x" * (size - len(make(""))))


def save_profile(app):
    return app.call("save_profile", {"profile": desktop_profile("new")})


def record_usage(app):
    return app.call("record_project_usage", {"projectId": PROJECT})


def begin_sign_in(app):
    return app.call("cloud_begin_oauth", {"client": "korvel"})


def open_layout(app):
    return app.call("open_detached_window", {"request": {
        "kind": "layout", "resourceId": "L-new", "title": "Layout"}})


def torn_out_only(store, line):
    """`line` for the torn-out windows, whose saves are told in the log too; none for others."""
    return line if store.name == "torn-out-windows.json" else None


def torn_out_entry(label, title):
    return {"context": {"kind": "layout", "resourceId": label, "title": title, "label": label}}


def small_saves(*stores):
    """Stores whose saves are a few hundred bytes whatever the user does."""
    for store in stores:
        store.grows = False
    return list(stores)


def has_profile(name):
    def check(text):
        assert name in [p["name"] for p in json.loads(text)], text
    return check


def check_usage(text):
    assert PROJECT in json.loads(text)["project_usage"], text


def check_sign_in(text):
    assert json.loads(text)["pending_oauth"]["client"] == "korvel", text


def check_key(text):
    assert len(base64.b64decode(text)) == 32, text


def check_layout(text):
    assert "L-new" in [e["context"]["resourceId"] for e in json.loads(text)], text


DESKTOP = [
    Desktop("profiles.json", store_folder,
            lambda size: sized(lambda pad: json.dumps([dict(desktop_profile("kept"), token=pad)]),
                               size),
            save_profile, has_profile("new")),
    Desktop("project-ui-state.json", store_folder,
            lambda size: sized(lambda pad: json.dumps({"command_usage": {PROJECT: [
                {"command": pad, "count": 1, "pinned": False}]}, "project_usage": {},
                "runners": {}}), size),
            record_usage, check_usage),
    *small_saves(
        Desktop("cloud-account.json", store_folder,
                lambda size: sized(lambda pad: json.dumps({"install_id": pad}), size),
                begin_sign_in, check_sign_in),
        Desktop("cloud-account.key", data_folder,
                lambda size: base64.b64encode(b"k" * 32).decode(),
                begin_sign_in, check_key)),
    Desktop("torn-out-windows.json", store_folder,
            lambda size: sized(lambda pad: json.dumps([torn_out_entry("detached-layout-kept", pad)]),
                               size),
            open_layout, check_layout),
]


class CommandLine(Store):
    """A store of korvel: content that does not decode is refused in words and left exactly as it
    is, for the user to mend (nothing is written over it)."""
    moved_aside = False
    program = "korvel"

    def __init__(self, name, valid, write, check, burst, rewrites_only=False):
        self.name, self._valid, self._write, self._check = name, valid, write, check
        # The words of the i-th of a burst of changes made at once.
        self.burst = burst
        # Whether the command line only ever changes the file when it is there (and never grows
        # it): the cases that need a first save or a larger one place a valid file first.
        self.rewrites_only = rewrites_only
        self.grows = not rewrites_only

    def burst_args(self, home, i):
        return self.burst(i)

    def folder(self, home):
        return os.path.join(home.env["XDG_CONFIG_HOME"], "korvel")

    def valid_text(self, size=None):
        return self._valid(size)

    def args(self, home):
        """The words of the change."""
        return self._write

    def write(self, home, extra_env=None, preexec=None, program=None, logged=None):
        env = dict(home.env)
        env.update(extra_env or {})
        args = self.args(home)
        ran = subprocess.run([program or KORVEL, *args], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60, preexec_fn=preexec)
        # Saved, or refused in words: never a signal or another status.
        if ran.returncode not in (0, 1):
            raise process_end.EndedBadly("korvel %s ended with %s" % (
                " ".join(args), process_end.describe(ran.returncode)))
        if ran.returncode == 0:
            return {"ok": ran.stdout.decode()}
        return {"err": ran.stderr.decode(), "status": ran.returncode}

    def check_written(self, text):
        self._check(text)


def toml_profiles(size):
    return sized(lambda pad: '[profiles.kept]\nhost = "h"\ntoken = "t%s"\n' % pad, size)


def check_toml(text):
    assert "[profiles.new]" in text, text


# The node identities the command line verified: a file holding the ones a burst of changes
# forgets (the first of them is the one a single change forgets) and the one kept.
IDENTITY = "ab" * 32
FORGOTTEN = ["127.0.0.1:%d" % (9001 + i) for i in range(8)]


def known_node(address, identity):
    return '[nodes."%s"]\nidentity = "%s"\nverified_at = "2026-01-02T03:04:05Z"\n' % (
        address, identity)


def toml_known_nodes(size):
    forgotten = "".join(known_node(a, IDENTITY) + "\n" for a in FORGOTTEN)
    return sized(lambda pad: forgotten + known_node("127.0.0.1:9100", IDENTITY + pad), size)


def check_forgotten(text):
    assert '"%s"' % FORGOTTEN[0] not in text, text
    assert '"127.0.0.1:9100"' in text, text


COMMAND_LINE = [
    CommandLine("profiles.toml", toml_profiles,
                ["profile", "add", "new", "--host", "h", "--token", "t"], check_toml,
                lambda i: ["profile", "add", "p%d" % i, "--host", "h", "--token", "t"]),
    CommandLine("known_nodes.toml", toml_known_nodes, ["identity", "forget", FORGOTTEN[0]],
                check_forgotten, lambda i: ["identity", "forget", FORGOTTEN[i]],
                rewrites_only=True),
]

# The node on this machine, as the command line's offline history commands find it: its settings
# in "config", the versions of them in "config/config-history", the key of their sealed secrets
# in "data".
VERSION_AT = int(time.time() * 1000) - 86400000  # a day ago: no pruning takes it
VERSION = "%d-0" % VERSION_AT
HISTORY_KEY = base64.b64encode(b"h" * 32).decode() + "\n"


def node_path(home, *parts):
    return os.path.join(home.root, "node", *parts)


def node_settings(size):
    return sized(lambda pad: '[node]\nport = 9178\ntoken = "current%s"\n' % pad, size)


def node_version(size):
    return sized(lambda pad: '[node]\nport = 9000\ntoken = "old%s"\n' % pad, size)


def version_meta(size):
    return sized(lambda pad: json.dumps({
        "id": "0f5b4a1e-0000-4000-8000-0000000000bb", "at": VERSION_AT, "action": "updated",
        "actor": "tester", "reason": "r" + pad, "summary": "port"}), size)


class NodeFile(CommandLine):
    """A file of the node on this machine, which `korvel history restore-config --offline` reads
    while the node is stopped, and whose change writes the node's settings and a version of what
    they held. Each case places every other file of the node valid."""

    def __init__(self, name, file, where, valid, check, written=True, grows=True):
        super().__init__(name, valid, None, check, None, rewrites_only=True)
        self._file, self._where, self.written, self.grows = file, where, written, grows

    def burst_args(self, home, i):
        return self.args(home)

    @property
    def file(self):
        return self._file

    def folder(self, home):
        return self._where(home)

    @property
    def named(self):
        # A version that is not a regular file is not listed: the error names the version.
        return VERSION if self.file.startswith(VERSION) else self.file

    @staticmethod
    def config(home):
        return node_path(home, "config", "config.toml")

    def args(self, home):
        return self._restore(home)

    @classmethod
    def _restore(cls, home, version=VERSION):
        # --force: a node another test runs on this machine must not stop the restore.
        return ["history", "restore-config", version, "--offline", "--force", "--config",
                cls.config(home)]

    def make_folder(self, home):
        history = node_path(home, "config", "config-history")
        os.makedirs(node_path(home, "config"), mode=0o700)
        os.mkdir(history, 0o755)  # as the node makes it
        os.makedirs(node_path(home, "data"), mode=0o700)
        for folder, name, text in ((node_path(home, "config"), "config.toml", node_settings(None)),
                                   (history, VERSION + ".toml", node_version(None)),
                                   (history, VERSION + ".json", version_meta(None)),
                                   (node_path(home, "data"), "history.key", HISTORY_KEY)):
            if name != self.file:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
                os.chmod(os.path.join(folder, name), 0o600)
        return self.folder(home)

    def place_large(self, home):
        """The node's files, the version to restore past the settings' bound."""
        folder, path, before = place_valid(self, home)
        with open(node_path(home, "config", "config-history", VERSION + ".toml"), "w") as f:
            f.write(node_version(self.bound + 64))
        return folder, path, before


def check_restored(text):
    assert "port = 9000" in text, text


def check_unchanged(text):
    pass


NODE = [
    NodeFile("config.toml", "config.toml", lambda home: node_path(home, "config"), node_settings,
             check_restored),
    # A version holds the settings' text, which their own bound keeps far below its own.
    NodeFile("{at}-{n}.toml", VERSION + ".toml",
             lambda home: node_path(home, "config", "config-history"), node_version,
             check_unchanged, grows=False),
    NodeFile("{at}-{n}.json", VERSION + ".json",
             lambda home: node_path(home, "config", "config-history"), version_meta,
             check_unchanged, grows=False),
    # The node writes it; the command line only reads it.
    NodeFile("history.key", "history.key", lambda home: node_path(home, "data"),
             lambda size: HISTORY_KEY, check_unchanged, written=False),
]

STORES = DESKTOP + COMMAND_LINE + NODE

def kept_profile(text, before):
    has_profile("kept")(text)


def kept_usage(text, before):
    assert json.loads(text)["command_usage"][PROJECT][0]["command"] == "kept", text


def kept_install_id(text, before):
    assert json.loads(text)["install_id"] == "kept", text


def kept_key(text, before):
    assert text == before, text


def kept_toml_profile(text, before):
    assert "[profiles.kept]" in text, text


def kept_known_node(text, before):
    assert '"127.0.0.1:9100"' in text, text


def kept_node_settings(text, before):
    # Whole: the settings before the restore, or the version restored.
    assert text == before or "port = 9000" in text, text


def kept_window(text, before):
    assert "kept" in [e["context"]["title"] for e in json.loads(text)], text


# What a change keeps of the file's valid content (`before`): the other profiles, the other
# projects, the device's install id, the sealing key, the other windows.
KEPT = {"profiles.json": kept_profile, "project-ui-state.json": kept_usage,
        "cloud-account.json": kept_install_id, "cloud-account.key": kept_key,
        "torn-out-windows.json": kept_window, "profiles.toml": kept_toml_profile,
        "known_nodes.toml": kept_known_node, "config.toml": kept_node_settings,
        "{at}-{n}.toml": kept_key, "{at}-{n}.json": kept_key, "history.key": kept_key}


def place_not_utf8(store, path):
    with open(path, "wb") as f:
        f.write(b"\xff" + store.valid_text().encode())


def place_not_its_format(store, path):
    with open(path, "w") as f:
        f.write(store.valid_text()[:-3])


def place_past_bound(store, path):
    with open(path, "w") as f:
        f.write(store.valid_text())
        f.truncate(store.bound + 1)


def place_folder(store, path):
    os.mkdir(path, 0o700)


def place_device(store, path):
    os.symlink("/dev/zero", path)


# What the log says, once at the start, of a store read as empty because it cannot be read.
UNREADABLE_SAID = {
    "profiles.json": "ignoring unreadable profiles file",
    "project-ui-state.json": "ignoring unreadable project UI state file",
}

CONTENT_FAULTS = [place_not_utf8, place_not_its_format, place_past_bound, place_folder,
                  place_device]


def snapshot(path):
    """What lies at the path, to compare with what is kept: the inode, mode and bytes."""
    info = os.lstat(path)
    data = None
    if stat.S_ISREG(info.st_mode):
        with open(path, "rb") as f:
            data = f.read()
    return (info.st_ino, info.st_mode, data)


def place_valid(store, home, size=None):
    """A valid file of the store (of `size` bytes when given) in its folder: the folder, the
    file's path and its snapshot."""
    folder = store.make_folder(home)
    path = store.path(home)
    with open(path, "w") as f:
        f.write(store.valid_text(size))
    os.chmod(path, 0o600)
    return folder, path, snapshot(path)


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class StoreFaults(unittest.TestCase):
    def setUp(self):
        entries = listed_entries()
        for store in STORES:
            store.bound, store.folder_mode = entries.get(store.name, (None, None))

    def test_every_listed_store_is_in_the_table(self):
        self.assertEqual(sorted(listed_stores()), sorted(s.name for s in STORES))

    def test_content_that_does_not_decode_is_kept_aside_or_refused(self):
        for store in STORES:
            for place in CONTENT_FAULTS:
                with self.subTest(store=store.name, fault=place.__name__):
                    home = Home()
                    try:
                        folder = store.make_folder(home)
                        path = store.path(home)
                        place(store, path)
                        before = snapshot(path)
                        answer = store.write(home)
                        names = os.listdir(folder)
                        aside = [n for n in names if n.startswith(store.file + ".unreadable-")]
                        if store.moved_aside:
                            self.assertIn("ok", answer, answer)
                            self.assertEqual(len(aside), 1, names)
                            if store.name in UNREADABLE_SAID:
                                said = UNREADABLE_SAID[store.name]
                                log = home.log_with(said)
                                self.assertEqual(log.count(said), 1, log)
                                self.assertIn(path, log)
                            self.assertEqual(snapshot(os.path.join(folder, aside[0])), before)
                            self.assertEqual(mode(path), 0o600)
                            with open(path) as f:
                                store.check_written(f.read())
                        else:
                            self.assertIn(store.named, answer.get("err", ""), answer)
                            self.assertEqual(aside, [])
                            self.assertEqual(snapshot(path), before)
                        self.assertEqual([n for n in names if n.endswith(".tmp")], [])
                    finally:
                        home.cleanup()

    def test_a_save_past_the_read_bound_is_refused_and_the_file_kept(self):
        for store in STORES:
            if not store.grows or not store.written:
                continue  # see the store's entry of the table
            with self.subTest(store=store.name):
                home = Home()
                try:
                    folder, path, before = store.place_large(home)
                    answer = store.write(home, logged=torn_out_only(store, SAVE_FAILED))
                    self.assertIn("its reader takes; nothing was written",
                                  answer.get("err", ""), answer)
                    if store.name == "torn-out-windows.json":
                        log = home.log_with(SAVE_FAILED)
                        self.assertIn("its reader takes; nothing was written", log)
                    self.assertEqual(snapshot(path), before)
                    self.assertEqual(sorted(os.listdir(folder)),
                                     sorted(n for n in os.listdir(folder)
                                            if not n.endswith(".tmp")))
                finally:
                    home.cleanup()

    def test_folders_and_files_get_their_modes_whatever_the_umask(self):
        for store in filter(lambda store: store.written, STORES):
            for umask in (0o002, 0o000):
                with self.subTest(store=store.name, umask=oct(umask)):
                    home = Home()
                    try:
                        if getattr(store, "rewrites_only", False):
                            place_valid(store, home)
                        answer = store.write(home, preexec=lambda: os.umask(umask))
                        self.assertIn("ok", answer, answer)
                        folder = store.folder(home)
                        self.assertEqual(oct(mode(folder)), oct(store.folder_mode))
                        self.assertEqual(oct(mode(store.path(home))), oct(0o600))
                        # Nothing the program made may be written by another account.
                        for path, dirs, files in os.walk(home.root):
                            for name in dirs + files:
                                made = os.path.join(path, name)
                                self.assertEqual(mode(made) & 0o022, 0, made)
                        if store.program == "korvel_app":
                            logs = data_folder(home)
                            self.assertEqual(oct(mode(logs)), oct(0o700))
                            for name in os.listdir(logs):
                                if name.startswith("korvel-app.log"):
                                    self.assertEqual(oct(mode(os.path.join(logs, name))),
                                                     oct(0o644))
                    finally:
                        home.cleanup()


class ProfilesBounds(unittest.TestCase):
    """The saved profiles are read within the bounds their commands take (65,536 addresses to a
    list): a file past them is refused in words without being read whole, kept aside at the next
    save, and the saves go on; one cut short is said to be so."""

    def place(self, home, addresses):
        os.makedirs(home.store, mode=0o700)
        path = os.path.join(home.store, "profiles.json")
        profile = dict(desktop_profile("big"), addresses=["10.0.0.1:%d" % (n % 65536)
                                                          for n in range(addresses)])
        del profile["nodes"]
        with open(path, "w") as f:
            json.dump([profile], f)
        os.chmod(path, 0o600)
        return path

    def saved(self, home):
        """The profiles the application answers, then those after a save of another."""
        app = App(home)
        try:
            listed = app.call("get_profiles")
            answer = save_profile(app)
        finally:
            app.close()
        return listed, answer

    def test_a_list_at_its_bound_is_read_and_one_past_it_kept_aside(self):
        for addresses, read in ((65536, True), (65537, False)):
            with self.subTest(addresses=addresses):
                home = Home()
                try:
                    path = self.place(home, addresses)
                    before = snapshot(path)
                    listed, answer = self.saved(home)
                    self.assertIn("ok", answer, answer)
                    with open(path) as f:
                        names = [p["name"] for p in json.loads(f.read())]
                    aside = [n for n in os.listdir(home.store)
                             if n.startswith("profiles.json.unreadable-")]
                    if read:
                        self.assertEqual([p["name"] for p in listed["ok"]], ["big"])
                        self.assertEqual(names, ["big", "new"])
                        self.assertEqual(aside, [])
                        continue
                    self.assertEqual(listed.get("err"), (
                        "the saved profiles %s were not read: the file is past what this program "
                        "reads: a list in it holds 65537 entries, more than the 65536 this "
                        "program reads" % path))
                    self.assertEqual(names, ["new"])
                    self.assertEqual(len(aside), 1)
                    self.assertEqual(snapshot(os.path.join(home.store, aside[0])), before)
                finally:
                    home.cleanup()

    def test_a_file_cut_short_is_said_to_end_early(self):
        home = Home()
        try:
            path = self.place(home, 3)
            with open(path, "r+") as f:
                f.truncate(len(f.read()) // 2)
            _, answer = self.saved(home)
            self.assertIn("ok", answer, answer)
            log = home.log_with("ignoring unreadable profiles file")
            self.assertIn("EOF while parsing", log)
            self.assertNotIn("not a JSON list", log)
        finally:
            home.cleanup()


class StorageFolders(unittest.TestCase):
    """The desktop makes the storage folders it is asked to show when they are missing: each is
    the owner's alone whatever the umask, so the command line still takes its own afterwards."""

    def test_a_shown_storage_folder_is_the_owners_whatever_the_umask(self):
        for umask in (0o002, 0o000):
            with self.subTest(umask=oct(umask)):
                home = Home()
                try:
                    app = App(home, preexec_fn=lambda: os.umask(umask))
                    try:
                        listed = app.call("get_client_storage_info")["ok"]["locations"]
                        for location in listed:
                            answer = app.call("open_client_storage_folder",
                                              {"path": location["path"]})
                            self.assertEqual(answer.get("ok", "missing"), None, answer)
                    finally:
                        app.close()
                    for location in listed:
                        self.assertEqual(oct(mode(location["path"]) & 0o022), "0o0",
                                         location["path"])
                    self.assertIn(os.path.join(home.env["XDG_CONFIG_HOME"], "korvel"),
                                  [location["path"] for location in listed])
                    saved = COMMAND_LINE[0].write(home)  # the command line's profiles
                    self.assertIn("ok", saved, saved)
                    ran = subprocess.run([KORVEL, "profile", "list"], env=home.env,
                                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                finally:
                    home.cleanup()


def start_and_end(home, extra_env=None):
    App(home, extra_env).close()


def desktop_call(command, args=None):
    def read(home, extra_env=None):
        app = App(home, extra_env)
        try:
            app.call(command, args)
        finally:
            app.close()
    return read


def command_line(*words, status=0):
    def read(home, extra_env=None):
        ran = subprocess.run([KORVEL, *words], env=dict(home.env, **(extra_env or {})),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert ran.returncode == status, (ran.returncode, ran.stderr)
    return read


# A use of each store that reads it and writes nothing of its own (the key is read before the
# account it seals is written).
READS = {"profiles.json": start_and_end, "torn-out-windows.json": start_and_end,
         "project-ui-state.json": desktop_call("load_project_usage"),
         "cloud-account.json": desktop_call("cloud_has_token"),
         "cloud-account.key": desktop_call("cloud_begin_oauth", {"client": "korvel"}),
         "profiles.toml": command_line("profile", "list"),
         "known_nodes.toml": command_line("identity", "list"),
         # The settings are read before the version asked for is looked for.
         "config.toml": lambda home, env=None: command_line(
             *NodeFile._restore(home, "none"), status=1)(home, env),
         "{at}-{n}.toml": lambda home, env=None: command_line(
             "history", "config", "--offline", "--config", NodeFile.config(home))(home, env),
         "{at}-{n}.json": lambda home, env=None: command_line(
             "history", "config", "--offline", "--config", NodeFile.config(home))(home, env),
         "history.key": lambda home, env=None: command_line(*NodeFile._restore(home))(home, env)}


def ended_pid():
    """A process id that no process has now."""
    for pid in range(4000000, 3000000, -1):
        if not os.path.exists("/proc/%d" % pid):
            return pid
    raise AssertionError("no free process id")


class StaleTemporaries(unittest.TestCase):
    def test_a_killed_writes_temporary_goes_at_the_next_read(self):
        self.assertEqual(sorted(READS), sorted(listed_stores()))
        for store in STORES:
            with self.subTest(store=store.name):
                home = Home()
                try:
                    folder, path, before = place_valid(store, home)
                    stale = "%s.%d.tmp" % (store.file, ended_pid())
                    running = "%s.%d.tmp" % (store.file, os.getpid())
                    for name in (stale, running):
                        with open(os.path.join(folder, name), "w") as f:
                            f.write("a token, perhaps")
                        os.chmod(os.path.join(folder, name), 0o600)
                    READS[store.name](home)
                    names = os.listdir(folder)
                    self.assertNotIn(stale, names)
                    # A process that still runs may be writing its own.
                    self.assertIn(running, names)
                    self.assertEqual(snapshot(path), before)
                finally:
                    home.cleanup()


@unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                 "the sanitizers' own checks open descriptors of their own at the limit")
class OpenFileLimit(unittest.TestCase):
    """The running program is given room for a few more descriptors than it holds, so that one of
    the opens of a change (the folder's lock, the read, the temporary file) fails with "Too many
    open files": the change fails in those words or is made whole, and the file is never moved
    aside or replaced by a fresh one."""

    def test_an_open_error_fails_the_change_and_leaves_the_file(self):
        for store in DESKTOP:
            for room in range(0, 4):
                with self.subTest(store=store.name, room=room):
                    self.try_with_room(store, room)

    def try_with_room(self, store, room):
        home = Home()
        try:
            folder, path, before = place_valid(store, home)
            app = App(home)
            try:
                held = len(os.listdir("/proc/%d/fd" % app.proc.pid))
                limits = resource.prlimit(app.proc.pid, resource.RLIMIT_NOFILE)
                resource.prlimit(app.proc.pid, resource.RLIMIT_NOFILE, (held + room, limits[1]))
                try:
                    answer = store._write(app)
                finally:
                    resource.prlimit(app.proc.pid, resource.RLIMIT_NOFILE, limits)
            finally:
                app.close()
            names = os.listdir(folder)
            self.assertEqual([n for n in names if ".unreadable-" in n or n.endswith(".tmp")], [])
            if "err" in answer:
                self.assertIn("Too many open files", answer["err"])
                self.assertEqual(snapshot(path), before)
            else:
                with open(path) as f:
                    text = f.read()
                store.check_written(text)
                # Nothing that was there before is lost.
                KEPT[store.name](text, before[2].decode())
        finally:
            home.cleanup()


# Mounts a small file system over the folder (in a mount namespace of the program's own), puts
# back what the folder held, and fills what room is left before the program starts.
FULL_DISK = ('mount -t tmpfs -o size=512k tmpfs "$0" || exit 99; cp -a "$1"/. "$0"/; '
             'head -c 1048576 /dev/zero > "$0/filler" 2>/dev/null; shift; exec "$@"')


FILE_FOLLOWS = "-- the file --"


class FullDisk(unittest.TestCase):
    """A change whose write finds no room fails in the system's words and leaves the file as it
    was, with no temporary file beside it."""

    def test_a_write_on_a_full_disk_fails_and_keeps_the_file(self):
        root_needs.require(root_needs.MOUNT, self)
        for store in filter(lambda store: store.written, STORES):
            if store.name == "cloud-account.key":
                continue  # written once, when it is missing: the sign-in case writes the account
            with self.subTest(store=store.name):
                home = Home()
                try:
                    folder, path, before = place_valid(store, home)
                    staged = os.path.join(home.root, "staged")
                    os.rename(folder, staged)
                    os.mkdir(folder, mode(staged))
                    launcher = ["unshare", "--mount", "sh", "-c", FULL_DISK, folder, staged]
                    if store.program == "korvel":
                        answer, seen = self.run_command_line(store, home, launcher, path)
                    else:
                        answer, seen = self.run_desktop(store, home, launcher, path)
                    self.assertIn("No space left on device", answer.get("err", ""), answer)
                    if store.name == "torn-out-windows.json":
                        self.assertIn("No space left on device",
                                      home.log_with("could not save torn-out windows"))
                    self.assertEqual(seen, (before[1], before[2], []))
                finally:
                    home.cleanup()

    @staticmethod
    def seen_at(root, path):
        """The mode and bytes of the file, and the temporaries beside it, as a process sees them
        whose files are under `root`."""
        inside = root + path
        temporaries = [n for n in os.listdir(os.path.dirname(inside)) if n.endswith(".tmp")]
        with open(inside, "rb") as f:
            return os.lstat(inside).st_mode, f.read(), temporaries

    def run_desktop(self, store, home, launcher, path):
        app = App(home, launcher=launcher)
        try:
            answer = store._write(app)
            # Seen through the program's own root, where the small file system is mounted.
            seen = self.seen_at("/proc/%d/root" % app.proc.pid, path)
        finally:
            app.close()
        return answer, seen

    def run_command_line(self, store, home, launcher, path):
        # The file system goes when the command ends: a shell in the namespace looks after it.
        look = ('"$@" >/dev/null; status=$?; stat -c %f "{0}"; ls -A "$(dirname "{0}")"; '
                'echo "{1}"; cat "{0}"; exit $status').format(path, FILE_FOLLOWS)
        env = dict(home.env)
        ran = subprocess.run([*launcher, "sh", "-c", look, "sh", KORVEL, *store.args(home)],
                             env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(ran.returncode, 1, ran.stderr)
        listing, text = ran.stdout.decode().split(FILE_FOLLOWS + "\n", 1)
        mode_line, *names = listing.splitlines()
        seen = (int(mode_line, 16), text.encode(), [n for n in names if n.endswith(".tmp")])
        return {"err": ran.stderr.decode()}, seen


class KilledMidWrite(unittest.TestCase):
    """A program killed (SIGKILL) during a burst of changes leaves the file whole, old or new, and
    the next read finds it and removes what the killed write left beside it."""

    BURST = 200

    def test_a_kill_during_a_burst_of_changes_leaves_a_whole_file(self):
        for store in STORES:
            if store.name == "cloud-account.key" or not store.written:
                continue  # written once, when it is missing; or not by these programs
            for delay in (0.05, 0.2):
                with self.subTest(store=store.name, delay=delay):
                    home = Home()
                    try:
                        folder, path, before = place_valid(store, home)
                        if store.program == "korvel":
                            self.kill_command_lines(store, home, delay)
                        else:
                            self.kill_desktop(store, home, delay)
                        READS[store.name](home)
                        names = os.listdir(folder)
                        self.assertEqual([n for n in names if n.endswith(".tmp")
                                          or ".unreadable-" in n], [], names)
                        with open(path) as f:
                            KEPT[store.name](f.read(), before[2].decode())
                        self.assertEqual(mode(path), 0o600)
                    finally:
                        home.cleanup()

    def kill_desktop(self, store, home, delay):
        app = App(home)
        try:
            for _ in range(self.BURST):
                app.start(*WRITES[store.name])
            time.sleep(delay)
            app.proc.kill()
            process_end.expect_end(app.proc, "korvel_app --headless", -signal.SIGKILL)
        finally:
            app.proc.stdout.close()
            app.proc.stderr.close()
            app.proc.stdin.close()

    def kill_command_lines(self, store, home, delay):
        runs = []
        for i in range(8):
            runs.append(subprocess.Popen([KORVEL, *store.burst_args(home, i)], env=home.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        time.sleep(delay / 10)
        for run in runs:
            if run.poll() is None:
                run.kill()
            code = run.wait(timeout=60)
            self.assertIn(code, (0, -signal.SIGKILL), process_end.describe(code))


# The change each desktop store's burst repeats: a command and its arguments.
WRITES = {
    "profiles.json": ("save_profile", {"profile": desktop_profile("new")}),
    "project-ui-state.json": ("record_project_usage", {"projectId": PROJECT}),
    "cloud-account.json": ("cloud_begin_oauth", {"client": "korvel"}),
    "torn-out-windows.json": ("open_detached_window", {"request": {
        "kind": "layout", "resourceId": "L-new", "title": "Layout"}}),
}


SHIM = os.environ.get("KORVEL_FAULT_SHIM")


def shimmed(**settings):
    """The environment that preloads the fault library with its settings (see
    store_fault_shim.cpp)."""
    if not SHIM:
        raise unittest.SkipTest("KORVEL_FAULT_SHIM names no fault library")
    # A sanitized program's runtime would refuse a library loaded before its own.
    env = {"LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0"}
    env.update({"KORVEL_" + name.upper(): str(value) for name, value in settings.items()})
    return env


# Where a call fails, with what, and the system's words for it.
SYSTEM_FAULTS = [
    ("open", errno.ENFILE, "Too many open files in system"),
    ("open", errno.ENOMEM, "Cannot allocate memory"),
    ("read", errno.EIO, "Input/output error"),
    ("read", errno.ENOMEM, "Cannot allocate memory"),
    ("write", errno.EIO, "Input/output error"),
    ("write", errno.ENOMEM, "Cannot allocate memory"),
]


class SystemFaults(unittest.TestCase):
    """An open, read or write of the store's file that the system refuses (the machine's file
    table full, no memory, an I/O error) fails the change in the system's words and leaves the
    file as it was: never moved aside, never written over, no temporary left beside it."""

    def test_a_refused_open_read_or_write_fails_the_change_and_keeps_the_file(self):
        for store in STORES:
            for at, error, words in SYSTEM_FAULTS:
                if at == "write" and (not store.written or store.name == "cloud-account.key"):
                    continue  # not written by these programs, or only when it is missing
                with self.subTest(store=store.name, at=at, error=errno.errorcode[error]):
                    home = Home()
                    try:
                        folder, path, before = place_valid(store, home)
                        env = shimmed(fault_path=path, fault_at=at, fault_errno=error)
                        answer = store.write(home, env)
                        self.assertIn(words, answer.get("err", ""), answer)
                        if store.name == "torn-out-windows.json":
                            # A window whose place could not be saved does not open; the log
                            # tells too.
                            line = ("could not save torn-out windows" if at == "write"
                                    else "the torn-out window file cannot be read")
                            self.assertIn(words, home.log_with(line))
                        self.assertEqual(snapshot(path), before)
                        names = os.listdir(folder)
                        self.assertEqual([n for n in names if ".unreadable-" in n
                                          or n.endswith(".tmp")], [], names)
                    finally:
                        home.cleanup()


# The wall clock far from today: before 1970, and a century ahead.
FAR_CLOCKS = [-int(time.time()) - 10 * 365 * 86400, 100 * 365 * 86400]


class FarClock(unittest.TestCase):
    """A change made with the clock far in the past or the future is saved whole and read back
    the same by a program whose clock is right, and the other way round."""

    def test_a_save_and_a_read_with_the_clock_far_off(self):
        for store in filter(lambda store: store.written, STORES):
            for shift in FAR_CLOCKS:
                for save, read in ((shift, 0), (0, shift)):
                    if save > 0 and store.file.startswith(VERSION):
                        # A restore prunes the versions older than 180 days by its clock: a
                        # century ahead, the day-old version goes, as it would at that date.
                        continue
                    with self.subTest(store=store.name, save=save, read=read):
                        self.save_and_read(store, save, read)

    def save_and_read(self, store, save, read):
        home = Home()
        try:
            folder, path, before = place_valid(store, home)
            answer = store.write(home, shimmed(clock_shift=save))
            self.assertIn("ok", answer, answer)
            with open(path) as f:
                saved = f.read()
            KEPT[store.name](saved, before[2].decode())
            READS[store.name](home, shimmed(clock_shift=read))
            with open(path) as f:
                self.assertEqual(f.read(), saved)
            names = os.listdir(folder)
            self.assertEqual([n for n in names if ".unreadable-" in n or n.endswith(".tmp")], [],
                             names)
        finally:
            home.cleanup()

    def test_the_version_a_restore_records_stays_whatever_the_clock(self):
        """A hundred versions newer than the clock: the one the restore records, of the settings
        it replaced, is kept all the same."""
        store = NODE[0]
        home = Home()
        try:
            place_valid(store, home)
            history = node_path(home, "config", "config-history")
            for i in range(1, 101):
                name = "%d-0" % (VERSION_AT + i)
                with open(os.path.join(history, name + ".toml"), "w") as f:
                    f.write(node_version(None))
                meta = json.loads(version_meta(None))
                meta.update(id="0f5b4a1e-0000-4000-8000-%012d" % i, at=VERSION_AT + i)
                with open(os.path.join(history, name + ".json"), "w") as f:
                    json.dump(meta, f)
            answer = store.write(home, shimmed(clock_shift=FAR_CLOCKS[0]))
            self.assertIn("ok", answer, answer)
            recorded = [n for n in os.listdir(history) if n.startswith("-")]
            self.assertEqual(len(recorded), 2, recorded)  # the version and its metadata
            with open(os.path.join(history, sorted(recorded)[1])) as f:
                self.assertIn("port = 9178", f.read())
        finally:
            home.cleanup()


class InstallFolders(unittest.TestCase):
    """The folders an install makes hold the program the user's service runs and the node's token:
    they are the owner's alone whatever the umask, and nothing made is writable by others."""

    @classmethod
    def setUpClass(cls):
        # The command line installs the node program found beside itself: a copy of it beside a
        # stand-in.
        cls.programs = tempfile.TemporaryDirectory(prefix="korvel-install-")
        cls.korvel = os.path.join(cls.programs.name, "korvel")
        shutil.copy(KORVEL, cls.korvel)
        with open(os.path.join(cls.programs.name, "korveld"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(cls.programs.name, "korveld"), 0o755)

    @classmethod
    def tearDownClass(cls):
        cls.programs.cleanup()

    # The command, and the mode of each path it makes, under the home.
    INSTALLS = [
        (["install", "--user", "--non-interactive", "--json", "--port", "19300"],
         {"data/korvel": 0o700, "data/korvel/korveld": 0o755, "config/korvel": 0o700,
          "config/korvel/config.toml": 0o600, "config/systemd/user": 0o700}),
        (["local-node", "setup", "--dir", "{home}/data/dev.tessim.korvel/local-node", "--port",
          "19302"],
         {"data/dev.tessim.korvel/local-node/bin": 0o700,
          "data/dev.tessim.korvel/local-node/bin/korveld": 0o755,
          "data/dev.tessim.korvel/local-node/config": 0o700,
          "data/dev.tessim.korvel/local-node/config/config.toml": 0o600}),
    ]

    def test_install_folders_are_the_owners_whatever_the_umask(self):
        for words, modes in self.INSTALLS:
            for umask in (0o002, 0o000):
                with self.subTest(command=" ".join(words[:2]), umask=oct(umask)):
                    home = Home()
                    try:
                        env = dict(home.env, XDG_STATE_HOME=os.path.join(home.root, "state"))
                        args = [w.replace("{home}", home.root) for w in words]
                        ran = subprocess.run([self.korvel, *args], env=env,
                                             stdin=subprocess.DEVNULL, capture_output=True,
                                             timeout=60, preexec_fn=lambda: os.umask(umask))
                        self.assertEqual(ran.returncode, 0, process_end.describe(ran.returncode)
                                         + ran.stderr.decode())
                        for relative, expected in modes.items():
                            self.assertEqual(oct(mode(os.path.join(home.root, relative))),
                                             oct(expected), relative)
                        for at, dirs, files in os.walk(home.root):
                            for name in dirs + files:
                                made = os.path.join(at, name)
                                self.assertEqual(mode(made) & 0o022, 0, made)
                    finally:
                        home.cleanup()


def place_fifo(path):
    os.mkfifo(path, 0o600)


def place_endless_device(path):
    os.symlink("/dev/zero", path)


def place_bytes_not_utf8(path):
    with open(path, "wb") as f:
        f.write(b"port = 7123\n# caf\xe9\n")
    os.chmod(path, 0o600)


def local_node_refused(answer):
    state = answer["ok"]
    assert state["state"] == "failed" and "config.toml" in state["error"], answer


def answered(answer):
    assert "ok" in answer or "err" in answer, answer


def refused_in_words(answer):
    assert "not a regular file" in answer.get("err", ""), answer


# Files the desktop reads that are not stores of its own (the node's, the user's, its logs read
# back): the file under the home, what is placed there, the command that reads it, and what its
# answer must say.
READ_ONLY_FILES = [
    ("data/dev.tessim.korvel/local-node/config/config.toml", place_fifo, "local_runtime_status",
     local_node_refused),
    ("data/dev.tessim.korvel/local-node/config/config.toml", place_endless_device,
     "local_runtime_status", local_node_refused),
    ("data/dev.tessim.korvel/local-node/config/config.toml", place_bytes_not_utf8,
     "local_runtime_status", local_node_refused),
    ("data/korvel/korvel-app.log.2026-01-01", place_fifo, "read_app_log", refused_in_words),
    ("data/korvel/korvel-app.log.2026-01-01", place_endless_device, "read_app_log",
     refused_in_words),
    ("config/user-dirs.dirs", place_fifo, "get_app_version", answered),
    ("config/korvel/config.toml", place_fifo, "probe_local_node", answered),
]


class GuardedApp(App):
    """The program, killed when it never gets ready or hangs past the case's checks (which then
    have failed already), so that no case leaves it behind."""

    def __init__(self, home):
        self.proc = None
        try:
            super().__init__(home)
        except BaseException:
            self.end_if_hung()
            raise

    def end_if_hung(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class ReadOnlyFiles(unittest.TestCase):
    """A FIFO, an endless device or bytes that are not UTF-8 where the desktop reads a file it does
    not keep: the read is refused at once, the command answers (in words where it reports the
    file), and the program ends in order."""

    def test_what_lies_in_a_read_files_place_holds_up_nothing(self):
        for relative, place, command, check in READ_ONLY_FILES:
            with self.subTest(file=relative, placed=place.__name__):
                home = Home()
                app = None
                try:
                    path = os.path.join(home.root, relative)
                    os.makedirs(os.path.dirname(path), mode=0o700)
                    place(path)
                    app = GuardedApp(home)
                    check(app.finish(app.start(command), timeout=30))
                    app.close()
                finally:
                    if app is not None:
                        app.end_if_hung()
                    home.cleanup()


class TwoWriters(unittest.TestCase):
    """Two instances sharing a configuration folder (each with a runtime folder of its own, or
    the second would hand over to the first) both keep what they saved."""

    def test_torn_out_windows_of_two_instances_are_merged_by_label(self):
        home = Home()
        try:
            run_2 = os.path.join(home.root, "run-2")
            os.makedirs(run_2, mode=0o700)
            first = App(home)
            second = App(home, {"XDG_RUNTIME_DIR": run_2})
            try:
                labels = []
                for app, name in ((first, "first"), (second, "second"), (first, "third")):
                    answer = app.call("open_detached_window", {"request": {
                        "kind": "layout", "resourceId": name, "title": name}})
                    labels.append(answer["ok"])
                # The first closes one of its own; the other's stays.
                first.send_raw(json.dumps({"op": "window_event", "window": labels[2],
                                           "event": "closed"}))
                first.wait_other(lambda l: l.get("shell", {}).get("window_closed") == labels[2])
            finally:
                first.close()
                second.close()
            with open(os.path.join(home.store, "torn-out-windows.json")) as f:
                kept = sorted(e["context"]["resourceId"] for e in json.load(f))
            self.assertEqual(kept, ["first", "second"])
        finally:
            home.cleanup()


class NoPermission(unittest.TestCase):
    """A file the program may not read ("Permission denied": an account that is not root, a file
    of mode 0000 in its own folder) fails the change in those words and is left as it is: never
    moved aside, never written over. That account starts copies of the programs it can reach."""

    def test_a_file_that_cannot_be_opened_fails_the_change_and_is_kept(self):
        copies = ReachableCopies(APP, KORVEL)
        self.addCleanup(copies.cleanup)
        for store in STORES:
            with self.subTest(store=store.name):
                home = Home()
                try:
                    folder, path, _ = place_valid(store, home)
                    for at, dirs, files in os.walk(home.root):
                        for name in [at] + [os.path.join(at, n) for n in dirs + files]:
                            os.lchown(name, OTHER_UID, OTHER_UID)
                    os.chmod(path, 0)
                    before = snapshot(path)
                    answer = store.write(home, preexec=become_other_account,
                                         program=copies.path(store.program),
                                         logged=torn_out_only(store, UNREADABLE))
                    self.assertIn("Permission denied", answer.get("err", ""), answer)
                    if store.name == "torn-out-windows.json":
                        self.assertIn("Permission denied", home.log_with(UNREADABLE))
                    self.assertEqual(snapshot(path), before)
                    names = os.listdir(folder)
                    self.assertEqual([n for n in names if ".unreadable-" in n
                                      or n.endswith(".tmp")], [], names)
                finally:
                    home.cleanup()


def layout_label(resource_id):
    """The label of the layout window of `resource_id` (no profile, node or vault): its
    identity's parts, each its 64-bit little-endian length and its bytes, hashed."""
    identity = b"".join(struct.pack("<Q", len(part)) + part
                        for part in (b"", b"", b"", resource_id.encode()))
    return "detached-layout-" + hashlib.sha256(identity).hexdigest()[:16]


def saved_labels(home):
    """The labels torn-out-windows.json holds now; none while there is no such file (or no
    folder for it)."""
    try:
        with open(os.path.join(home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            return [e["context"]["label"] for e in json.load(f)]
    except (FileNotFoundError, NotADirectoryError):
        return []


def saved_states(home):
    """label -> the state torn-out-windows.json holds for it now (None for a window without
    one); nothing while there is no such file (or no folder for it)."""
    try:
        with open(os.path.join(home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            return {e["context"]["label"]: e["context"].get("state") for e in json.load(f)}
    except (FileNotFoundError, NotADirectoryError):
        return {}


OPENED = "korvel:detached-window-opened"
UPDATED = "korvel:detached-window-updated"
RETURNED = "korvel:detached-window-returned"


class SavedBeforeAnswered(unittest.TestCase):
    """A torn-out window's change is in torn-out-windows.json before it is answered or told to
    the windows (its open, its new state, its move back): a program killed as the answer comes
    keeps it. A save that fails is the answer, in the store's words, and nothing changes: no
    window opens, none closes, and its entry is kept as it was."""

    def call_and_look(self, app, home, cmd, args, window, event, look=saved_labels):
        """Sends the command from `window` and reads the file (through `look`) as each of its
        lines arrives: the answer and its event, each with what the file held at that moment."""
        call_id = app.next_id
        app.next_id += 1
        app.send_raw(json.dumps({"id": call_id, "cmd": cmd, "args": args, "window": window,
                                 "origin": "local"}))
        answer, told = None, None
        while answer is None or (told is None and "ok" in answer):
            line = app.line()
            if line.get("id") == call_id:
                answer = (line, look(home))
            elif line.get("event") == event:
                told = (line, look(home))
            else:
                app.other.append(line)
        return answer, told

    def open_and_look(self, app, home, name, look=saved_labels, **request):
        """Opens a layout window: its answer and its opened event, with what the file held as
        each came."""
        return self.call_and_look(app, home, "open_detached_window", {"request": {
            "kind": "layout", "resourceId": name, "title": name, **request}}, "main", OPENED,
            look)

    def test_the_entry_is_on_disk_when_the_answer_and_the_event_come(self):
        home = Home()
        try:
            app = App(home)
            try:
                # The second open comes soon after the first save, which a save that is not
                # waited for would leave to the saver's next round, a tenth of a second on.
                for name in ("first", "second"):
                    with self.subTest(name):
                        (answer, on_answer), (event, on_event) = self.open_and_look(app, home, name)
                        label = answer["ok"]
                        self.assertEqual(event["payload"]["label"], label)
                        self.assertIn(label, on_event)
                        self.assertIn(label, on_answer)
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_a_failed_save_is_answered_and_opens_no_window(self):
        home = Home()
        try:
            # The view's entry from an earlier run, which the failed open leaves as it was.
            lost = layout_label("lost")
            os.makedirs(home.store, mode=0o700)
            with open(os.path.join(home.store, "torn-out-windows.json"), "w") as f:
                json.dump([torn_out_entry(lost, "kept")], f)
            app = App(home)
            try:
                # The folder becomes a file once the program runs: the save finds no folder.
                staged = os.path.join(home.root, "staged")
                os.rename(home.store, staged)
                with open(home.store, "w") as f:
                    f.write("not a folder")
                (answer, _), opened = self.open_and_look(app, home, "lost")
                self.assertIn("is there but is not a folder", answer.get("err", ""), answer)
                self.assertIsNone(opened)
                self.assertEqual(app.call("list_detached_windows")["ok"], [])
                self.assertEqual([l for l in app.other if l.get("event") == OPENED], [])
                # Once the folder is back, the next save keeps the earlier entry as it was.
                os.remove(home.store)
                os.rename(staged, home.store)
                (answer, on_answer), _ = self.open_and_look(app, home, "other")
                self.assertEqual(on_answer, [lost, answer["ok"]])
                with open(os.path.join(home.store, "torn-out-windows.json")) as f:
                    kept = json.load(f)[0]
                self.assertEqual((kept["context"]["label"], kept["context"]["title"]),
                                 (lost, "kept"))
            finally:
                app.close()
            self.assertIn("is there but is not a folder", home.log_with(SAVE_FAILED))
        finally:
            home.cleanup()

    def test_a_new_state_and_a_move_back_are_on_disk_when_answered_and_told(self):
        home = Home()
        try:
            app = App(home)
            try:
                (answer, _), _ = self.open_and_look(app, home, "changed", state={"tab": 1})
                label = answer["ok"]
                # Each change comes soon after the save before it, which a save that is not
                # waited for would leave to the saver's next round, a tenth of a second on.
                (answer, on_answer), (event, on_event) = self.call_and_look(
                    app, home, "update_detached_window_state", {"newState": {"tab": 2}}, label,
                    UPDATED, saved_states)
                self.assertIsNone(answer["ok"], answer)
                self.assertEqual((event["payload"]["label"], event["payload"]["state"]),
                                 (label, {"tab": 2}))
                self.assertEqual(on_event, {label: {"tab": 2}})
                self.assertEqual(on_answer, {label: {"tab": 2}})
                (answer, on_answer), (event, on_event) = self.call_and_look(
                    app, home, "return_detached_window", {}, label, RETURNED)
                self.assertIsNone(answer["ok"], answer)
                self.assertEqual(event["payload"]["label"], label)
                self.assertEqual(on_event, [])
                self.assertEqual(on_answer, [])
                app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == label)
                self.assertEqual(app.call("list_detached_windows")["ok"], [])
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_a_second_move_back_asked_during_the_save_is_refused(self):
        home = Home()
        try:
            app = App(home)
            try:
                (answer, _), _ = self.open_and_look(app, home, "twice")
                label = answer["ok"]
                # Both asked at once: the second comes while the first waits for its save.
                ids = (app.next_id, app.next_id + 1)
                app.next_id += 2
                app.send_raw("\n".join(json.dumps({
                    "id": i, "cmd": "return_detached_window", "args": {}, "window": label,
                    "origin": "local"}) for i in ids))
                answers, returned = {}, []
                while len(answers) < 2:
                    line = app.line()
                    if line.get("id") in ids:
                        answers[line["id"]] = line
                    elif line.get("event") == RETURNED:
                        returned.append(line)
                # Either may be the one that moves the window back.
                self.assertEqual(sorted((a.get("err", ""), a.get("ok")) for a in answers.values()),
                                 [("", None),
                                  ("this window is not a torn-out workspace window", None)],
                                 answers)
                self.assertEqual(len(returned), 1, returned)
                self.assertEqual(saved_labels(home), [])
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_new_states_sent_at_once_end_as_the_last_sent(self):
        home = Home()
        try:
            app = App(home)
            try:
                (answer, _), _ = self.open_and_look(app, home, "states")
                label = answer["ok"]
                ids = range(app.next_id, app.next_id + 5)
                app.next_id += 5
                app.send_raw("\n".join(json.dumps({
                    "id": i, "cmd": "update_detached_window_state",
                    "args": {"newState": {"tab": at}}, "window": label, "origin": "local"})
                    for at, i in enumerate(ids)))
                answers, told = {}, []
                while len(answers) < len(ids):
                    line = app.line()
                    if line.get("id") in ids:
                        answers[line["id"]] = line
                    elif line.get("event") == UPDATED:
                        told.append((line["payload"]["state"], saved_states(home)[label]))
                self.assertEqual([answers[i] for i in ids], [{"id": i, "ok": None} for i in ids])
                # Each state is told with the file holding it (or one sent after it), the last
                # one sent last.
                self.assertEqual([(state, on_disk) for state, on_disk in told
                                  if on_disk is None or on_disk["tab"] < state["tab"]], [])
                self.assertEqual(told[-1][0], {"tab": 4}, told)
                self.assertEqual(told, sorted(told, key=lambda t: t[0]["tab"]))
                context = app.call("get_detached_window_context", window=label)["ok"]
                self.assertEqual(context["state"], {"tab": 4})
                self.assertEqual(saved_states(home), {label: {"tab": 4}})
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_a_failed_save_keeps_the_window_and_its_entry_as_they_were(self):
        home = Home()
        try:
            app = App(home)
            try:
                (answer, _), _ = self.open_and_look(app, home, "kept", state={"tab": 1})
                label = answer["ok"]
                staged = os.path.join(home.root, "staged")
                os.rename(home.store, staged)
                with open(home.store, "w") as f:
                    f.write("not a folder")
                # A move back that failed may be asked again, and fails in the same words.
                for at, (cmd, args, event) in enumerate((
                        ("update_detached_window_state", {"newState": {"tab": 2}}, UPDATED),
                        ("return_detached_window", {}, RETURNED),
                        ("return_detached_window", {}, RETURNED))):
                    with self.subTest(cmd, at=at):
                        (answer, _), told = self.call_and_look(app, home, cmd, args, label, event)
                        self.assertIn("is there but is not a folder", answer.get("err", ""),
                                      answer)
                        self.assertIsNone(told)
                # The window is still open, with the state it had; nothing was told of it.
                context = app.call("get_detached_window_context", window=label)["ok"]
                self.assertEqual(context["state"], {"tab": 1})
                self.assertEqual([c["label"] for c in app.call("list_detached_windows")["ok"]],
                                 [label])
                self.assertEqual([l for l in app.other
                                  if l.get("event") in (UPDATED, RETURNED)
                                  or l.get("shell", {}).get("window_closed") == label], [])
                # Once the folder is back, the next save keeps the window's entry as it was.
                os.remove(home.store)
                os.rename(staged, home.store)
                (answer, on_answer), _ = self.open_and_look(app, home, "other", saved_states)
                self.assertEqual(on_answer, {label: {"tab": 1}, answer["ok"]: None})
            finally:
                app.close()
            self.assertIn("is there but is not a folder", home.log_with(SAVE_FAILED))
        finally:
            home.cleanup()


class KeptLock(unittest.TestCase):
    """Another program keeps the store folder's lock for longer than a save waits for it: the
    torn-out windows' saves wait on a saver of their own, so the shell's thread goes on with the
    window's events at once, and the exit gives the wait half a second and ends within about a
    second, saying in its log why the last save was not made."""

    def test_a_kept_lock_holds_up_neither_the_shell_nor_the_exit(self):
        home = Home()
        try:
            app = App(home)
            try:
                label = app.call("open_detached_window", {"request": {
                    "kind": "layout", "resourceId": "L-kept", "title": "Layout"}})["ok"]
                held = os.open(os.path.join(home.store, "settings.lock"),
                               os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    asked = time.monotonic()
                    app.send_raw(json.dumps({"op": "window_event", "window": label,
                                             "event": "closed"}))
                    app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == label)
                    # Each save would hold the shell's thread for the whole wait (2 s).
                    self.assertLess(time.monotonic() - asked, 1.0)
                    ending = time.monotonic()
                    app.close()
                    # A hang guard: the exit's share of the wait is half a second.
                    self.assertLess(time.monotonic() - ending, 1.5)
                finally:
                    os.close(held)
            finally:
                if app.proc.poll() is None:
                    app.close()
            self.assertIn("another program kept it",
                          home.log_with("could not save torn-out windows"))
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
