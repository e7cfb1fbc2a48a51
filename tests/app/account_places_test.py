"""Places of the user's session that another account (uid 65534) can name through the
environment, met by korvel_app --headless:

- the Downloads folder named in user-dirs.dirs: a configuration folder, a user-dirs file or a
  Downloads folder of another account (or one others may write) is refused in words, for a
  download, for the page's path API and for the start's removal of old partial downloads, and
  nothing is written there or removed;
- the session bus named in DBUS_SESSION_BUS_ADDRESS: a bus another account runs gets no
  notification, and the log says once why no bus is used; this account's own bus gets it;
- the single instance's socket: a start on another display of the same account (one runtime
  folder) runs there, and a start that hands over says where it went."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
import root_needs  # noqa: E402
from headless_harness import APP, App, Home, WAIT  # noqa: E402

from other_account import OTHER_UID as OTHER, become_other_account  # noqa: E402

ROOT_ONLY = "needs root to play another account"
PARTIAL = ".old.%s.part" % ("ab" * 16)


def folder(path, owner, mode):
    os.makedirs(path, exist_ok=True)
    os.chown(path, owner, owner)
    os.chmod(path, mode)
    return path


def user_dirs(config, download_dir, owner):
    path = os.path.join(config, "user-dirs.dirs")
    with open(path, "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="%s"\n' % download_dir)
    os.chown(path, owner, owner)
    os.chmod(path, 0o644)


@root_needs.needs(root_needs.ANOTHER_ACCOUNT)
class DownloadsFolderOfAnotherAccount(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.place = tempfile.mkdtemp(prefix="korvel-places-")
        os.chmod(self.place, 0o755)
        self.addCleanup(shutil.rmtree, self.place, True)
        self.own_config = folder(self.home.env["XDG_CONFIG_HOME"], 0, 0o700)

    def loot(self, owner=OTHER, mode=0o755):
        """A folder another account reads, holding an old partial download of its own."""
        loot = folder(os.path.join(self.place, "loot"), owner, mode)
        partial = os.path.join(loot, PARTIAL)
        with open(partial, "w") as f:
            f.write("left")
        os.utime(partial, (time.time() - 3 * 86400,) * 2)
        return loot

    def config_of_the_other_account(self):
        config = folder(os.path.join(self.place, "their-config"), OTHER, 0o755)
        user_dirs(config, self.loot(), OTHER)
        return {"XDG_CONFIG_HOME": config}, (
            "the configuration folder %s was not used: it belongs to another account (uid %d)"
            % (config, OTHER))

    def user_dirs_of_the_other_account(self):
        user_dirs(self.own_config, self.loot(), OTHER)
        return {}, ("the file of the user's folders %s was not used: it belongs to another "
                    "account (uid %d)" % (os.path.join(self.own_config, "user-dirs.dirs"), OTHER))

    def downloads_of_the_other_account(self):
        loot = self.loot()
        user_dirs(self.own_config, loot, 0)
        return {}, ("the Downloads folder %s was not used: it belongs to another account (uid %d)"
                    % (loot, OTHER))

    def downloads_others_may_write(self):
        loot = self.loot(owner=0, mode=0o777)
        user_dirs(self.own_config, loot, 0)
        return {}, ("the Downloads folder %s was not used: another account may write it "
                    "(mode 0777)" % loot)

    def test_a_download_the_path_api_and_the_start_refuse_it_in_words(self):
        cases = (self.config_of_the_other_account, self.user_dirs_of_the_other_account,
                 self.downloads_of_the_other_account, self.downloads_others_may_write)
        for starts, setup in enumerate(cases, 1):
            with self.subTest(case=setup.__name__):
                env, words = setup()
                loot = os.path.join(self.place, "loot")
                app = App(self.home, env)
                try:
                    saved = app.call("stage_local_download",
                                     {"filename": ".env",
                                      "dataBase64": base64.b64encode(b"API_KEY=k").decode()})
                    self.assertIn(words, saved.get("err", ""), saved)
                    folder_answer = app.call("plugin:path|resolve_directory", {"directory": 7})
                    self.assertEqual(folder_answer.get("err"), words, folder_answer)
                    log = self.home.log_with("partial downloads left as they are", count=starts)
                    self.assertIn(words, log)
                finally:
                    app.close()
                self.assertEqual(sorted(os.listdir(loot)), [PARTIAL])
                shutil.rmtree(loot)
                for name in os.listdir(self.own_config):
                    if name == "user-dirs.dirs":
                        os.unlink(os.path.join(self.own_config, name))

    def test_the_users_own_downloads_folder_is_used(self):
        own = folder(os.path.join(self.place, "mine"), 0, 0o755)
        user_dirs(self.own_config, own, 0)
        app = App(self.home)
        try:
            saved = app.call("stage_local_download",
                             {"filename": "a.txt",
                              "dataBase64": base64.b64encode(b"hello").decode()})
            self.assertEqual(saved.get("ok"), os.path.join(own, "a.txt"), saved)
            self.assertEqual(app.call("plugin:path|resolve_directory", {"directory": 7}).get("ok"),
                             own)
        finally:
            app.close()
        with open(os.path.join(own, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
NOTIFICATIONS = "org.freedesktop.Notifications"


class Bus:
    """A session bus that admits any account, run by `uid`, with the notification stand-in on
    it; both ended at the case's end."""

    def __init__(self, test, folder_path, listen, uid):
        self.test = test
        config = os.path.join(folder_path, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % listen)
        os.chmod(config, 0o644)
        run_as = become_other_account if uid == OTHER else None
        self.daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address",
                                        "--config-file", config],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       preexec_fn=run_as)
        test.addCleanup(self.end, self.daemon)
        self.address = self.daemon.stdout.readline().decode().strip()
        test.assertTrue(self.address, "the bus never said its address")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template",
                                      "notification_daemon"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=run_as)
        test.addCleanup(self.end, self.mock)
        deadline = time.monotonic() + WAIT
        while self.gdbus("org.freedesktop.Notifications.GetCapabilities").returncode != 0:
            test.assertLess(time.monotonic(), deadline, "the notification stand-in never answered")
            time.sleep(0.1)

    def gdbus(self, method, address=None):
        return subprocess.run(["gdbus", "call", "--address", address or self.address,
                               "--dest", NOTIFICATIONS, "--object-path",
                               "/org/freedesktop/Notifications", "--method", method],
                              capture_output=True, text=True, timeout=WAIT)

    def calls(self, address=None):
        return self.gdbus("org.freedesktop.DBus.Mock.GetCalls", address).stdout

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.terminate()
        process.wait(timeout=WAIT)
        if process.stdout:
            process.stdout.close()


