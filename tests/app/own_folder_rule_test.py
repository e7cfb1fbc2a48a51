"""One rule for the programs' own folders in both programs: the desktop's set-up of its local node
(korvel_app --headless, `start_local_node_install`) and `korvel local-node setup --dir` judge the
desktop's data folder alike, row by row. A folder of the user's that only the user's private group
may also write (the per-user groups of umask 002) is the user's alone; one another account may
write, through a shared group or as others, or one another account owns, is refused by both in the
same words, and nothing is made in it. So it is where the folder's access list (setfacl) lets another
account in: its entries count through the mask, whatever the mode's group bits show.

Each row lays out the account and group databases (/etc/passwd, /etc/group) both programs read, in
a mount namespace of their own; the user is the test's account, root, whose private group is
"root" (gid 0)."""

import os
import shutil
import subprocess
import tempfile
import unittest

import headless_harness
from headless_harness import App, Home
import root_needs

HERE = os.path.dirname(os.path.abspath(__file__))
KORVEL = os.environ.get("KORVEL", "korvel")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
RUN_LIMIT = 120
OTHER = 65534
SHARED_GID = 4242
WRITABLE = ("{path} is writable by group or others, so another user could have changed what it "
            "holds; nothing in it is used: remove that access with `chmod go-w {path}` once you "
            "have checked what it holds")
ANOTHER_OWNER = ("{path} belongs to another user (uid 65534), so that user could have chosen its "
                 "content; nothing in it is used: remove it, or make it yours with `chown 0 {path}` "
                 "once you have checked it")

# Binds the row's databases over the machine's, for the program it then runs.
IN_DATABASES = 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && ' \
               'exec "$@"'

# (what, the data folder's mode, its group, root's group line, more accounts, owner, refusal)
ROWS = [
    ("0700", 0o700, 0, "root:x:0:", "", 0, None),
    ("0750", 0o750, 0, "root:x:0:", "", 0, None),
    ("0775, the previous release's under umask 002", 0o775, 0, "root:x:0:", "", 0, None),
    ("0770, the user's private group", 0o770, 0, "root:x:0:", "", 0, None),
    ("0770, the user's group with another member", 0o770, 0, "root:x:0:nobody", "", 0,
     WRITABLE),
    ("0770, the user's group, another account's primary group too", 0o770, 0, "root:x:0:",
     "other:x:4243:0::/nonexistent:/usr/sbin/nologin\n", 0, WRITABLE),
    ("0770, a shared group", 0o770, SHARED_GID, "root:x:0:", "", 0, WRITABLE),
    ("0777", 0o777, 0, "root:x:0:", "", 0, WRITABLE),
    ("1777, sticky", 0o1777, 0, "root:x:0:", "", 0, WRITABLE),
    ("0700, another owner", 0o700, OTHER, "root:x:0:", "", OTHER, ANOTHER_OWNER),
]


# The same folder given an access list (`setfacl -m ENTRIES`, `-d` for its default list) on a mode of
# 0700: another account's entry writes through the mask (its group bits, shown 0770), which says
# nothing of the owning group; the owning group's own entry is the private group's.
# (what, setfacl's arguments, refusal)
LISTED = ("{path} is writable by group or others (its access list lets {whom} write it), so another "
          "user could have changed what it holds; nothing in it is used: remove that access with "
          "`chmod go-w {path}` once you have checked what it holds")
PASSED_ON = ("{path} passes its access on to what is made in it (its default access list lets uid "
             "65534 read what is made in it), so another account could read a secret saved there; "
             "nothing in it is used: remove its default access list with `setfacl -k {path}` once "
             "you have checked what it holds")
LIST_ROWS = [
    ("another account's entry, shown 0770", ["-m", "u:65534:rwx"],
     LISTED.replace("{whom}", "uid 65534")),
    ("another account's entry the mask keeps from writing", ["-m", "u:65534:rwx,m::r-x"], None),
    ("the private group's own entry writing, another account's reading",
     ["-m", "u:65534:r-x,g::rwx"], None),
    ("a named group's entry writing", ["-m", "g:%d:rwx" % SHARED_GID],
     LISTED.replace("{whom}", "gid %d" % SHARED_GID)),
    ("a default list that gives another account what is made in it", ["-d", "-m", "u:65534:r-x"],
     PASSED_ON),
]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def databases(folder, root_group, more_accounts):
    """The machine's account and group databases with the row's changes, written in `folder`."""
    with open("/etc/passwd") as f:
        accounts = f.read()
    with open("/etc/group") as f:
        groups = [line for line in f.read().splitlines()
                  if not line.startswith(("root:", "crew:"))]
    passwd = os.path.join(folder, "passwd")
    group = os.path.join(folder, "group")
    with open(passwd, "w") as f:
        f.write(accounts + more_accounts)
    with open(group, "w") as f:
        f.write("\n".join([root_group, "crew:x:%d:root,nobody" % SHARED_GID] + groups) + "\n")
    os.chmod(passwd, 0o644)
    os.chmod(group, 0o644)
    return ["unshare", "--mount", "sh", "-c", IN_DATABASES, "sh", passwd, group]


