"""The Windows program takes a Windows user's text and folders as Windows gives them. With
%APPDATA% (and %LOCALAPPDATA%, %USERPROFILE%) beneath a user named in letters no code page holds
("Ελληνικά", "名前"), `profile add` saves its profiles in that very folder, however %APPDATA% is
spelt (backslashes, forward slashes, the long form "\\\\?\\Z:\\..."), and makes no second folder
beside it; one spelt with a trailing dot, which Windows would read as another folder, is refused
in words and nothing is made. Each spelling of %APPDATA% and of %LOCALAPPDATA% (which must be
obtainable too) reaches the folder Windows names by it, or is refused in words that name the
variable and the reason: a trailing dot or space, a drive's relative path ("Z:Users\\x"), a path
from the root of the current folder's drive. A UTF-16 surrogate that pairs with none, in KORVEL_TOKEN or in an
argument, is refused in words: nothing saved, and standard error stays UTF-8 (never U+FFFD put in
its place, never the unit's bytes); a pair is text like any other.

A Linux parent cannot hand such units over (Wine reads them as U+FFFD), nor set %APPDATA% for
a Windows program (Wine sets it from the prefix): units_start.exe, built beside korvel.exe,
starts the program with them. The folders are made beneath the Windows build's folder, which the
Wine prefix's drive Z: shows. KORVEL_WINDOWS_BUILD names the Windows build, whose korvel.exe runs
in a prefix of this test's own (wine-prefix-user-text)."""

import os
import shutil
import subprocess
import tempfile
import unittest

from wine_paths import SPELLINGS, backslashes

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
USERS = ("Ελληνικά", "名前")
SAVED = "Profile 'beta' saved.\n(Saved the token from KORVEL_TOKEN.)\n(Set as default.)\n"


def program(name):
    return os.path.join(WINDOWS_BUILD, "bin", name)


def files_beneath(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(program("korvel.exe"))
                     and os.path.exists(program("units_start.exe")),
                     "the Windows build has no korvel.exe")