@root_needs.needs(root_needs.ANOTHER_ACCOUNT)
@unittest.skipUnless(shutil.which("dbus-daemon") and shutil.which("gdbus"), "needs dbus")
class SessionBusOfAnotherAccount(unittest.TestCase):
    NOTE = {"title": "Secret build", "body": "API_KEY=k", "target": "t", "silent": True}

    def setUp(self):
        self.place = tempfile.mkdtemp(prefix="korvel-bus-")
        os.chmod(self.place, 0o755)
        self.addCleanup(shutil.rmtree, self.place, True)

    def notify_through(self, address, while_running=lambda: None):
        """The log of a run that shows a notification; `while_running` is called before its
        end."""
        home = Home()
        try:
            app = App(home, {"DBUS_SESSION_BUS_ADDRESS": address})
            try:
                self.assertIsNone(app.call("show_native_notification", self.NOTE).get("ok"))
                while_running()
            finally:
                app.close()
            return home.log_text()
        finally:
            home.cleanup()

    def test_a_bus_another_account_runs_gets_nothing(self):
        theirs = folder(os.path.join(self.place, "theirs"), OTHER, 0o755)
        mine = folder(os.path.join(self.place, "mine"), 0, 0o755)
        moved = os.path.join(mine, "moved-bus")
        abstract = "korvel-test-bus-%d" % os.getpid()
        cases = [
            # where it listens, the address the desktop is given (None: as it listens), why
            ("unix:path=%s/bus" % theirs, None, "its socket file belongs to another account, "
                                                "uid 65534 (nobody)"),
            # The socket taken into a folder of this account's and made its own: the listener
            # is still the other account's.
            ("unix:path=%s/bus" % theirs, "unix:path=" + moved,
             "it is run by another account, uid 65534 (nobody)"),
            ("unix:abstract=" + abstract, None,
             "it is run by another account, uid 65534 (nobody)"),
        ]
        for listen, given, why in cases:
            with self.subTest(listen=listen, given=given):
                bus = Bus(self, theirs, listen, OTHER)
                address = given or bus.address
                if given:
                    os.rename(listen[len("unix:path="):], moved)
                    os.chown(moved, 0, 0)
                log = self.notify_through(address)
                # The program has ended in order: what it would have sent, it has sent.
                calls = bus.calls(address)
                self.assertNotIn("Secret build", calls)
                self.assertNotIn("API_KEY", calls)
                self.assertEqual(log.count("no session bus is used"), 1, log)
                self.assertIn(why, log)
                if os.path.exists(moved):
                    os.unlink(moved)

    def test_this_accounts_own_bus_gets_the_notification(self):
        mine = folder(os.path.join(self.place, "own"), 0, 0o700)
        bus = Bus(self, mine, "unix:path=%s/bus" % mine, 0)

        def handed_over():
            # The notifier's thread hands it over after the command answered.
            deadline = time.monotonic() + WAIT
            while "Secret build" not in bus.calls() and time.monotonic() < deadline:
                time.sleep(0.05)

        log = self.notify_through(bus.address, handed_over)
        self.assertNotIn("no session bus is used", log)
        self.assertIn("Secret build", bus.calls())


