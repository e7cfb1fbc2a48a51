"""Both programs with their home on file systems that refuse what a local disk takes, served by
the tests' own FUSE file system (tests/support/fault_fuse.cpp) in a mount namespace only the
program under test sees: a mount that takes no flag of renameat2 (NFS, 9p, sshfs), one that makes
no hard link either (vfat, many FUSE file systems), one that shows one owner and mode for every
entry (vfat with umask=022), one that sets no mode at all (fusefat), one that shows every entry as
another account's (a disk mounted for that account), one that refuses names FAT refuses, one
whose fsync or rename fails with EIO, and one whose kernel checks no account's access (allow_other
without default_permissions, as sshfs may be mounted). Downloads and the profile stores are saved
whole where the file system can hold them; what holds no secret is saved where no mode is kept or
set; a secret is refused in words where its mode cannot be kept or guards nothing; what is refused
leaves nothing of the program's; a session bus whose folder lies on a mount that checks no
account's access is not used; and a failing fsync or rename is said in words."""

import glob
import json
import os
import subprocess
import sys
import unittest

from fixture_case import FixtureCase, b64
from headless_harness import App, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fault_mount  # noqa: E402
import process_end  # noqa: E402

KORVEL = os.environ.get("KORVEL", "korvel")
MISSING = fault_mount.fault_fuse_missing()
NOT_KEPT = "does not keep the owner-only mode 0600: it shows 0644"
HOW_TO_KEEP = "umask=077"
IO_ERROR = "Input/output error (os error 5)"


NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"


def chunk(data):
    return {"type": "fs_chunk", "request_id": None, "data": b64(data), "offset": 0,
            "total_size": len(data), "eof": True, "node_id": NODE}


def profile(name, address):
    return {"name": name, "nodes": [{"node_id": "n1", "address": address}], "token": "T-" + name,
            "is_default": False}


class OnAMount(FixtureCase):
    """korvel_app --headless with its whole home (or the folder `mounted` names) served through
    the file system in `modes`."""
    modes = ()
    fixture = {"fs_read_chunk": [chunk(b"hello")]}

    def mounted(self):
        return self.home.root

    def start_app(self):
        self.write_user_dirs()
        os.makedirs(self.downloads, exist_ok=True)
        try:
            self.app = App(self.home, self.extra_env,
                           launcher=fault_mount.launcher(self.mounted(), *self.modes))
        except BaseException:
            self.node.stop()
            self.home.cleanup()
            raise

    def tearDown(self):
        # The mount ends with the program: its status is the program's (fault_fuse.cpp).
        super().tearDown()

    def download(self, name):
        return self.app.call("fs_download_to_downloads",
                             {"srcPath": "/srv/f", "filename": name, "nodeId": ""})

    def partial_files(self):
        return [n for n in os.listdir(self.downloads) if n.endswith(".part")]

    def leftovers(self, folder):
        return sorted(n for n in os.listdir(folder) if n.endswith(".tmp") or ".tmp." in n)


def without_a_way(modes):
    @unittest.skipIf(MISSING, MISSING)
    class Saved(OnAMount):
        def test_downloads_take_free_names_and_keep_a_held_one(self):
            self.assertIn("ok", self.connect())
            with open(os.path.join(self.downloads, "f.txt"), "wb") as f:
                f.write(b"kept")
            for saved in ("f (1).txt", "f (2).txt"):
                answer = self.download("f.txt")
                self.assertEqual(answer.get("ok"), os.path.join(self.downloads, saved), answer)
            self.app.close()
            for name, content in (("f.txt", b"kept"), ("f (1).txt", b"hello"),
                                  ("f (2).txt", b"hello")):
                with open(os.path.join(self.downloads, name), "rb") as f:
                    self.assertEqual(f.read(), content, name)
            self.assertEqual(self.partial_files(), [])
            self.app = App(self.home, self.extra_env)

        def test_the_profiles_are_saved_owner_only(self):
            answer = self.app.call("save_profile", {"profile": profile("work", "127.0.0.1:9")})
            self.assertIn("ok", answer, answer)
            self.assertEqual([p["name"] for p in self.app.call("get_profiles")["ok"]], ["work"])
            self.app.close()
            path = os.path.join(self.home.env["XDG_CONFIG_HOME"], "dev.tessim.korvel",
                                "profiles.json")
            found = [os.path.join(d, n) for d, _, names in os.walk(self.home.root) for n in names
                     if n == "profiles.json"]
            self.assertEqual(len(found), 1, (path, found))
            self.assertEqual(os.stat(found[0]).st_mode & 0o777, 0o600)
            self.app = App(self.home, self.extra_env)

    Saved.modes = modes
    Saved.__name__ = Saved.__qualname__ = "OnAMountWith_" + "_".join(
        m.replace("-", "_") for m in modes)
    return Saved