class UserText(unittest.TestCase):

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-user-text")
        # Each user's folders beneath the build, not the temporary folder (user()): another
        # account may write that one, and the program rightly keeps no profiles there.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}

    def user(self, name):
        """A user's profile folder with its AppData folders, as Linux paths, in a root of its
        own."""
        self.root = tempfile.mkdtemp(prefix="user-text-", dir=WINDOWS_BUILD)
        self.addCleanup(shutil.rmtree, self.root)
        profile = os.path.join(self.root, "Users", name)
        for below in ("Roaming", "Local"):
            os.makedirs(os.path.join(profile, "AppData", below))
        return profile

    def korvel(self, arguments, variables):
        """The run's (status, standard output, standard error as bytes), the variables set for
        korvel.exe alone; once it ended with a status."""
        sets = [word for name, value in variables.items() for word in ("--set", name + "=" + value)]
        done = subprocess.run([WINDOWS_RUN, "--prefix", self.prefix, program("units_start.exe"),
                               *sets, program("korvel.exe"), *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                              timeout=RUN_SECONDS)
        self.assertGreaterEqual(done.returncode, 0, "korvel.exe ended at a signal")
        self.assertNotEqual(done.returncode, 125, done.stderr)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr

    def folders_of(self, profile, spelt):
        return {"USERPROFILE": spelt(profile),
                "APPDATA": spelt(os.path.join(profile, "AppData", "Roaming")),
                "LOCALAPPDATA": spelt(os.path.join(profile, "AppData", "Local"))}

    def add(self, variables, token="tok-beta"):
        return self.korvel(["profile", "add", "beta", "--host", "127.0.0.1", "--port", "9178"],
                           dict(variables, KORVEL_TOKEN=token))

    def test_profiles_go_to_the_users_own_folder_however_it_is_spelt(self):
        for name in USERS:
            for spelt in SPELLINGS:
                with self.subTest(user=name, spelling=spelt.__name__):
                    profile = self.user(name)
                    status, out, err = self.add(self.folders_of(profile, spelt))
                    self.assertEqual((status, out), (0, SAVED), err.decode("utf-8", "replace"))
                    # Every file it made beneath the user's own %APPDATA%, none beside it.
                    saved = files_beneath(self.root)
                    roaming = os.path.join("Users", name, "AppData", "Roaming") + os.sep
                    self.assertEqual([f for f in saved if not f.startswith(roaming)], [], saved)
                    self.assertIn("profiles.toml", [os.path.basename(f) for f in saved])

    def test_a_folder_spelt_with_a_trailing_dot_or_space_is_refused_and_nothing_made(self):
        profile = self.user(USERS[0])
        for last in (".", " "):
            with self.subTest(last=repr(last)):
                variables = self.folders_of(profile, backslashes)
                variables["APPDATA"] += last
                status, out, err = self.add(variables)
                self.assertEqual((status, out), (1, ""))
                said = err.decode("utf-8")
                self.assertIn("APPDATA is not used", said)
                self.assertIn("whose last dot or space Windows drops from a name", said)
                self.assertEqual(files_beneath(self.root), [])

    def test_each_spelling_of_either_folder_reaches_its_folder_or_is_refused_naming_it(self):
        dropped = "whose last dot or space Windows drops from a name"
        drive_relative = "a place relative to the current folder of drive Z:"
        root_relative = "a folder on the drive of the current folder"
        # (how the variable's folder is spelt, the words of its refusal; none: it is reached)
        spellings = (
            (lambda folder: folder + ".", dropped),
            (lambda folder: folder + " ", dropped),
            (lambda folder: folder + "\\.", None),
            (lambda folder: folder + "\\", None),
            (lambda folder: "Z:" + folder[len("Z:\\"):], drive_relative),
            (lambda folder: folder[len("Z:"):], root_relative),
        )
        profile = self.user(USERS[0])
        for variable in ("APPDATA", "LOCALAPPDATA"):
            for spelt, refused in spellings:
                variables = self.folders_of(profile, backslashes)
                variables[variable] = spelt(variables[variable])
                with self.subTest(variable=variable, value=variables[variable]):
                    status, out, err = self.add(variables)
                    said = err.decode("utf-8")
                    made = files_beneath(self.root)
                    if refused is None:
                        self.assertEqual((status, out), (0, SAVED), said)
                        roaming = os.path.join("Users", USERS[0], "AppData", "Roaming") + os.sep
                        self.assertEqual([f for f in made if not f.startswith(roaming)], [])
                        self.assertIn("profiles.toml", [os.path.basename(f) for f in made])
                        shutil.rmtree(os.path.join(self.root, roaming))
                        os.makedirs(os.path.join(self.root, roaming))
                    else:
                        self.assertEqual((status, out), (1, ""), said)
                        self.assertIn("%s is not used" % variable, said)
                        self.assertIn(variables[variable] + " names ", said)
                        self.assertIn(refused, said)
                        self.assertEqual(made, [])

    def test_a_lone_surrogate_in_the_token_is_refused_and_nothing_saved(self):
        profile = self.user(USERS[1])
        status, out, err = self.add(self.folders_of(profile, backslashes), token="tok<D800>en")
        # The variable stands for --token: refused as the Linux program refuses one not UTF-8.
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.decode("utf-8").startswith(
            "error: invalid UTF-8 was detected in one or more arguments\n"), err)
        self.assertEqual(files_beneath(self.root), [])

    def test_a_lone_surrogate_in_an_argument_is_refused_in_utf8(self):
        for argument in ("x<D800>y", "<DC00>", "名前<D83D>"):
            with self.subTest(argument=argument):
                status, out, err = self.korvel([argument], {})
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.decode("utf-8"),
                                 "error: argument 1 holds a UTF-16 surrogate that pairs with no "
                                 "other, which is no text; nothing was done\n")

    def test_a_surrogate_pair_is_text_like_any_other(self):
        status, out, err = self.korvel(["名前<D83D><DE00>"], {})
        self.assertEqual((status, out), (2, ""))
        self.assertIn("'名前😀'", err.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