@root_needs.needs(root_needs.MOUNT)  # binds the databases in a mount namespace
class OwnFolderRule(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.bin = os.path.join(self.home.root, "appbin")
        os.makedirs(self.bin)
        # The desktop runs the `korvel` beside it, whose daemon image is the `korveld` beside it.
        self.app_path = os.path.join(self.bin, "korvel_app")
        shutil.copy2(headless_harness.APP, self.app_path)
        shutil.copy2(KORVEL, os.path.join(self.bin, "korvel"))
        shutil.copy2(TESTNODE, os.path.join(self.bin, "korveld"))
        self.data = os.path.join(self.home.env["XDG_DATA_HOME"], "dev.tessim.korvel")
        self.env = dict(self.home.env, KORVEL_SYSTEM_ROOT=os.path.join(self.home.root, "system"))
        self.scratch = tempfile.mkdtemp(prefix="korvel-databases-")

    def tearDown(self):
        shutil.rmtree(self.scratch)
        self.home.cleanup()

    def lay_out(self, mode, group, owner):
        shutil.rmtree(self.data, ignore_errors=True)
        os.makedirs(self.data)
        os.chown(self.data, owner, group)
        os.chmod(self.data, mode)

    def desktop_set_up(self, launcher):
        """The desktop's answer to its set-up: None when it set the node up, else its error."""
        app = App(self.home, extra_env={"KORVEL_SYSTEM_ROOT": self.env["KORVEL_SYSTEM_ROOT"]},
                  launcher=launcher, program=self.app_path)
        try:
            answer = app.call("start_local_node_install")
        finally:
            app.close()
        if "ok" in answer:
            self.assertRegex(answer["ok"]["code"], r"^[0-9A-Z]{5}(-[0-9A-Z]{5}){3}$")
            return None
        return answer["err"]

    def command_line_set_up(self, launcher):
        """`korvel local-node setup`'s refusal, None when it set the node up."""
        node = os.path.join(self.data, "local-node")
        done = subprocess.run(
            launcher + [os.path.join(self.bin, "korvel"), "local-node", "setup", "--dir", node,
                        "--port", str(free_port())],
            env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=RUN_LIMIT)
        self.assertGreaterEqual(done.returncode, 0, "korvel ended by a signal: " + done.stderr)
        if done.returncode == 0:
            self.assertTrue(done.stdout.startswith('{"daemon":'), done.stdout)
            return None
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertTrue(done.stderr.startswith("Error: ") and done.stderr.endswith("\n"),
                        done.stderr)
        return done.stderr[len("Error: "):-1]

    def test_both_programs_judge_the_data_folder_alike(self):
        for what, mode, group, root_group, more_accounts, owner, refusal in ROWS:
            with self.subTest(what):
                launcher = databases(self.scratch, root_group, more_accounts)
                expected = refusal.format(path=self.data) if refusal else None
                for judge, set_up in (("the desktop", self.desktop_set_up),
                                      ("the command line", self.command_line_set_up)):
                    self.lay_out(mode, group, owner)
                    self.assertEqual(set_up(launcher), expected, judge)
                    # Judged as found: never tightened, and nothing made in a refused one.
                    info = os.stat(self.data)
                    self.assertEqual((info.st_mode & 0o7777, info.st_gid), (mode, group), judge)
                    self.assertEqual(os.path.isdir(os.path.join(self.data, "local-node")),
                                     expected is None, judge)

    def test_both_programs_judge_an_access_list_of_the_data_folder_alike(self):
        launcher = databases(self.scratch, "root:x:0:", "")
        for what, arguments, refusal in LIST_ROWS:
            with self.subTest(what):
                expected = refusal.format(path=self.data) if refusal else None
                for judge, set_up in (("the desktop", self.desktop_set_up),
                                      ("the command line", self.command_line_set_up)):
                    self.lay_out(0o700, 0, 0)
                    subprocess.run(["setfacl"] + arguments + [self.data], check=True)
                    before = subprocess.run(["getfacl", "-p", self.data], capture_output=True,
                                            text=True, check=True).stdout
                    self.assertEqual(set_up(launcher), expected, judge)
                    after = subprocess.run(["getfacl", "-p", self.data], capture_output=True,
                                           text=True, check=True).stdout
                    self.assertEqual(after, before, judge)
                    self.assertEqual(os.path.isdir(os.path.join(self.data, "local-node")),
                                     expected is None, judge)


if __name__ == "__main__":
    unittest.main()
