"""The machine's rights are the machine's root's alone: an installer run as the root of a user
namespace of its own (`unshare -r`, as another account, uid 65534, runs it) is refused in the
words of the missing rights, which say that a user namespace's root is not the machine's, before
it looks at a folder of the machine's. Run without KORVEL_SYSTEM_ROOT, which would stand in for
the machine.

KORVEL names the built korvel, KORVEL_TESTNODE its korvel-testnode (the daemon image beside it)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import other_account  # noqa: E402
import process_end  # noqa: E402

KORVEL = os.environ.get("KORVEL", "")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "")
COMMAND_SECONDS = 120
RIGHTS_WORDS = ("Error: installing the korveld service needs root rights.\n"
                "Run `sudo korvel install`, or install it with:\n"
                "  curl -fsSL https://korvel.dev/install.sh | sh\n"
                "or install it for your account only, without root rights:\n"
                "  korvel install --user\n")


@unittest.skipUnless(KORVEL and TESTNODE, "needs KORVEL and KORVEL_TESTNODE")
class NamespaceRoot(unittest.TestCase):
    def setUp(self):
        self.copies = other_account.ReachableCopies(KORVEL)
        self.addCleanup(self.copies.cleanup)
        shutil.copy(TESTNODE, os.path.join(self.copies.folder, "korveld"))
        os.chmod(os.path.join(self.copies.folder, "korveld"), 0o755)
        tools = [shutil.which(name, path="/usr/bin:/bin:/usr/sbin:/sbin")
                 for name in ("setpriv", "unshare")]
        if not all(tools):
            self.skipTest("setpriv or unshare is missing: no account's user namespace can be made")
        self.setpriv, self.unshare = tools
        self.home = tempfile.mkdtemp(prefix="korvel-namespace-root-")
        self.addCleanup(shutil.rmtree, self.home, True)
        os.chown(self.home, other_account.OTHER_UID, other_account.OTHER_UID)
        os.chmod(self.home, 0o700)

    def as_namespace_root(self, *arguments):
        """(status, error output) of the copy of korvel run as the root of a user namespace that
        uid 65534 makes."""
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "LANG": "C", "TMPDIR": self.home}
        run = subprocess.run(
            [self.setpriv, "--reuid", str(other_account.OTHER_UID), "--regid",
             str(other_account.OTHER_UID), "--clear-groups", self.unshare, "-r",
             self.copies.path(KORVEL), *arguments],
            stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=self.home,
            timeout=COMMAND_SECONDS)
        process_end.no_signal(run, " ".join(arguments))
        err = run.stderr.decode("utf-8", "replace")
        if "unshare: " in err and run.returncode != 0 and "korvel" not in err:
            self.skipTest("uid %d cannot make a user namespace here: %s"
                          % (other_account.OTHER_UID, err.strip()))
        return run.returncode, err

    def test_a_machine_wide_install_is_refused_in_the_words_of_the_missing_rights(self):
        status, err = self.as_namespace_root("install", "--non-interactive")
        self.assertEqual(status, 1, err)
        self.assertEqual(
            err, RIGHTS_WORDS + "\nCaused by:\n    this process is root only in a user namespace "
            "(its user map is \"0 %d 1\"), and a user namespace's root is not the machine's\n"
            % other_account.OTHER_UID)
        self.assertEqual(os.listdir(self.home), [], "nothing was made for the install")


if __name__ == "__main__":
    unittest.main()