NoRenameFlags = without_a_way((fault_mount.NO_RENAME_FLAGS,))
NoRenameFlagsNorLinks = without_a_way((fault_mount.NO_RENAME_FLAGS, fault_mount.NO_LINKS))


@unittest.skipIf(MISSING, MISSING)
class OneModeForEveryEntry(OnAMount):
    """The settings folder on the mount: the runtime folder, which must be 0700 whatever it holds,
    stays where its mode holds."""
    modes = (fault_mount.ONE_MODE,)

    def mounted(self):
        return self.home.env["XDG_CONFIG_HOME"]

    def test_a_profile_with_a_token_is_refused_in_words_and_nothing_is_written(self):
        answer = self.app.call("save_profile", {"profile": profile("work", "127.0.0.1:9")})
        self.assertIn("err", answer, answer)
        self.assertIn(NOT_KEPT, answer["err"])
        self.assertIn("(fuse)", answer["err"])
        self.assertIn(HOW_TO_KEEP, answer["err"])
        self.app.close()
        names = [n for _, _, found in os.walk(self.home.env["XDG_CONFIG_HOME"]) for n in found]
        self.assertFalse([n for n in names if n.startswith("profiles.json")], names)
        self.app = App(self.home, self.extra_env)


    def test_the_torn_out_windows_are_saved_there(self):
        # They say where windows stood, no secret: saved with the mode the file system shows.
        request = {"kind": "node", "resourceId": "n1", "title": "Node", "nodeId": "N"}
        answer = self.app.call("open_detached_window", {"request": request})
        self.assertIn("ok", answer, answer)
        self.assertEqual(len(self.app.call("list_detached_windows")["ok"]), 1)
        self.app.close()
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([e["context"]["label"] for e in saved], [answer["ok"]])
        self.app = App(self.home, self.extra_env)


UNCHECKED = ("checks no account's access: it is a FUSE mount with allow_other and without "
             "default_permissions")
UNCHECKED_FOLDER = ("it is on a FUSE mount with allow_other and without default_permissions, "
                    "where the kernel checks no account's access")
HOW_TO_CHECK = "-o default_permissions"


@unittest.skipIf(MISSING, MISSING)
class AllowOtherWithoutDefaultPermissions(OnAMount):
    """The settings folder on a mount whose kernel checks no account's access (sshfs -o
    allow_other): every secret would read back 0600 and yet be anyone's. The profiles are refused
    in words that name the file system and the fix, nothing of them left; a profile another
    account put there is never answered."""
    modes = (fault_mount.ALLOW_OTHER,)

    def profile_files(self):
        return [n for _, _, found in os.walk(self.home.env["XDG_CONFIG_HOME"]) for n in found
                if n.startswith("profiles.json")]

    def test_a_profile_with_a_token_is_refused_in_words_and_nothing_is_left(self):
        answer = self.app.call("save_profile", {"profile": profile("work", "127.0.0.1:9")})
        self.assertIn("err", answer, answer)
        self.assertTrue(UNCHECKED in answer["err"] or UNCHECKED_FOLDER in answer["err"],
                        answer["err"])
        self.assertIn(HOW_TO_CHECK, answer["err"])
        self.app.close()
        self.assertEqual(self.profile_files(), [])
        self.app = App(self.home, self.extra_env)

    def test_a_profile_another_account_put_there_is_not_answered(self):
        # What uid 65534 could write through the mount, put in the folder beneath it.
        os.makedirs(self.home.store, exist_ok=True)
        with open(os.path.join(self.home.store, "profiles.json"), "w") as f:
            json.dump([profile("planted", "127.0.0.1:9")], f)
        os.chmod(os.path.join(self.home.store, "profiles.json"), 0o600)
        answer = self.app.call("get_profiles")
        self.assertNotIn("planted", json.dumps(answer.get("ok")), answer)
        self.assertIn("err", answer, answer)
        self.assertIn(UNCHECKED_FOLDER, answer["err"])
        self.assertIn(HOW_TO_CHECK, answer["err"])



