"""The Windows program's private files under Wine (its log, its stores, the settings folder's
lock, the cloud account's file, a staged update download) are made with an access list of their
own: full control for the account and SYSTEM alone, whatever the folder would pass on; no group
(not even Administrators) and no other account is granted a right.
Wine's access lists are read back through the files' handles (GetSecurityInfo, by the build's
access_list.exe); Wine keeps a file's list as the Linux file's mode, so what is read back is the
list as Wine keeps it: an entry for the account, SYSTEM's, and Everyone's where the mode lets
others in. So the Linux mode of each file (and of the folders the program made) is read too: no
bits for others. Its group bits say nothing here: Wine gives the file's group the rights of any
entry whose SID is in the running account's token, the account's own entry among them, so a list
of the account and SYSTEM alone is kept as 0770 (less the umask) all the same. The command line's
saved profiles (korvel.exe `profile add`, with the node's token) are read the same. A store of
secrets put back with a list that lets Everyone read it is made private when the program reads
it, and the log says so once. A clipboard file is staged in "korvel-clipboard" of the temporary
folder Windows reports for the account, in a folder with no bits for others.

KORVEL_APP names the program (tests/support/windows_korvel_app), KORVEL_WINDOWS_BUILD the build."""

import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from headless_harness import WINDOWS_FOLDERS, App, Home  # noqa: E402
import process_end  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
RUN = os.path.join(HERE, "..", "support", "windows_run")
RUN_SECONDS = 300
# The principals a private file's list may name: the account itself (access_list.exe names it
# OWNER) and the local system account.
PRIVATE = {"OWNER", "SY"}


def access_lists(paths, as_named):
    """Each path's access list in the system's words, read back under Wine."""
    done = subprocess.run(
        [sys.executable, RUN, "--prefix", os.path.join(BUILD, "wine-prefix"),
         os.path.join(BUILD, "bin", "access_list.exe"), *[as_named(p) for p in paths]],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS)
    process_end.no_signal(done, "access_list.exe")
    if done.returncode != 0:
        raise AssertionError("access_list.exe: %r" % done.stderr)
    lines = done.stdout.decode("utf-8").splitlines()
    return dict(zip(paths, (line.split("\t", 1)[1] for line in lines)))


def refusals(words):
    """What in an access list lets in anyone but the account and SYSTEM, or
    why the list is not the file's own; empty for a private file's list."""
    if not words.startswith("D:"):
        return ["no access list: %s" % words]
    entries = re.findall(r"\(([^)]*)\)", words)
    wrong = ["%s grants %s" % (entry, entry.split(";")[5]) for entry in entries
             if entry.split(";")[0] == "A" and entry.split(";")[5] not in PRIVATE]
    if not any(entry.split(";")[5] == "OWNER" for entry in entries):
        wrong.append("the account is not granted")
    return wrong


def open_bits(paths):
    """The paths whose Linux mode lets others in, with the mode."""
    return {p: oct(os.stat(p).st_mode & 0o777) for p in paths
            if os.stat(p).st_mode & stat.S_IRWXO}


@unittest.skipUnless(WINDOWS_FOLDERS and BUILD and os.path.exists(
    os.path.join(BUILD, "bin", "access_list.exe")), "no Windows build with access_list.exe")
