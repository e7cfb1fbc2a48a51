"""The Windows program names a file by its real name, whatever its letters and however the user
spells it: `history restore-config --offline` given a settings file in a folder whose name holds a
space and letters no code page holds ("a b/été 名前") reads that file and says what the Linux
program says of the same files, its path spelt with backslashes, with forward slashes or in its
long form ("\\\\?\\Z:\\…"). Settings whose folder is not there are refused without a folder made
for them, and a share's or a pipe's path is refused in words before anything is made. Every path
option of a command (`local-node setup --dir`, `install --pairing-code-file`, …) is judged whole by
the same rule before the command runs: a share, a device in any step, a step ending in a dot or a
space, a stream.

The files are made in the drive C: of the Wine prefix of this test's own (wine-prefix-paths),
wherever the checkout lies: a folder the drive Z: (the root of the Linux file system) shows
beneath /tmp is one every account may write, as Wine shows it, where the program rightly uses no
settings. KORVEL_LINUX names the Linux build's korvel, KORVEL_WINDOWS_BUILD the Windows build."""

import os
import shutil
import subprocess
import tempfile
import unittest

from wine_paths import made_prefix

HERE = os.path.dirname(os.path.abspath(__file__))
LINUX = os.environ.get("KORVEL_LINUX", "")
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
FOLDER = os.path.join("a b", "été 名前")
NO_VERSION = "Error: no config version v1; list them with `korvel history config --offline`\n"
SHARE = ("names a share on another machine, which is not opened: its open would send this "
         "account's credentials there")
DEVICE = "names a device or a pipe, not a file"


PREFIX = os.path.join(WINDOWS_BUILD, "wine-prefix-paths")
DRIVE_C = os.path.join(PREFIX, "drive_c")


def forward_slashes(path):
    """The Windows name of `path`, a file beneath the prefix's drive C:, with forward slashes."""
    return "C:/" + os.path.relpath(path, DRIVE_C)


def backslashes(path):
    return forward_slashes(path).replace("/", "\\")


def long_form(path):
    return "\\\\?\\" + backslashes(path)


SPELLINGS = (backslashes, forward_slashes, long_form)


def ended(test, said, done):
    """The run's (status, standard output, standard error), once it ended with a status."""
    test.assertGreaterEqual(done.returncode, 0, "%s ended at a signal" % said)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