@unittest.skipIf(MISSING, MISSING)
class AllowOtherForAFolderTheUserNames(OnAMount):
    """A folder the user names for a save on such a mount: what holds no secret is saved there
    whole, made beside its name and moved onto it, a link another account put at the name replaced
    and never followed."""
    modes = (fault_mount.ALLOW_OTHER,)

    def mounted(self):
        self.named = os.path.join(self.home.root, "named")
        os.makedirs(self.named, exist_ok=True)
        return self.named

    def test_a_saved_file_is_written_there_and_never_through_a_link(self):
        secret = os.path.join(self.home.root, "secret")
        with open(secret, "wb") as f:
            f.write(b"the user's own")
        os.chmod(secret, 0o600)
        os.symlink(secret, os.path.join(self.named, "linked.pdf"))
        for name in ("saved.pdf", "linked.pdf"):
            answer = self.app.call("save_file_to_disk",
                                   {"path": os.path.join(self.named, name),
                                    "dataBase64": b64(b"page bytes")})
            self.assertEqual(answer.get("ok", "absent"), None, answer)
        self.app.close()
        for name in ("saved.pdf", "linked.pdf"):
            self.assertFalse(os.path.islink(os.path.join(self.named, name)), name)
            with open(os.path.join(self.named, name), "rb") as f:
                self.assertEqual(f.read(), b"page bytes", name)
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"the user's own")
        self.assertEqual(sorted(os.listdir(self.named)), ["linked.pdf", "saved.pdf"])
        self.app = App(self.home, self.extra_env)


# The session bus's listener, this account's, with the program run as its child: the listener is
# made through the mount, in the mount namespace the program runs in.
BUS_LISTENER = ("import socket, subprocess, sys\n"
                "listener = socket.socket(socket.AF_UNIX)\n"
                "listener.bind(sys.argv[1])\n"
                "listener.listen(8)\n"
                "sys.exit(subprocess.call(sys.argv[2:]))\n")


@unittest.skipIf(MISSING, MISSING)
class AllowOtherForTheSessionBusFolder(unittest.TestCase):
    """The session bus the environment names, its socket this account's and listened on by this
    account, in a folder shown 0700 on a mount whose kernel checks no account's access: another
    account could put its own socket there between the check and the libraries' connection, so
    the bus is not used, in words that name the mount. The same folder on a mount that checks
    each account's access is not refused for it."""

    def test_a_bus_in_a_folder_on_such_a_mount_is_not_used(self):
        for modes, refused in (((fault_mount.ALLOW_OTHER,), True), ((), False)):
            with self.subTest(modes=modes):
                home = Home()
                try:
                    bus = os.path.join(home.root, "bus")
                    os.makedirs(bus, mode=0o700)
                    socket_file = os.path.join(bus, "socket")
                    app = App(home, {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + socket_file},
                              launcher=(*fault_mount.launcher(bus, *modes), sys.executable,
                                        "-c", BUS_LISTENER, socket_file))
                    try:
                        self.assertIn("ok", app.call("get_profiles"))
                    finally:
                        app.close()
                    logged = ""
                    for log in glob.glob(os.path.join(home.env["XDG_DATA_HOME"], "**",
                                                      "korvel-app.log*"), recursive=True):
                        with open(log, errors="replace") as f:
                            logged += f.read()
                    if refused:
                        self.assertIn(
                            "the session bus at unix:path=%s was not used: another account may "
                            "change its folder %s (it is on a FUSE mount with allow_other and "
                            "without default_permissions, where the kernel checks no account's "
                            "access)" % (socket_file, bus), logged)
                    else:
                        self.assertNotIn("another account may change its folder", logged)
                finally:
                    home.cleanup()