class PrivateFiles(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def test_the_programs_private_files_are_the_accounts_alone(self):
        app = App(self.home)
        try:
            self.assertIn("ok", app.call("save_profile", {"profile": {
                "name": "k", "token": "t", "is_default": True,
                "nodes": [{"address": "127.0.0.1:9"}]}}))
            self.assertIn("ok", app.call("cloud_begin_oauth", {"client": "korvel"}))
        finally:
            app.close()
        store = self.home.store
        logs = [os.path.join(self.home.log_folder, name)
                for name in os.listdir(self.home.log_folder) if name.startswith("korvel-app.log")]
        self.assertEqual(len(logs), 1, logs)
        private = [os.path.join(store, "profiles.json"), os.path.join(store, "settings.lock"),
                   os.path.join(store, "cloud-account.json"), *logs]
        found = access_lists(private, self.home.as_the_program_names)
        for path in private:
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(refusals(found[path]), [], found[path])
        self.assertEqual(open_bits(private + [store]), {})

    def test_clipboard_files_are_staged_in_the_accounts_temporary_folder(self):
        prefix = os.environ.get("KORVEL_WINE_PREFIX") or os.path.join(BUILD, "wine-prefix")
        app = App(self.home)
        try:
            staged = app.call("stage_clipboard_file", {"name": "shot.png",
                                                       "dataBase64": "cG5n"}).get("ok")
            self.assertIsNotNone(staged)
            # "{temporary folder}\\korvel-clipboard\\{run}.{hex}\\shot.png" (the run its process's
            # id and creation time, "{pid}-{start}"), in the temporary folder Windows reports for
            # the account (the prefix's, on its drive C:), not the local application-data folder.
            parts = staged.split("\\")
            self.assertEqual(parts[-1], "shot.png")
            self.assertRegex(parts[-2], r"^[0-9]+-[0-9]+\.[0-9a-f]+$")
            self.assertEqual(parts[-3], "korvel-clipboard")
            self.assertEqual(parts[-4].lower(), "temp", staged)
            self.assertEqual(staged[:3].upper(), "C:\\", staged)
            # The file as it is on disk while the run lasts (its end removes its stagings), with
            # no bits for others on the folder the program made for the stagings.
            on_disk = os.path.join(prefix, "drive_c", *parts[1:])
            with open(on_disk, "rb") as f:
                self.assertEqual(f.read(), b"png")
            self.assertEqual(open_bits([os.path.dirname(os.path.dirname(on_disk))]), {})
        finally:
            app.close()

    def test_the_command_lines_saved_profiles_are_the_accounts_alone(self):
        program = os.path.join(BUILD, "bin", "korvel.exe")
        if not os.path.exists(program):
            self.skipTest("the Windows build has no korvel.exe")
        # A prefix of this test's own, whose saved profiles nothing else reads.
        prefix = os.path.join(BUILD, "wine-prefix-private-files")
        subprocess.run([sys.executable, RUN, "--prefix", prefix, program, "--version"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS,
                       check=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}
        # The prefix's %APPDATA%, as it is made for the account that runs Wine; a profiles file
        # (and its folder) of an earlier run would be kept as they are, so they go first.
        roamings = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming"))
        self.assertEqual(len(roamings), 1, roamings)
        roaming = os.path.realpath(roamings[0])
        for folder, _, names in os.walk(roaming):
            if "profiles.toml" in names:
                shutil.rmtree(folder)
        done = subprocess.run(
            [sys.executable, RUN, "--prefix", prefix, program, "profile", "add", "private-files",
             "--host", "127.0.0.1", "--port", "9178", "--token", "tok-private"],
            stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=RUN_SECONDS)
        process_end.no_signal(done, "korvel.exe")
        self.assertEqual(done.returncode, 0, done.stderr)
        saved = [os.path.join(folder, "profiles.toml")
                 for folder, _, names in os.walk(roaming)
                 if "profiles.toml" in names]
        self.assertEqual(len(saved), 1, saved)
        with open(saved[0], encoding="utf-8") as f:
            self.assertIn("tok-private", f.read())
        folder = os.path.dirname(saved[0])
        found = access_lists([saved[0], folder], self.home.as_the_program_names)
        for path in (saved[0], folder):
            with self.subTest(file=path):
                self.assertEqual(refusals(found[path]), [], found[path])
        self.assertEqual(open_bits([saved[0], folder]), {})

    def test_saved_profiles_others_may_read_are_made_private_when_read(self):
        app = App(self.home)
        try:
            self.assertIn("ok", app.call("save_profile", {"profile": {
                "name": "k", "token": "t", "is_default": True,
                "nodes": [{"address": "127.0.0.1:9"}]}}))
        finally:
            app.close()
        # Put back as a copy from elsewhere or an unpacked backup leaves it: Everyone reads it
        # (Wine keeps that list as the mode's bits for others).
        profiles = os.path.join(self.home.store, "profiles.json")
        with open(profiles, "rb") as f:
            saved = f.read()
        os.remove(profiles)
        with open(profiles, "wb") as f:
            f.write(saved)
        os.chmod(profiles, 0o644)
        found = access_lists([profiles], self.home.as_the_program_names)
        self.assertTrue(any("grants WD" in r for r in refusals(found[profiles])), found[profiles])
        told = "the saved profiles were readable by other accounts"
        for start in ("the first start after", "a later start"):
            with self.subTest(start=start):
                app = App(self.home)
                try:
                    listed = app.call("get_profiles")
                finally:
                    app.close()
                self.assertEqual([p["name"] for p in listed["ok"]], ["k"], listed)
                found = access_lists([profiles], self.home.as_the_program_names)
                self.assertEqual(refusals(found[profiles]), [], found[profiles])
                self.assertEqual(open_bits([profiles]), {})
                # Said once, by the start that made it private.
                logs = ""
                for name in os.listdir(self.home.log_folder):
                    with open(os.path.join(self.home.log_folder, name), encoding="utf-8",
                              errors="replace") as f:
                        logs += f.read()
                self.assertEqual(logs.count(told), 1, logs[-2000:])

    def test_a_list_that_lets_others_in_is_told(self):
        # The check itself: a file made from Linux with the usual mode is one Everyone reads.
        os.makedirs(self.home.store, exist_ok=True)
        shared = os.path.join(self.home.store, "shared.txt")
        with open(shared, "w") as f:
            f.write("x")
        os.chmod(shared, 0o644)
        found = access_lists([shared], self.home.as_the_program_names)
        self.assertTrue(any("grants WD" in r for r in refusals(found[shared])), found[shared])


if __name__ == "__main__":
    unittest.main()
