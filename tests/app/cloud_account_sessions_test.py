"""The cloud account file of one account changed by several desktop sessions at once (one HOME,
a runtime folder each), met by korvel_app --headless: every session's change is made in its turn
among all of them, so the file's sealing key, its install id and every session's write hold."""

import glob
import os
import threading
import unittest

from headless_harness import App, Home

SESSIONS = 8
ROUNDS = 3


class Sessions:
    """SESSIONS programs in one home, each with a runtime folder of its own; each one's end is
    checked at close."""

    def __init__(self, home):
        self.apps = []
        try:
            for i in range(SESSIONS):
                run = os.path.join(home.root, "run-%d" % i)
                os.makedirs(run, mode=0o700)
                self.apps.append(App(home, extra_env={"XDG_RUNTIME_DIR": run}))
        except BaseException:
            self.close()
            raise

    def at_once(self, command, args):
        answers = [None] * len(self.apps)

        def call(i):
            answers[i] = self.apps[i].call(command, args)

        threads = [threading.Thread(target=call, args=(i,)) for i in range(len(self.apps))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return answers

    def close(self):
        for app in self.apps:
            app.close()
        self.apps = []


class CloudAccountOfSeveralSessions(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.sessions = None

    def tearDown(self):
        if self.sessions:
            self.sessions.close()
        self.home.cleanup()

    def set_aside_files(self):
        return sorted(
            os.path.basename(p)
            for p in glob.glob(self.home.root + "/**/cloud-account*.unreadable-*", recursive=True))

    def test_a_first_use_from_every_session_at_once_makes_one_key_and_one_install_id(self):
        # Each round starts from a fresh home: no key, no file, so each session would make its own.
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                if round_:
                    if self.sessions:
                        self.sessions.close()
                        self.sessions = None
                    self.home.cleanup()
                    self.home = Home()
                self.sessions = Sessions(self.home)
                devices = self.sessions.at_once("get_device_info", {})
                self.assertEqual([a for a in devices if "ok" not in a], [])
                self.assertEqual(len({a["ok"]["fingerprint"] for a in devices}), 1, devices)

                begun = self.sessions.at_once("cloud_begin_oauth", {"client": "korvel"})
                self.assertEqual([a for a in begun if "ok" not in a], [])
                # Every session reads what the others sealed, with the one key they all used.
                has_token = self.sessions.at_once("cloud_has_token", {})
                self.assertEqual([a for a in has_token if a.get("ok") is not False], [])
                again = self.sessions.at_once("get_device_info", {})
                self.assertEqual({a["ok"]["fingerprint"] for a in again},
                                 {devices[0]["ok"]["fingerprint"]})
                self.assertEqual(self.set_aside_files(), [])


if __name__ == "__main__":
    unittest.main()
