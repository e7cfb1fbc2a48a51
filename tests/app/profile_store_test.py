"""The saved profiles of korvel_app --headless as a store on disk: a file that cannot be read is
kept aside instead of being written over, two programs saving into one folder both keep their
profiles, a burst of one program's saves keeps every one, and a folder that another user can write
to is never given a token."""

import json
import os
import stat
import subprocess
import unittest

from headless_harness import App, Home


def profile(name, **more):
    p = {"name": name, "token": "t-" + name, "is_default": False,
         "nodes": [{"address": "127.0.0.1:9178"}]}
    p.update(more)
    return p


SAVED = json.dumps([profile("kept")])


def place_cut(path):
    with open(path, "w") as f:
        f.write(SAVED[:-7])


def place_bom(path):
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + SAVED.encode())


def place_object(path):
    with open(path, "w") as f:
        f.write(json.dumps(profile("kept")))


def place_huge(path):
    with open(path, "w") as f:
        f.write(SAVED[:-1])
        f.truncate(100 << 20)


def place_fifo(path):
    os.mkfifo(path, 0o600)


def place_zero_device(path):
    os.symlink("/dev/zero", path)


class ProfileStore(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        self.home.cleanup()

    def start(self, home=None, env=None):
        app = App(home or self.home, env)
        self.apps.append(app)
        return app

    def test_an_unreadable_file_is_kept_aside_before_a_save(self):
        for place in (place_cut, place_bom, place_object, place_huge, place_fifo,
                      place_zero_device):
            with self.subTest(place.__name__):
                home = Home()
                try:
                    os.makedirs(home.store)
                    path = os.path.join(home.store, "profiles.json")
                    place(path)
                    before = os.lstat(path)
                    app = App(home)
                    try:
                        self.assertEqual(app.call("get_profiles"), {"id": 1, "ok": []})
                        self.assertEqual(app.call("save_profile", {"profile": profile("new")}),
                                         {"id": 2, "ok": None})
                        got = app.call("get_profiles")["ok"]
                        self.assertEqual([p["name"] for p in got], ["new"])
                    finally:
                        app.close()
                    aside = [n for n in os.listdir(home.store)
                             if n.startswith("profiles.json.unreadable-")]
                    self.assertEqual(len(aside), 1, os.listdir(home.store))
                    kept = os.lstat(os.path.join(home.store, aside[0]))
                    self.assertEqual((kept.st_ino, kept.st_mode), (before.st_ino, before.st_mode))
                    with open(path) as f:
                        self.assertEqual([p["name"] for p in json.load(f)], ["new"])
                finally:
                    home.cleanup()

    def test_two_programs_on_one_folder_keep_every_profile(self):
        # Two instances need two runtime folders: with one the second start hands over.
        other = dict(self.home.env)
        other["XDG_RUNTIME_DIR"] = os.path.join(self.home.root, "run-2")
        os.makedirs(other["XDG_RUNTIME_DIR"], mode=0o700)
        first = self.start()
        second = self.start(env={"XDG_RUNTIME_DIR": other["XDG_RUNTIME_DIR"]})
        calls = []
        for i in range(50):
            for app, prefix in ((first, "a"), (second, "b")):
                calls.append((app, app.start("save_profile",
                                             {"profile": profile("%s%02d" % (prefix, i))})))
        for app, call_id in calls:
            self.assertEqual(app.finish(call_id, timeout=60).get("ok", "missing"), None)
        with open(os.path.join(self.home.store, "profiles.json")) as f:
            names = sorted(p["name"] for p in json.load(f))
        self.assertEqual(names, sorted(["a%02d" % i for i in range(50)] +
                                       ["b%02d" % i for i in range(50)]))
        # Each program's next change starts from what the file holds, the other's profiles too.
        self.assertIsNone(first.call("delete_profile", {"name": "b00"})["ok"])
        self.assertEqual(len(first.call("get_profiles")["ok"]), 99)

    def test_a_burst_of_saves_with_nobody_else_at_the_folder_keeps_every_profile(self):
        app = self.start()
        names = ["burst%04d" % i for i in range(1000)]
        calls = [app.start("save_profile", {"profile": profile(n)}) for n in names]
        failed = []
        for call_id in calls:
            answer = app.finish(call_id, timeout=120)
            if answer.get("ok", "missing") is not None:
                failed.append(answer)
        self.assertEqual(failed, [], "%d of %d saves failed" % (len(failed), len(calls)))
        with open(os.path.join(self.home.store, "profiles.json")) as f:
            self.assertEqual(sorted(p["name"] for p in json.load(f)), names)

    @unittest.skipUnless(os.geteuid() == 0, "making a folder another user's needs root")
    def test_a_folder_another_user_can_write_to_gets_no_token(self):
        shared = os.path.join(self.home.root, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        env = {"XDG_CONFIG_HOME": shared}
        store = os.path.join(shared, "dev.tessim.korvel")
        planted = os.path.join(store, "profiles.json")
        for plant in (False, True):
            with self.subTest(planted=plant):
                os.makedirs(store, exist_ok=True)
                os.chmod(store, 0o777)
                os.chown(store, 4242, 4242)
                if plant:
                    with open(planted, "w") as f:
                        f.write(json.dumps([profile("theirs", token="planted")]))
                    os.chown(planted, 4242, 4242)
                app = self.start(env=env)
                self.assertEqual(app.call("get_profiles")["ok"], [])
                err = app.call("save_profile", {"profile": profile("mine")})["err"]
                self.assertTrue(err.startswith("failed to save profiles to %s: " % planted), err)
                self.assertIn("belongs to another user", err)
                app.close()
                self.apps.remove(app)
                if plant:
                    with open(planted) as f:
                        self.assertNotIn("t-mine", f.read())
                    self.assertEqual(sorted(os.listdir(store)), ["profiles.json"])
                else:
                    self.assertEqual(os.listdir(store), [])


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def socket_path(self):
        return os.path.join(self.home.env["XDG_RUNTIME_DIR"], "korvel-app.sock")

    def test_a_running_instance_that_does_not_answer_keeps_its_socket(self):
        import socket
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.socket_path())
        listener.listen(8)
        try:
            before = os.stat(self.socket_path()).st_ino
            ran = subprocess.run([os.environ.get("KORVEL_APP", "korvel_app"), "--headless"],
                                 env=self.home.env, input=b"", capture_output=True, timeout=60)
            self.assertEqual(ran.returncode, 1, ran.stdout)
            self.assertEqual(ran.stdout, b"")
            self.assertIn(b"another instance is running", ran.stderr)
            self.assertEqual(os.stat(self.socket_path()).st_ino, before)
            # The running one is still reachable where it was.
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            probe.connect(self.socket_path())
            probe.close()
        finally:
            listener.close()

    def test_a_socket_left_by_an_instance_that_is_gone_is_taken_over(self):
        import socket
        left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        left.bind(self.socket_path())
        left.close()
        self.assertTrue(stat.S_ISSOCK(os.stat(self.socket_path()).st_mode))
        app = App(self.home)
        try:
            self.assertEqual(app.ready["ready"], True)
            self.assertEqual(app.call("get_profiles")["ok"], [])
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            probe.connect(self.socket_path())
            probe.close()
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
