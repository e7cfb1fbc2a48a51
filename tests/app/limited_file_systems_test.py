"""Both programs with their home on file systems that refuse what a local disk takes, served by
the tests' own FUSE file system (tests/support/fault_fuse.cpp) in a mount namespace only the
program under test sees: a mount that takes no flag of renameat2 (NFS, 9p, sshfs), one that makes
no hard link either (vfat, many FUSE file systems), one that shows one owner and mode for every
entry (vfat with umask=022) and one whose fsync or rename fails with EIO. Downloads and the
profile stores are saved whole where the file system can hold them; a secret is refused in words
where its mode cannot be kept, and a failing fsync or rename is said in words."""

import json
import os
import subprocess
import sys
import unittest

from fixture_case import FixtureCase, b64
from headless_harness import App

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
                      (fault_mount.EIO_RENAME,)):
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
                             ((fault_mount.ONE_MODE,), False)):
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
                    self.assertIn("does not keep the owner-only mode", err)
                    self.assertIn(HOW_TO_KEEP, err)
                    self.assertFalse(os.path.exists(path))
                    folder = os.path.dirname(path)
                    # Refused as the folder made for it is, before anything is made in it (its
                    # settings lock, a temporary).
                    self.assertIn("Error: %s: " % folder, err)
                    if os.path.isdir(folder):
                        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
