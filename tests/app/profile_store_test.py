"""The saved profiles of korvel_app --headless as a store on disk: a file that cannot be read is
kept aside instead of being written over, two programs saving into one folder both keep their
profiles, a burst of one program's saves keeps every one, and a folder that another user can write
to is never given a token."""

import json
import os
import select
import stat
import subprocess
import sys
import time
import unittest

from headless_harness import App, Home
import root_needs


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

    def test_a_folder_others_may_write_is_refused_in_words_and_left_as_it_was(self):
        # (the folder others may write, whether the store folder is there): the configuration
        # folder above a store folder there or still to be made, or the store folder itself.
        cases = [("config", False), ("config", True), ("store", True)]
        for lax, made in cases:
            with self.subTest(lax=lax, store_there=made):
                home = Home()
                try:
                    config = home.env["XDG_CONFIG_HOME"]
                    store = os.path.join(config, "dev.tessim.korvel")
                    os.makedirs(store if made else config)
                    os.chmod(config if lax == "config" else store, 0o777)
                    before = sorted(os.listdir(config))
                    app = App(home)
                    try:
                        path = os.path.join(store, "profiles.json")
                        refused = app.call("get_profiles")
                        self.assertNotIn("ok", refused)
                        self.assertTrue(refused["err"].startswith(
                            "the saved profiles %s were not read: " % path), refused)
                        self.assertIn(config if lax == "config" else store, refused["err"])
                        saved = app.call("save_profile", {"profile": profile("mine")})
                        self.assertTrue(saved["err"].startswith(
                            "failed to save profiles to %s: " % path), saved)
                        # A torn-out window, whose place is saved beside the profiles before
                        # it opens: refused in the store's words, as the profiles are.
                        request = {"kind": "node", "resourceId": "n1", "title": "Node",
                                   "nodeId": "N"}
                        opened = app.call("open_detached_window", {"request": request})
                        self.assertNotIn("ok", opened)
                        self.assertIn(config if lax == "config" else store, opened["err"])
                    finally:
                        app.close()
                    # Nothing made in a refused folder: no store folder, no lock, no file.
                    if lax == "config":
                        self.assertEqual(sorted(os.listdir(config)), before)
                    if made:
                        self.assertEqual(os.listdir(store), [])
                finally:
                    home.cleanup()

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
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
                # Not an empty list: the page hears why the file was not read.
                refused = app.call("get_profiles")["err"]
                self.assertTrue(refused.startswith("the saved profiles %s were not read: " %
                                                   planted), refused)
                self.assertIn("belongs to another user", refused)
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


NOBODY = 65534

# A listener on the hand-over socket: binds it, takes on the account it is given (the kernel
# records the account that listens), and for each connection prints a line, answers "1" as a
# running instance does, prints every piece it was sent and a line when the other end closed,
# until it is ended.
STAND_IN_LISTENER = """
import os, socket, sys
path, uid = sys.argv[1], int(sys.argv[2])
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
os.setgroups([]); os.setgid(uid); os.setuid(uid)
listener.listen(8)
print("listening", flush=True)
for _ in range(10):
    conn, _ = listener.accept()
    print("connection", flush=True)
    conn.settimeout(5)
    try:
        conn.sendall(b"1")
        while True:
            piece = conn.recv(65536)
            if not piece:
                break
            print("sent", repr(piece), flush=True)
    except OSError:
        pass
    print("closed", flush=True)
    conn.close()
"""


