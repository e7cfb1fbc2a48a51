"""Links on the way to a file the programs write or read, and refusals that reach the user, through
the built programs. Another account of the machine (uid 65534) plants a link where the user's
file would be (the link handler's entry), or in the folder part of a path the user names (a
save's path, `--out`): each is refused in words and the user's file is unchanged. The user's own
link in the user's own folders (a dotfiles manager's) is followed as before. An access file in
another account's configuration folder is not used, and the command says why."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from local_boundary_table_test import OTHER, Machine, PerfOut, folder, read  # noqa: E402
from headless_harness import App, Home  # noqa: E402
import root_needs  # noqa: E402

ENTRY = "dev.tessim.korvel-links.desktop"
NOT_FOLLOWED = "is a symbolic link in a folder another account may change, which is not followed"
THEIRS = "belongs to another user (uid %d)" % OTHER
PAGE_BYTES = "cGFnZSBieXRlcw=="  # "page bytes"


def planted_link(target, at):
    """A link of the other account's at `at`, leading to `target`."""
    os.symlink(target, at)
    os.lchown(at, OTHER, OTHER)
    return at


def user_file(path, text="the user's own\n", mode=0o600):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def started_and_ended(home, extra=None):
    """One start of the desktop, which registers it as its links' handler, ended in order."""
    App(home, extra_env=extra).close()


