#!/usr/bin/env python3
"""`korvel profile add` saves a token the process list never shows: KORVEL_TOKEN's, or one read
from standard input with `--token -`, saying which it saved and never printing it; a token typed
with `--token T` is saved too, with a warning that other local users can read it. Usage:
profile_token_test.py KORVEL TESTNODE"""

import glob
import os
import subprocess
import sys
import tempfile
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
# Set when KORVEL is the Windows build's program: its profiles are beneath the Wine prefix's
# %APPDATA%, not HOME.
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD")
# A run past this is hung. Under Wine the first run of a prefix's session starts Wine's own
# services, which on a loaded machine take longer than a Linux program's whole limit.
RUN_LIMIT = 600 if WINDOWS_BUILD else node_cli.LIMIT
SECRET = "tok-only-the-owner-knows"
WARNING = ("warning: other local users can read a --token value in the process list; set "
           "KORVEL_TOKEN or use --token - (standard input) instead\n")


def windows_profile_files():
    if not WINDOWS_BUILD:
        return []
    # Never through a link: Wine links some of the prefix's folders to a home of Linux's.
    found = []
    for roaming in glob.glob(os.path.join(WINDOWS_BUILD, "wine-prefix", "drive_c", "users", "*",
                                          "AppData", "Roaming")):
        found += [os.path.join(root, name) for root, _, names in os.walk(roaming)
                  for name in names if name == "profiles.toml"]
    return found


class ProfileToken(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.home = folder.name
        # The Windows build the program is run from stays the one this test names.
        self.env = node_cli.clean_environment()
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        # The Windows prefix is the build's, shared by its tests: none is left a profile with a
        # token of this test's, nor given one of another's.
        for found in windows_profile_files():
            os.remove(found)
        self.addCleanup(lambda: [os.remove(found) for found in windows_profile_files()])

    def profile_files(self):
        return [os.path.join(root, f) for root, _, files in os.walk(self.home) for f in files
                if f == "profiles.toml"] + windows_profile_files()

    def saved_token(self, name):
        found = self.profile_files()
        self.assertEqual(len(found), 1, found)
        with open(found[0], "rb") as f:
            return tomllib.load(f)["profiles"][name].get("token")

    def add(self, args, stdin=b"", **env):
        done = subprocess.run([KORVEL, "profile", "add", *args], input=stdin,
                              capture_output=True, env={**self.env, **env},
                              timeout=RUN_LIMIT)
        process_end.no_signal(done, "korvel profile add")
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_each_form_saves_the_token_and_says_which(self):
        cases = [
            ("the environment", ["home"], b"", {"KORVEL_TOKEN": SECRET},
             "Profile 'home' saved.\n(Saved the token from KORVEL_TOKEN.)\n(Set as default.)\n",
             ""),
            ("standard input", ["home", "--token", "-"], SECRET.encode() + b"\n", {},
             "Profile 'home' saved.\n(Saved the token read from standard input.)\n"
             "(Set as default.)\n", ""),
            ("standard input over the environment", ["home", "--token", "-"],
             SECRET.encode() + b"\r\n", {"KORVEL_TOKEN": "other"},
             "Profile 'home' saved.\n(Saved the token read from standard input.)\n"
             "(Set as default.)\n", ""),
            ("the command line", ["home", "--token", SECRET], b"", {},
             "Profile 'home' saved.\n(Set as default.)\n", WARNING),
        ]
        for name, args, stdin, env, out, err in cases:
            with self.subTest(name):
                self.setUp()
                code, printed, told = self.add(args, stdin, **env)
                self.assertEqual((code, printed, told), (0, out, err))
                self.assertNotIn(SECRET, printed + told)
                self.assertEqual(self.saved_token("home"), SECRET)

    def test_without_a_token_anywhere_the_saved_one_stays(self):
        self.assertEqual(self.add(["home", "--token", "-"], SECRET.encode())[0], 0)
        code, printed, _ = self.add(["home", "--port", "9300"])
        self.assertEqual((code, printed), (0, "Profile 'home' saved.\n(Set as default.)\n"))
        self.assertEqual(self.saved_token("home"), SECRET)

    def test_standard_input_without_a_token_is_refused_and_nothing_is_saved(self):
        for name, stdin in [("empty", b""), ("an empty line", b"\n"),
                            ("longer than a token", b"x" * 5000)]:
            with self.subTest(name):
                self.setUp()
                code, printed, told = self.add(["home", "--token", "-"], stdin)
                self.assertEqual(code, 1, told)
                self.assertEqual(printed, "")
                self.assertIn("token", told)
                self.assertEqual(self.profile_files(), [])

    def test_a_token_that_is_not_text_is_refused_and_nothing_is_saved(self):
        if WINDOWS_BUILD:
            self.skipTest("Wine reads bytes that are not UTF-8 as U+FFFD on the way in: "
                          "tests/windows_program/user_text_test.py hands the program a surrogate")
        env = dict(self.env)
        env_bytes = {k.encode(): v.encode() for k, v in env.items()}
        env_bytes[b"KORVEL_TOKEN"] = b"tok\xffen"
        done = subprocess.run([KORVEL, "profile", "add", "home"], capture_output=True,
                              env=env_bytes, timeout=RUN_LIMIT)
        process_end.no_signal(done, "korvel profile add")
        # The variable stands for --token: the parser refuses it as it refuses such an argument.
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertTrue(done.stderr.startswith(
            b"error: invalid UTF-8 was detected in one or more arguments\n"), done.stderr)
        self.assertEqual(self.profile_files(), [])

    def test_the_command_line_of_the_waiting_process_never_holds_the_token(self):
        proc = subprocess.Popen([KORVEL, "profile", "add", "home", "--token", "-"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env={**self.env, "KORVEL_TOKEN": SECRET})
        with process_end.killed_past(proc, max(node_cli.HUNG_AFTER, RUN_LIMIT)):
            proc.stdin.write(SECRET.encode() + b"\n")
            proc.stdin.flush()
            with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                self.assertNotIn(SECRET.encode(), f.read())
            proc.stdin.close()
            process_end.expect_end(proc, "korvel profile add", 0, RUN_LIMIT)
        self.assertEqual(self.saved_token("home"), SECRET)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