def read_until(proc, marker, timeout=20):
    """What `proc` printed until it printed `marker` (as it is at the deadline when it did not)."""
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(marker) and time.monotonic() < deadline:
        if select.select([proc.stdout], [], [], 0.5)[0]:
            piece = os.read(proc.stdout.fileno(), 4096)
            if not piece:
                break
            got += piece
    return got


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def socket_path(self):
        return os.path.join(self.home.env["XDG_RUNTIME_DIR"], self.home.channel())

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

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_a_start_is_handed_only_to_an_instance_of_its_own_account(self):
        run = self.home.env["XDG_RUNTIME_DIR"]
        own = os.getuid()
        link = run + "-link"
        os.symlink(run, link)
        cases = [
            # folder mode, its owner, the listener's account, the folder named in the start,
            # what the refusal says
            (0o1777, own, NOBODY, run,
             "the program listening there runs as another account, uid 65534 (nobody)"),
            (0o700, own, NOBODY, run,
             "the program listening there runs as another account, uid 65534 (nobody)"),
            (0o777, own, own, run,
             "another account may enter the runtime folder %s (mode 0777; it must be 0700)" % run),
            (0o700, NOBODY, own, run,
             "the runtime folder %s belongs to another account, uid 65534 (nobody)" % run),
            (0o700, own, own, link, "the runtime folder %s is a link, not a folder" % link),
        ]
        for mode, owner, listener_uid, named, words in cases:
            with self.subTest(mode=oct(mode), owner=owner, listener=listener_uid, folder=named):
                os.chown(run, own, own)
                os.chmod(run, 0o700)
                listener = subprocess.Popen(
                    [sys.executable, "-c", STAND_IN_LISTENER, self.socket_path(),
                     str(listener_uid)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertEqual(read_until(listener, b"listening\n"), b"listening\n")
                    os.chmod(run, mode)
                    os.chown(run, owner, owner)
                    env = dict(self.home.env, XDG_RUNTIME_DIR=named,
                               KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER=named)
                    ran = subprocess.run(
                        [os.environ.get("KORVEL_APP", "korvel_app"), "--headless",
                         "korvel://pair?code=SECRET-PAIRING-CODE"],
                        env=env, input=b"", capture_output=True, timeout=60)
                    self.assertEqual(ran.returncode, 1, ran.stderr)
                    self.assertEqual(ran.stdout, b"")
                    self.assertEqual(
                        ran.stderr.decode(),
                        "korvel_app: not handing this start over to %s/%s: %s; "
                        "nothing was sent to it, and no second instance is started\n"
                        % (named, self.home.channel(), words))
                    # The start connected (a connection waits for its accept), and closed it
                    # having sent nothing.
                    self.assertEqual(read_until(listener, b"closed\n"), b"connection\nclosed\n")
                finally:
                    listener.kill()
                    got, errors = listener.communicate(timeout=20)
                    os.chown(run, own, own)
                    os.chmod(run, 0o700)
                    if os.path.exists(self.socket_path()):
                        os.unlink(self.socket_path())
                self.assertEqual(listener.returncode, -9, errors)
                self.assertEqual(got, b"")

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_a_start_where_nobody_listens_makes_no_channel_in_a_folder_the_hand_over_refuses(self):
        run = self.home.env["XDG_RUNTIME_DIR"]
        own = os.getuid()
        link = run + "-link"
        os.symlink(run, link)
        cases = [
            # folder mode, its owner, the folder named in the start, what the refusal says
            (0o755, own, run,
             "another account may enter the runtime folder %s (mode 0755; it must be 0700)" % run),
            (0o700, NOBODY, run,
             "the runtime folder %s belongs to another account, uid 65534 (nobody)" % run),
            (0o700, own, link, "the runtime folder %s is a link, not a folder" % link),
        ]
        for mode, owner, named, words in cases:
            with self.subTest(mode=oct(mode), owner=owner, folder=named):
                os.chmod(run, mode)
                os.chown(run, owner, owner)
                env = dict(self.home.env, XDG_RUNTIME_DIR=named,
                           KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER=named)
                try:
                    ran = subprocess.run([os.environ.get("KORVEL_APP", "korvel_app"), "--headless"],
                                         env=env, input=b"", capture_output=True, timeout=60)
                    self.assertEqual(ran.returncode, 1, ran.stderr)
                    self.assertEqual(ran.stdout, b"")
                    self.assertEqual(
                        ran.stderr.decode(),
                        "korvel_app: not handing this start over to %s/%s: %s; "
                        "nothing was sent to it, and no second instance is started\n"
                        % (named, self.home.channel(), words))
                    self.assertEqual(os.listdir(run), [])
                finally:
                    os.chown(run, own, own)
                    os.chmod(run, 0o700)

    def test_a_start_whose_channel_cannot_be_made_says_so_and_runs(self):
        # A folder of its own whose socket path is past the 107 bytes a socket's path holds.
        run = os.path.join(self.home.env["XDG_RUNTIME_DIR"], "r" * 100)
        os.mkdir(run, 0o700)
        env = dict(self.home.env, XDG_RUNTIME_DIR=run, KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER=run)
        ran = subprocess.run([os.environ.get("KORVEL_APP", "korvel_app"), "--headless"], env=env,
                             input=b"", capture_output=True, timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertIn(b'"ready":true', ran.stdout)
        self.assertEqual(
            ran.stderr.decode(),
            "korvel_app: this start runs without a single instance with no display: its channel "
            "%s/%s could not be made; a later start there opens another instance\n"
            % (run, self.home.channel()))
        self.assertEqual(os.listdir(run), [])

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
