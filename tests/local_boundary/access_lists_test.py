"""Folders and files another account (uid 65534) may change by their POSIX access list (setfacl),
whatever their mode's group bits show, met at each door that asks who else may write, through the
built programs: the stores' walk, a save the desktop makes at a path the page names, the program
`daemon status` runs and a machine-wide install's program folder. Another account's entry counts
through the list's mask, and the owning group's entry is the user's private group's; each refusal
names the list, and nothing is written or run through what the other account left. The same
folders with a mask that grants no write are the user's alone."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from local_boundary_table_test import OTHER, Machine, folder, free_port, script  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from headless_harness import App, Home  # noqa: E402
import root_needs  # noqa: E402

LISTED = "its access list lets uid %d write it" % OTHER


def setfacl(path, *arguments):
    subprocess.run(["setfacl", *arguments, path], check=True)


def mode_of(path):
    return os.lstat(path).st_mode & 0o7777


def other_accounts_link(target, at):
    os.symlink(target, at)
    os.lchown(at, OTHER, OTHER)


class AccessLists(unittest.TestCase):
    def setUp(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        if shutil.which("setfacl") is None:
            self.skipTest("setfacl is not installed (Debian's package acl)")
        self.machine = Machine()

    def tearDown(self):
        self.machine.close()

    def test_the_stores_walk_follows_no_link_in_a_folder_another_accounts_entry_may_write(self):
        m = self.machine
        config = folder(os.path.join(m.home, ".config"), mode=0o700)
        setfacl(config, "-m", "u:%d:rwx" % OTHER)
        self.assertEqual(mode_of(config), 0o770)
        elsewhere = folder(os.path.join(m.home, "elsewhere"), mode=0o700)
        other_accounts_link(elsewhere, os.path.join(config, "korvel"))
        added = m.korvel(self, "profile", "add", "mine", "--host", "127.0.0.1",
                         extra={"KORVEL_TOKEN": "Mine-Token-1"})
        self.assertNotEqual(added.returncode, 0, added.stdout)
        self.assertIn("%s/korvel is a symbolic link in a folder another account may change (%s), "
                      "which is not followed" % (config, LISTED), added.stderr)
        self.assertEqual(os.listdir(elsewhere), [], "the store was written through the link")
        listed = m.korvel(self, "profile", "list")
        self.assertNotEqual(listed.returncode, 0)
        self.assertIn(LISTED, listed.stderr)

        # The mask keeps the entry from writing: the folder is the user's alone, and the link in
        # it leads where the user keeps the store.
        setfacl(config, "-m", "m::r-x")
        self.assertEqual(mode_of(config), 0o750)
        added = m.korvel(self, "profile", "add", "mine", "--host", "127.0.0.1",
                         extra={"KORVEL_TOKEN": "Mine-Token-1"})
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertEqual(mode_of(os.path.join(elsewhere, "profiles.toml")), 0o600)

    def test_a_save_to_disk_replaces_another_accounts_link_and_never_writes_through_it(self):
        m = self.machine
        out = folder(os.path.join(m.root, "out"), mode=0o700)
        setfacl(out, "-m", "u:%d:rwx" % OTHER)
        secret = os.path.join(m.home, "secret")
        with open(secret, "wb") as f:
            f.write(b"the user's own\n")
        os.chmod(secret, 0o600)
        page = os.path.join(out, "page.pdf")
        other_accounts_link(secret, page)
        home = Home()
        try:
            app = App(home)
            try:
                answer = app.call("save_file_to_disk",
                                  {"path": page, "dataBase64": "cGFnZSBieXRlcw=="})
            finally:
                app.close()
        finally:
            home.cleanup()
        self.assertEqual(answer.get("ok", "absent"), None, answer)
        self.assertFalse(os.path.islink(page))
        with open(page, "rb") as f:
            self.assertEqual(f.read(), b"page bytes")
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"the user's own\n")

    def test_daemon_status_runs_no_program_of_a_folder_another_accounts_entry_may_write(self):
        m = self.machine
        config = folder(os.path.join(folder(os.path.join(m.home, ".config"), mode=0o700),
                                     "korvel"), mode=0o700)
        with open(os.path.join(config, "config.toml"), "w") as f:
            f.write('port = %d\ntoken = "T"\n' % free_port())
        os.chmod(os.path.join(config, "config.toml"), 0o600)
        share = folder(os.path.join(folder(os.path.join(m.home, ".local"), mode=0o700), "share"),
                       mode=0o700)
        installed = folder(os.path.join(share, "korvel"), mode=0o700)
        ran = os.path.join(m.root, "korveld-ran")
        script(os.path.join(installed, "korveld"), "echo ran >> %s\necho korveld 1.0\n" % ran)
        for where, arguments, runs in (
                (installed, ["-m", "u:%d:rwx" % OTHER], False),
                (installed, ["-m", "m::r-x"], True),
                (os.path.join(installed, "korveld"), ["-m", "u:%d:rwx" % OTHER], False),
                (os.path.join(installed, "korveld"), ["-m", "m::r-x"], True),
        ):
            with self.subTest(where=where, list=arguments):
                if os.path.exists(ran):
                    os.remove(ran)
                setfacl(where, *arguments)
                done = m.korvel(self, "daemon", "status")
                self.assertEqual(os.path.exists(ran), runs, done.stdout + done.stderr)

    def test_a_machine_wide_install_puts_no_program_in_a_folder_another_accounts_entry_may_write(
            self):
        m = self.machine
        opt = folder(os.path.join(m.system, "opt"), mode=0o755)
        setfacl(opt, "-m", "u:%d:rwx" % OTHER)
        done = m.korvel(self, "install", "--non-interactive", "--bind", "127.0.0.1", "--port",
                        str(free_port()))
        said = done.stdout + done.stderr
        self.assertNotEqual(done.returncode, 0, said)
        self.assertIn("%s is a folder another account may change (%s)" % (opt, LISTED), said)
        self.assertEqual(os.listdir(opt), [])
        self.assertFalse(os.path.exists(os.path.join(m.system, "etc", "korvel", "config.toml")))


if __name__ == "__main__":
    unittest.main()
