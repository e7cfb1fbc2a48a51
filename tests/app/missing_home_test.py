"""A home folder that is not there holds none of the program's folders: with HOME naming a folder
nobody made, and no XDG variable naming those beneath it, a headless start and a window's start
that is refused make nothing there (neither the home folder nor any folder above or beneath it).
The program goes on as it does with no per-user folders: its log goes to "korvel-logs" in the
temporary folder (here a private one of the case's own, named by TMPDIR), and the window's
refusal says in words naming HOME that no cache folder is known."""

import os
import shutil
import subprocess
import tempfile
import unittest

from headless_harness import APP, App, Home, WAIT
import process_end

NO_WINDOW = ("; the web engine keeps its sockets and sandbox folders there, so no window is "
             "opened (name a runtime folder of this account's own in XDG_RUNTIME_DIR, or start "
             "with --headless)\n")


class Place:
    """A private folder holding the temporary folder and the runtime folder the start is given,
    beside the home folder HOME names, which is not there."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvel-missing-home-")
        self.home = os.path.join(self.root, "gone", "home")
        self.temporary = os.path.join(self.root, "tmp")
        self.run = os.path.join(self.root, "run")
        os.mkdir(self.temporary, 0o700)
        os.mkdir(self.run, 0o700)
        # No XDG variable names a folder: each is taken from the home folder.
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "TMPDIR": self.temporary,
            "XDG_RUNTIME_DIR": self.run,
            "KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER": self.run,
        }

    @property
    def log_folder(self):
        return os.path.join(self.temporary, "korvel-logs")

    def cleanup(self):
        shutil.rmtree(self.root, True)


class AHomeFolderThatIsNotThere(unittest.TestCase):
    def setUp(self):
        self.place = Place()
        self.addCleanup(self.place.cleanup)

    def assert_nothing_made_there(self):
        self.assertEqual(sorted(os.listdir(self.place.root)), ["run", "tmp"])

    def test_a_headless_start_makes_nothing_there_and_logs_in_the_temporary_folder(self):
        app = App(self.place)
        try:
            self.assertTrue(app.ready.get("ready"), app.ready)
            answer = app.call("read_app_log", {"limit": 50})
            self.assertIn("ok", answer, answer)
            lines = answer["ok"]
            self.assertTrue(any("logging initialized - log dir: " + self.place.log_folder in line
                                for line in lines), lines)
            self.assertTrue(any("no configuration folder is known (XDG_CONFIG_HOME names none, "
                                "and HOME names %s, which is not there)" % self.place.home
                                in line for line in lines), lines)
        finally:
            app.close(0)
        self.assert_nothing_made_there()
        self.assertEqual(os.stat(self.place.log_folder).st_mode & 0o777, 0o700)

    def test_a_headless_start_runs_beside_another_back_end_of_the_account(self):
        # Another back end of the account, of other stores, in the machine's own places (no
        # KORVEL_SYSTEM_ROOT: its channel is in the account's private folder of /tmp, where the
        # start here looks too): the start here is an instance of its own, not handed to it.
        other = Home()
        self.addCleanup(other.cleanup)
        del other.env["KORVEL_SYSTEM_ROOT"]
        running = App(other)
        try:
            self.assertTrue(running.ready.get("ready"), running.ready)
            app = App(self.place)
            try:
                self.assertTrue(app.ready.get("ready"), app.ready)
                self.assertEqual(app.call("get_app_version")["ok"], "1.15.71")
            finally:
                app.close(0)
            self.assertEqual(running.call("get_app_version")["ok"], "1.15.71")
        finally:
            running.close(0)
        self.assert_nothing_made_there()

    def test_a_window_start_refused_makes_nothing_there(self):
        env = dict(self.place.env, DISPLAY=":1")
        del env["XDG_RUNTIME_DIR"]
        done = subprocess.run([APP], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=WAIT * 3)
        process_end.no_signal(done, "korvel_app (a window start)")
        self.assert_nothing_made_there()
        self.assertEqual(
            (done.returncode, done.stderr.decode("utf-8", "replace")),
            (1, "korvel_app: no cache folder is known (XDG_CACHE_HOME names none, and HOME "
                "names %s, which is not there)%s" % (self.place.home, NO_WINDOW)))


if __name__ == "__main__":
    unittest.main()