class StartsOnTwoDisplays(unittest.TestCase):
    """Two sessions of one account share the runtime folder, each with a display of its own."""

    LINK = "korvel://team/join"

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def start(self, display, *args):
        done = subprocess.run([APP, "--headless", *args],
                              env=dict(self.home.env, DISPLAY=display), input=b"",
                              capture_output=True, timeout=WAIT * 3)
        process_end.no_signal(done, "korvel_app (a second start)")
        return done

    def test_a_start_goes_to_the_instance_of_its_own_display_and_says_so(self):
        run = self.home.env["XDG_RUNTIME_DIR"]
        first = App(self.home, {"DISPLAY": ":91"})
        try:
            other = App(self.home, {"DISPLAY": ":92"})
            try:
                # The second display's start became an instance of its own, beside the first,
                # which also answers at the earlier releases' one name.
                self.assertEqual(sorted(n for n in os.listdir(run) if n.endswith(".sock")),
                                 sorted([self.home.channel(":91"), self.home.channel(":92"),
                                         "korvel-app.sock"]))
                for display, instance in ((":91", first), (":92", other)):
                    with self.subTest(display=display):
                        done = self.start(display, self.LINK)
                        self.assertEqual(
                            (done.returncode, done.stderr.decode()),
                            (0, "korvel_app: this start was handed over to the instance already "
                                "running on display %s (%s)\n"
                                % (display, os.path.join(run, self.home.channel(display)))))
                        event = instance.wait_other(
                            lambda line: line.get("event") == "deep-link://new-url")
                        self.assertEqual(event["payload"], [self.LINK])
            finally:
                other.close()
        finally:
            first.close()
        # Each start went to one instance only.
        for instance in (first, other):
            self.assertEqual(len([line for line in instance.other
                                  if line.get("event") == "deep-link://new-url"]), 1)


if __name__ == "__main__":
    unittest.main()
