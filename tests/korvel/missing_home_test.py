#!/usr/bin/env python3
"""korvel under a home folder that is not there (HOME naming a placeholder, as a container's account
often has), with no XDG variable naming a folder beneath it: a command that connects on its
options and environment runs, says that the node's identity could not be recorded and why, and
makes nothing there; a command that names a profile, or that works on the saved files, ends with
status 1 saying why no configuration folder is known. Usage: missing_home_test.py KORVEL TESTNODE"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
FIXTURE = {"list_sessions": [{"type": "session_list", "sessions": []}]}


class AHomeFolderThatIsNotThere(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Over TLS and with no identity given: the identity the node presents is one to record.
        cls.node = node_cli.Node(TESTNODE, FIXTURE, tls=True)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvel-missing-home-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "gone", "home")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "KORVEL_HOST": self.node.host, "KORVEL_PORT": str(self.node.port),
                    "KORVEL_TOKEN": node_cli.TOKEN, "KORVEL_TLS": "true"}

    def korvel(self, *args):
        done = subprocess.run([KORVEL, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=node_cli.LIMIT)
        process_end.no_signal(done, "korvel " + " ".join(args))
        self.assertEqual(os.listdir(self.root), [], "made under the missing home")
        return done.returncode, done.stdout.decode(), done.stderr.decode(errors="replace")

    def unknown(self):
        return ("no configuration folder is known (XDG_CONFIG_HOME names none, and HOME names "
                "%s, which is not there)" % self.home)

    def test_a_command_on_its_environment_runs_and_records_nothing(self):
        code, out, err = self.korvel("ls")
        self.assertEqual((code, out), (0, "No active sessions.\n"), err)
        self.assertIn("warning: could not record the identity of %s:%d: could not determine the "
                      "Korvel config directory: %s\n" % (self.node.host, self.node.port,
                                                         self.unknown()), err)

    def test_a_named_profile_and_the_saved_files_say_why_none_is_known(self):
        cases = [
            (["--profile", "work", "ls"], "could not determine config directory"),
            (["profile", "list"], "could not determine config directory"),
            (["identity", "list"], "could not determine the Korvel config directory"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                code, out, err = self.korvel(*args)
                self.assertEqual((code, out), (1, ""), err)
                self.assertTrue(err.endswith("Error: %s\n\nCaused by:\n    %s\n"
                                             % (words, self.unknown())), err)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