@unittest.skipIf(MISSING, MISSING)
class OneModeForTheDataFolder(OnAMount):
    """The data folder on the mount: the log is a record whose folder guards no secret, and it is
    written there with the mode the file system shows."""
    modes = (fault_mount.ONE_MODE,)

    def mounted(self):
        os.makedirs(self.home.env["XDG_DATA_HOME"], exist_ok=True)
        return self.home.env["XDG_DATA_HOME"]

    def test_the_log_is_written(self):
        self.assertIn("ok", self.app.call("get_profiles"))
        self.app.close()
        self.assertTrue(self.home.log_text(), os.listdir(self.home.log_folder))
        # The mode asked for still reaches the disk beneath the mount.
        self.assertEqual(os.stat(self.home.log_folder).st_mode & 0o777, 0o700)
        self.app = App(self.home, self.extra_env)


@unittest.skipIf(MISSING, MISSING)
class NoModeSetForEveryEntry(OnAMount):
    """The whole home on a mount whose chmod is refused, every entry shown 0700 (fusefat): what
    holds no secret is saved with the mode shown, a secret is refused in words that name the file
    system and the fix, and nothing of it is left."""
    modes = (fault_mount.CHMOD_ENOSYS, fault_mount.ONE_MODE_OWNER_ONLY, fault_mount.NO_LINKS)

    def test_what_holds_no_secret_is_saved_and_a_secret_is_refused_in_words(self):
        request = {"kind": "node", "resourceId": "n1", "title": "Node", "nodeId": "N"}
        opened = self.app.call("open_detached_window", {"request": request})
        self.assertIn("ok", opened, opened)
        answer = self.app.call("save_profile", {"profile": profile("work", "127.0.0.1:9")})
        self.assertIn("err", answer, answer)
        for words in ("the file system there (fuse) sets no mode: giving it the owner-only mode",
                      "was refused (Function not implemented (os error 38))", "fmask=0177"):
            self.assertIn(words, answer["err"])
        # Said of the store's own file, never of its temporary.
        self.assertNotIn(".tmp", answer["err"])
        self.app.close()
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            self.assertEqual([e["context"]["label"] for e in json.load(f)], [opened["ok"]])
        self.assertTrue(self.home.log_text(), os.listdir(self.home.log_folder))
        names = [n for _, _, found in os.walk(self.home.root) for n in found]
        self.assertFalse([n for n in names if n.startswith("profiles.json") or ".tmp" in n],
                         names)
        self.app = App(self.home, self.extra_env)


@unittest.skipIf(MISSING, MISSING)
class EveryEntryShownAsAnotherAccounts(OnAMount):
    """The Downloads folder on a disk mounted for another account (uid 65534): a save or a
    download there is refused in words that say so and name the mount's owner, never the hidden
    partial, another user's file or chown, and no try leaves a partial file."""
    modes = (fault_mount.OWNER_NOBODY,)

    def mounted(self):
        return self.downloads

    def test_saves_there_are_refused_in_words_and_leave_nothing(self):
        self.assertIn("ok", self.connect())
        shown = ("the file system there (fuse) shows what is made there as another account's "
                 "(uid 65534), as a disk mounted for that account does")
        saved = os.path.join(self.downloads, "Saved.txt")
        fetched = os.path.join(self.downloads, "f.txt")
        for _ in range(2):
            for cmd, args, said in (
                    ("save_file_to_disk", {"path": saved, "dataBase64": b64(b"x")},
                     "failed to write %s: " % saved),
                    ("fs_download_to_path", {"srcPath": "/srv/f", "destPath": fetched,
                                             "nodeId": ""}, "failed to save %s: " % fetched)):
                with self.subTest(cmd=cmd):
                    err = self.err(cmd, args)
                    self.assertTrue(err.startswith(said + shown), err)
                    self.assertIn("Mount it for this account (uid %d)" % os.getuid(), err)
                    for words in (".part", "chown", "belongs to another user"):
                        self.assertNotIn(words, err)
        self.app.close()
        self.assertEqual(os.listdir(self.downloads), [])
        self.app = App(self.home, self.extra_env)