class TheLinkHandlersEntry(unittest.TestCase):
    """At every start the desktop writes its entry as its links' handler in the data folder's
    applications: never through another account's link, nor into another account's folder."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.secret = user_file(os.path.join(self.home.root, "secret.txt"))

    def test_another_accounts_link_or_folder_is_refused_and_the_users_file_unchanged(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        own_data = folder(self.home.env["XDG_DATA_HOME"], owner=os.getuid(), mode=0o700)
        their_data = folder(os.path.join(self.home.root, "their-data"), owner=OTHER)
        cases = [
            # (what, XDG_DATA_HOME, whether the desktop's own log is kept there to tell why)
            ("their applications folder in the user's data folder", own_data, True),
            ("their data folder", their_data, False),
        ]
        for what, data, logged in cases:
            with self.subTest(what):
                applications = folder(os.path.join(data, "applications"), owner=OTHER)
                link = planted_link(self.secret, os.path.join(applications, ENTRY))
                started_and_ended(self.home, {"XDG_DATA_HOME": data})
                self.assertEqual(read(self.secret), b"the user's own\n")
                self.assertTrue(os.path.islink(link))
                if logged:
                    log = self.home.log_with("not made the handler of its links")
                    self.assertIn("this program was not made the handler of its links", log)
                    self.assertIn(applications + " " + THEIRS, log)

    def test_a_dotfiles_managers_link_in_the_users_own_folder_is_followed(self):
        data = folder(self.home.env["XDG_DATA_HOME"], owner=os.getuid(), mode=0o700)
        applications = folder(os.path.join(data, "applications"), owner=os.getuid())
        dotfiles = folder(os.path.join(self.home.root, "dotfiles"), owner=os.getuid(), mode=0o700)
        kept = user_file(os.path.join(dotfiles, ENTRY), "an old entry\n", mode=0o640)
        link = os.path.join(applications, ENTRY)
        os.symlink(kept, link)
        started_and_ended(self.home)
        self.assertTrue(os.path.islink(link))
        text = read(kept).decode()
        self.assertTrue(text.startswith("[Desktop Entry]\n"), text)
        self.assertIn("MimeType=x-scheme-handler/korvel;", text)
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o640, "the kept file keeps its mode")


class AFolderPartOfANamedPath(unittest.TestCase):
    """A path the user names whose folder part holds another account's link, in a folder others
    may write, to a private folder of the user's: the save and the report are refused, the
    user's private file unchanged; the user's own link to the user's folder is followed."""

    def setUp(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        self.root = tempfile.mkdtemp(prefix="korvel-links-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        self.shared = folder(os.path.join(self.root, "shared"), mode=0o777)
        self.private = folder(os.path.join(self.root, "private"), owner=os.getuid(), mode=0o700)
        self.secret = user_file(os.path.join(self.private, "b.txt"))
        planted_link(self.private, os.path.join(self.shared, "dirlink"))
        own = folder(os.path.join(self.root, "own"), owner=os.getuid(), mode=0o755)
        self.kept = folder(os.path.join(self.root, "kept"), owner=os.getuid(), mode=0o700)
        self.own_link = os.path.join(own, "out")
        os.symlink(self.kept, self.own_link)

    def save(self, path):
        home = Home()
        try:
            app = App(home)
            try:
                return app.call("save_file_to_disk", {"path": path, "dataBase64": PAGE_BYTES})
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_a_save_through_another_accounts_folder_link_is_refused(self):
        answer = self.save(os.path.join(self.shared, "dirlink", "b.txt"))
        self.assertIn(os.path.join(self.shared, "dirlink") + " " + NOT_FOLLOWED,
                      answer.get("err", ""), answer)
        self.assertEqual(read(self.secret), b"the user's own\n")
        self.assertEqual(os.listdir(self.private), ["b.txt"])

    def test_a_report_out_through_another_accounts_folder_link_is_refused(self):
        machine = Machine()
        self.addCleanup(machine.close)
        path = os.path.join(self.shared, "dirlink", "perf.json")
        done = PerfOut().write(self, machine, path)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("writing %s" % path, done.stderr)
        self.assertIn(os.path.join(self.shared, "dirlink") + " " + NOT_FOLLOWED, done.stderr)
        self.assertNotIn("wrote", done.stderr)
        self.assertEqual(os.listdir(self.private), ["b.txt"])

    def test_the_users_own_folder_link_is_followed(self):
        saved = os.path.join(self.own_link, "c.txt")
        self.assertEqual(self.save(saved).get("ok", "absent"), None)
        self.assertEqual(read(os.path.join(self.kept, "c.txt")), b"page bytes")
        machine = Machine()
        self.addCleanup(machine.close)
        report = os.path.join(self.own_link, "perf.json")
        done = PerfOut().write(self, machine, report)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("wrote 13 bytes to %s" % report, done.stderr)
        self.assertEqual(read(os.path.join(self.kept, "perf.json")), b'{\n  "a": 1\n}\n')


class TheSettingsLockOnTheWay(unittest.TestCase):
    """The settings folder's lock is taken only in a folder the stores' walk took: with HOME a
    link another account put in a sticky folder, or XDG_CONFIG_HOME a folder others may write,
    `korvel profile add` and `identity forget` refuse in words, and no lock file and no folder is
    made where the link leads or in the folder others may write."""

    COMMANDS = [
        ("profile add", ["profile", "add", "mine", "--host", "127.0.0.1", "--token", "Mine-1"]),
        ("identity forget", ["identity", "forget", "127.0.0.1:9178"]),
    ]

    def setUp(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        self.machine = Machine()
        self.addCleanup(self.machine.close)

    def refused_with_nothing_made(self, extra, words, untouched):
        for what, args in self.COMMANDS:
            with self.subTest(what):
                done = self.machine.korvel(self, *args, extra=extra)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual(os.listdir(untouched), [], "made where the way was refused")

    def test_a_home_through_another_accounts_link_in_a_sticky_folder(self):
        sticky = folder(os.path.join(self.machine.root, "sticky"), mode=0o1777)
        theirs = folder(os.path.join(self.machine.root, "their-home"), owner=OTHER)
        home = planted_link(theirs, os.path.join(sticky, "home"))
        self.refused_with_nothing_made({"HOME": home}, home + " " + NOT_FOLLOWED, theirs)

    def test_a_configuration_folder_others_may_write(self):
        loose = folder(os.path.join(self.machine.root, "loose-config"), mode=0o777)
        self.refused_with_nothing_made({"XDG_CONFIG_HOME": loose},
                                       loose + " is a folder another account may change", loose)


class AnAccessFileNotUsed(unittest.TestCase):
    """The local node's access file in another account's configuration folder is not used, and a
    command that finds no token says why rather than only that there is none."""

    def test_the_reason_reaches_the_user(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        machine = Machine()
        self.addCleanup(machine.close)
        theirs = folder(os.path.join(machine.root, "their-config"), owner=OTHER)
        korvel = folder(os.path.join(theirs, "korvel"), owner=OTHER, mode=0o700)
        access = user_file(os.path.join(korvel, "local-daemon.toml"),
                           'host = "127.0.0.1"\nport = 9\ntoken = "their-token"\n')
        os.chown(access, OTHER, OTHER)
        done = machine.korvel(self, "notes", "vaults", extra={"XDG_CONFIG_HOME": theirs})
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("no daemon token", done.stderr)
        self.assertIn(access + " was not used", done.stderr)
        self.assertIn(korvel + " " + THEIRS, done.stderr)
        self.assertNotIn("their-token", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