@unittest.skipUnless(LINUX and WINDOWS_BUILD and os.path.exists(
    os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")), "the Windows build has no korvel.exe")
class RestoreConfigPaths(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        made_prefix(WINDOWS_RUN, PREFIX, os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"),
                    RUN_SECONDS)

    def setUp(self):
        self.prefix = PREFIX
        # In the prefix's drive C:, not the temporary folder: another account may write that
        # one, and the program rightly uses no settings there.
        root = tempfile.mkdtemp(prefix="paths-", dir=DRIVE_C)
        self.addCleanup(shutil.rmtree, root)
        self.root = root
        self.folder = os.path.join(root, FOLDER)
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "config.toml"), "w") as f:
            f.write("port = 9178\n")
        with open(os.path.join(self.folder, "broken.toml"), "w") as f:
            f.write("port = \n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}
        self.env.update(HOME=os.path.join(root, "home"))

    def restore(self, program, config):
        arguments = ["history", "restore-config", "--offline", "--force", "--config", config, "v1"]
        if program == "linux":
            command = [LINUX, *arguments]
        else:
            command = [WINDOWS_RUN, "--prefix", self.prefix,
                       os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"), *arguments]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, timeout=RUN_SECONDS)
        return ended(self, "%s restore-config --config %s" % (program, config), done)

    def test_each_spelling_reads_the_file_of_that_name(self):
        settings = os.path.join(self.folder, "config.toml")
        self.assertEqual(self.restore("linux", settings), (1, "", NO_VERSION))
        for spelt in SPELLINGS:
            with self.subTest(spelling=spelt.__name__):
                self.assertEqual(self.restore("windows", spelt(settings)), (1, "", NO_VERSION))

    def test_a_file_that_is_not_toml_is_named_as_the_user_spelt_it(self):
        settings = os.path.join(self.folder, "broken.toml")
        status, out, err = self.restore("linux", settings)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("Error: %s is not TOML\n" % settings), err)
        for spelt in SPELLINGS:
            with self.subTest(spelling=spelt.__name__):
                self.assertEqual(self.restore("windows", spelt(settings)),
                                 (1, "", err.replace(settings, spelt(settings))))

    def test_settings_whose_folder_is_not_there_get_no_folder(self):
        settings = os.path.join(self.root, "gone", "deeper", "config.toml")
        missing = "Error: reading %s\n\nCaused by:\n    No such file or directory (os error 2)\n"
        self.assertEqual(self.restore("linux", settings), (1, "", missing % settings))
        self.assertEqual(self.restore("windows", backslashes(settings)),
                         (1, "", missing % backslashes(settings)))
        self.assertFalse(os.path.exists(os.path.join(self.root, "gone")))

    def test_a_share_or_a_pipe_is_refused_before_anything_is_made(self):
        for named, why in (("\\\\127.0.0.1\\share\\config.toml", SHARE),
                           ("//127.0.0.1/share/config.toml", SHARE),
                           ("\\\\.\\pipe\\korvel-settings", DEVICE)):
            with self.subTest(path=named):
                self.assertEqual(self.restore("windows", named),
                                 (1, "", "Error: %s %s\n" % (named, why)))


@unittest.skipUnless(LINUX and WINDOWS_BUILD and os.path.exists(
    os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")), "the Windows build has no korvel.exe")
class PathOptions(unittest.TestCase):
    """Path options of other commands, in the same prefix and the same kind of folder."""

    setUpClass = RestoreConfigPaths.__dict__["setUpClass"]
    setUp = RestoreConfigPaths.setUp

    def korvel(self, *arguments):
        done = subprocess.run([WINDOWS_RUN, "--prefix", self.prefix,
                               os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"), *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                              timeout=RUN_SECONDS)
        return ended(self, " ".join(arguments), done)

    def test_each_path_option_is_refused_whole_before_anything_is_made(self):
        base = backslashes(self.root) + "\\"
        dropped = ('names "%s", whose last dot or space Windows drops from a name, so it would '
                   "reach another file than the one it spells: it is not opened")
        named = [(base + "con\\node", "names the device CON, not a file"),
                 (base + "lpt1.x\\node", "names the device lpt1, not a file"),
                 (base + "sp \\node", dropped % "sp "),
                 (base + "nd.\\node", dropped % "nd."),
                 (base + "a:s\\node",
                  "names a stream of a file or a drive in the middle of a path, not a file"),
                 ("\\\\host\\share\\node", SHARE),
                 ("\\\\.\\pipe\\node", DEVICE)]
        commands = [["local-node", "setup", "--dir"],
                    ["local-node", "setup", "--dir", base + "node", "--pairing-code-file"],
                    ["install", "--user", "--non-interactive", "--pairing-code-file"]]
        # A code file beside the refused one, which a path dropping its step's dot would reach
        # (and delete once read).
        os.makedirs(os.path.join(self.root, "nd"))
        with open(os.path.join(self.root, "nd", "node"), "w") as f:
            f.write("123456\n")
        before = sorted(os.listdir(self.root))
        for command in commands:
            for path, words in named:
                with self.subTest(command=" ".join(command[:2]), path=path):
                    self.assertEqual(self.korvel(*command, path),
                                     (1, "", "Error: %s %s\n" % (path, words)))
                    self.assertEqual(sorted(os.listdir(self.root)), before)
                    self.assertEqual(os.listdir(os.path.join(self.root, "nd")), ["node"])


if __name__ == "__main__":
    unittest.main()