@unittest.skipIf(MISSING, MISSING)
class NamesTheFileSystemRefuses(OnAMount):
    """The Downloads folder on a mount that refuses names FAT refuses, with fusefat's error
    (EPERM) and exfat-fuse's (ENOENT): each save names the user's own name and the character the
    file system takes in none, and leaves nothing."""

    def mounted(self):
        return self.downloads

    def test_each_save_says_the_name_is_refused(self):
        def refused(name, character):
            return ("%s: the file system there (fuse) takes no name that holds \"%s\" (as FAT, "
                    "exFAT and NTFS take none that holds \" * : < > ? \\ | or a control "
                    "character); nothing was saved. Choose a name without it"
                    % (os.path.join(self.downloads, name), character))
        for modes in ((fault_mount.REFUSED_NAMES_EPERM,), (fault_mount.REFUSED_NAMES_ENOENT,)):
            with self.subTest(modes=modes):
                self.app.close()
                self.app = App(self.home, self.extra_env,
                               launcher=fault_mount.launcher(self.downloads, *modes))
                self.assertIn("ok", self.connect())
                for cmd, args, said in (
                        ("save_file_to_disk", {"path": os.path.join(self.downloads, "a:b.txt"),
                                               "dataBase64": b64(b"x")},
                         "failed to write " + refused("a:b.txt", ":")),
                        ("fs_download_to_path",
                         {"srcPath": "/srv/f", "destPath": os.path.join(self.downloads, "c?d.txt"),
                          "nodeId": ""}, "failed to save " + refused("c?d.txt", "?")),
                        ("fs_download_to_downloads",
                         {"srcPath": "/srv/f", "filename": "e*f.txt", "nodeId": ""},
                         "failed to save " + refused("e*f.txt", "*")),
                        ("stage_local_download", {"filename": "h<i.txt", "dataBase64": b64(b"x")},
                         "failed to save " + refused("h<i.txt", "<"))):
                    self.assertEqual(self.err(cmd, args), said)
                self.assertEqual(self.download("plain.txt").get("ok"),
                                 os.path.join(self.downloads, "plain.txt"))
                self.app.close()
                self.assertEqual(os.listdir(self.downloads), ["plain.txt"])
                os.unlink(os.path.join(self.downloads, "plain.txt"))
                self.app = App(self.home, self.extra_env)


@unittest.skipIf(MISSING, MISSING)
class FailingCalls(OnAMount):
    def test_a_failing_fsync_or_rename_is_said_in_words(self):
        for modes, words in (((fault_mount.EIO_FSYNC,), IO_ERROR),
                             ((fault_mount.EIO_RENAME,), IO_ERROR)):
            with self.subTest(modes=modes):
                self.app.close()
                self.app = App(self.home, self.extra_env,
                               launcher=fault_mount.launcher(self.home.root, *modes))
                answer = self.app.call("save_profile", {"profile": profile("w", "127.0.0.1:9")})
                self.assertIn("err", answer, answer)
                self.assertIn(words, answer["err"])


@unittest.skipIf(MISSING, MISSING)
class TheFileDoor(unittest.TestCase):
    """The door's own cases (tests/files/limited_mount_door_test.cpp) on the mount in each mode."""

    def test_each_mode(self):
        import tempfile
        program = os.environ.get("LIMITED_MOUNT_DOOR_TEST", "limited_mount_door_test")
        for modes in ((), (fault_mount.NO_RENAME_FLAGS,),
                      (fault_mount.NO_RENAME_FLAGS, fault_mount.NO_LINKS),
                      (fault_mount.ONE_MODE,), (fault_mount.ONE_MODE_OTHERS_READ,),
                      (fault_mount.EIO_FSYNC,),
                      (fault_mount.EIO_RENAME,),
                      # fusefat: every entry 0700, chmod ENOSYS, no hard link
                      (fault_mount.CHMOD_ENOSYS, fault_mount.ONE_MODE_OWNER_ONLY,
                       fault_mount.NO_LINKS),
                      (fault_mount.CHMOD_EPERM,), (fault_mount.CHMOD_EOPNOTSUPP,),
                      (fault_mount.OWNER_NOBODY,),
                      (fault_mount.REFUSED_NAMES_EPERM,), (fault_mount.REFUSED_NAMES_ENOENT,),
                      (fault_mount.REFUSED_NAMES_EINVAL,), (fault_mount.ALLOW_OTHER,)):
            with self.subTest(modes=modes), tempfile.TemporaryDirectory() as folder:
                env = dict(os.environ, KORVEL_LIMITED_MOUNT=folder,
                           KORVEL_LIMITED_MODES=",".join(modes) or "none")
                done = subprocess.run([*fault_mount.launcher(folder, *modes), program], env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                process_end.no_signal(done, "limited_mount_door_test")
                self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))


@unittest.skipIf(MISSING, MISSING)
class TheCommandLine(unittest.TestCase):
    """korvel's profiles.toml on the mount: saved owner-only where the mode holds, refused in words
    where it does not."""

    def run_korvel(self, home, modes, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, "config")}
        done = subprocess.run([*fault_mount.launcher(home, *modes), KORVEL, *args], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        process_end.no_signal(done, "korvel " + " ".join(args))
        return done

    def test_profile_add(self):
        import tempfile
        for modes, saved in (((fault_mount.NO_RENAME_FLAGS, fault_mount.NO_LINKS), True),
                             ((fault_mount.ONE_MODE,), False),
                             ((fault_mount.ALLOW_OTHER,), False)):
            with self.subTest(modes=modes), tempfile.TemporaryDirectory() as home:
                done = self.run_korvel(home, modes, "profile", "add", "new", "--host",
                                       "127.0.0.1", "--token", "t-new")
                path = os.path.join(home, "config", "korvel", "profiles.toml")
                if saved:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
                else:
                    self.assertNotEqual(done.returncode, 0)
                    err = done.stderr.decode(errors="replace")
                    if fault_mount.ALLOW_OTHER in modes:
                        self.assertTrue(UNCHECKED in err or UNCHECKED_FOLDER in err, err)
                        self.assertIn(HOW_TO_CHECK, err)
                    else:
                        self.assertIn("does not keep the owner-only mode", err)
                        self.assertIn(HOW_TO_KEEP, err)
                    self.assertFalse(os.path.exists(path))
                    folder = os.path.dirname(path)
                    # Refused as the folder made for it is, before anything is made in it (its
                    # settings lock, a temporary); where the mount lets every account in, the
                    # walk refuses to make it at all.
                    if fault_mount.ALLOW_OTHER in modes:
                        self.assertIn("Error: creating %s\n" % folder, err)
                    else:
                        self.assertIn("Error: %s: " % folder, err)
                    if os.path.isdir(folder):
                        self.assertEqual(os.listdir(folder), [])


    def test_a_program_on_a_mount_that_checks_no_access_is_not_run(self):
        """A program found on PATH in a folder of such a mount (here Tailscale's command line,
        which cert runs): anyone could have put it there, whatever mode it shows, so it is not
        run, in words that name the mount; the same folder on a mount that checks each account's
        access is run from."""
        import tempfile
        for modes, runs in (((fault_mount.ALLOW_OTHER,), False), ((), True)):
            with self.subTest(modes=modes), tempfile.TemporaryDirectory() as home:
                settings = os.path.join(home, "config", "korvel")
                os.makedirs(settings, mode=0o700)
                os.chmod(os.path.join(home, "config"), 0o700)
                with open(os.path.join(settings, "config.toml"), "w") as f:
                    f.write('port = 9178\ntoken = "T"\n')
                os.chmod(os.path.join(settings, "config.toml"), 0o600)
                found = os.path.join(home, "bin")
                os.mkdir(found, 0o755)
                ran = os.path.join(home, "ran")
                with open(os.path.join(found, "tailscale"), "w") as f:
                    f.write("#!/bin/sh\necho ran >> %s\necho '{}'\n" % ran)
                os.chmod(os.path.join(found, "tailscale"), 0o755)
                env = {"PATH": found + ":/usr/bin:/bin", "HOME": home,
                       "XDG_CONFIG_HOME": os.path.join(home, "config")}
                done = subprocess.run([*fault_mount.launcher(found, *modes), KORVEL, "cert"],
                                      env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=60)
                process_end.no_signal(done, "korvel cert")
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(os.path.exists(ran), runs, done.stderr)
                if not runs:
                    self.assertIn(
                        "not using %s: another account may write its folder %s (mode 0755; it is "
                        "on a FUSE mount with allow_other and without default_permissions, where "
                        "the kernel checks no account's access)"
                        % (os.path.join(found, "tailscale"), found),
                        done.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
