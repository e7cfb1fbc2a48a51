"""What a machine upgraded from an earlier release holds, met by this one (korvel_app --headless
and korvel):

- the single instance: earlier releases listened on one name for every display
  ("korvel-app.sock" in the runtime folder). A start of this release reaches an earlier release's
  instance there; an instance of this release also answers there for its own display, so that an
  earlier release started beside it hands over to it; a start on another display runs an
  instance of its own; a socket an earlier release left when it was killed is taken over;
- the stores an earlier release wrote (a fixture of its files in earlier_release_stores/, in the
  formats its writers wrote), read by this release with their meaning kept and saved beside what
  they held;
- the stores where the user keeps settings as links (a dotfiles manager): through a link at the
  store's folder, at a folder above it or at the file, every store of both programs is read and
  saved through the link, which stays a link; through a link another account could have put
  there, neither program reads or writes."""

import json
import os
import select
import shutil
import socket
import subprocess
import sys
import unittest

from headless_harness import APP, WAIT, App, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
from other_account import OTHER_UID  # noqa: E402

import store_faults_test as faults  # noqa: E402

LINK = "korvel://team/join"
EARLIER_NAME = "korvel-app.sock"
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "earlier_release_stores")

# An earlier release's instance as it listens at the one name: a line of JSON with the start's
# arguments and working folder, answered "1" once taken. It prints each line's arguments, and ends
# with status 0 at the end of its input.
EARLIER_INSTANCE = r"""
import json, os, select, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(8)
print("listening", flush=True)
while True:
    ready, _, _ = select.select([listener, sys.stdin], [], [], 30)
    if sys.stdin in ready and not sys.stdin.readline():
        break
    if listener not in ready:
        continue
    conn, _ = listener.accept()
    conn.settimeout(5)
    line = b""
    while not line.endswith(b"\n"):
        piece = conn.recv(4096)
        if not piece:
            break
        line += piece
    if line.endswith(b"\n"):
        print(json.dumps(json.loads(line)), flush=True)
        conn.sendall(b"1")
    conn.close()
listener.close()
os.unlink(sys.argv[1])
"""


# An earlier release's start, which checks nothing before it sends: the line on its input written
# to the socket `argv[1]`, and what came back up to the answer's line end (or its close) on its
# output; nothing when nothing listens.
EARLIER_START = r"""
import socket, sys
line = sys.stdin.buffer.read()
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.settimeout(float(sys.argv[2]))
try:
    client.connect(sys.argv[1])
except (ConnectionRefusedError, FileNotFoundError):
    sys.exit(0)
try:
    client.sendall(line)
except (BrokenPipeError, ConnectionResetError):
    pass  # the instance answered and closed while this was sending
answer = b""
while not answer.endswith(b"\n"):
    try:
        piece = client.recv(4096)
    except ConnectionResetError:
        break  # its close, for the bytes it left unread, after what it answered
    if not piece:
        break
    answer += piece
sys.stdout.buffer.write(answer)
"""


def earlier_line_start(path, line, env):
    """An earlier release's start of the environment `env` (its HOME and XDG folders, by which
    the instance tells its stores) sending the bytes `line` at `path`: what it was answered."""
    done = subprocess.run([sys.executable, "-c", EARLIER_START, path, str(WAIT)], input=line,
                          capture_output=True, env=env, timeout=WAIT * 2)
    process_end.no_signal(done, "an earlier release's start")
    if done.returncode != 0:
        raise AssertionError("the earlier release's start ended with %d: %r"
                             % (done.returncode, done.stderr))
    return done.stdout


def earlier_start(path, args, env):
    """What an earlier release's start sends at the one name (no display named, no stores): the
    answer's byte, or b"" when nothing listens."""
    line = (json.dumps({"args": args, "cwd": "/"}) + "\n").encode()
    return earlier_line_start(path, line, env)[:1]


class EarlierInstance:
    """The stand-in of an earlier release's running instance, on the one name, its process
    started on `display` (None: on none; or a Wayland display's name as `wayland`) with the
    environment `env` (its HOME and XDG folders, which name its stores): a start of this release
    reads both from its environment."""

    def __init__(self, path, display, env, wayland=None):
        env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        if display:
            env["DISPLAY"] = display
        if wayland:
            env["WAYLAND_DISPLAY"] = wayland
        self.proc = subprocess.Popen([sys.executable, "-c", EARLIER_INSTANCE, path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        assert self.proc.stdout.readline() == b"listening\n"

    def handed(self, wait=WAIT):
        """The next hand-over it took, within `wait`."""
        if not select.select([self.proc.stdout], [], [], wait)[0]:
            return None
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        process_end.expect_end(self.proc, "the earlier release's stand-in")
        self.proc.stdout.close()
        self.proc.stderr.close()


class SingleInstanceAcrossReleases(unittest.TestCase):
    """(what listens: an earlier release at the one name / an instance of this release at its
    display's name / nothing / what a killed earlier release left) × (a start of this release on
    a display / an earlier release's start), each hand-over arriving in the right instance."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.run_folder = self.home.env["XDG_RUNTIME_DIR"]
        self.earlier = os.path.join(self.run_folder, EARLIER_NAME)

    def this_start(self, display):
        done = subprocess.run([APP, "--headless", LINK], env=dict(self.home.env, DISPLAY=display),
                              input=b"", capture_output=True, timeout=WAIT * 3)
        process_end.no_signal(done, "korvel_app (a later start on %s)" % display)
        return done.returncode, done.stderr.decode()

    def own(self, display):
        return os.path.join(self.run_folder, self.home.channel(display))

    def sockets(self):
        return sorted(n for n in os.listdir(self.run_folder) if n.endswith(".sock"))

    def deep_links(self, app):
        """The links the instance was handed, once one came."""
        app.wait_other(lambda line: line.get("event") == "deep-link://new-url")
        return [line["payload"] for line in app.other if line.get("event") == "deep-link://new-url"]

    def test_a_start_of_this_release_hands_over_to_an_earlier_releases_instance(self):
        earlier = EarlierInstance(self.earlier, ":91", self.home.env)
        try:
            self.assertEqual(self.this_start(":91"), (
                0, "korvel_app: this start was handed over to the instance already running at "
                   "the earlier releases' name (%s)\n" % self.earlier))
            handed = earlier.handed()
            self.assertIsNotNone(handed, "the earlier release was handed nothing")
            self.assertEqual(handed["args"][1:], ["--headless", LINK])
            # It names its display, which the earlier release reads past.
            self.assertEqual(handed["display"], ":91")
            # No second instance beside it.
            self.assertEqual(self.sockets(), [EARLIER_NAME])
        finally:
            earlier.close()

    def test_an_instance_of_this_release_takes_the_starts_of_its_display_of_either_release(self):
        first = App(self.home, {"DISPLAY": ":91"})
        try:
            self.assertEqual(self.sockets(), sorted([EARLIER_NAME, self.home.channel(":91")]))
            for start in ("an earlier release's start", "a start of this release"):
                with self.subTest(start=start):
                    if start == "a start of this release":
                        self.assertEqual(self.this_start(":91"), (
                            0, "korvel_app: this start was handed over to the instance already "
                               "running on display :91 (%s)\n" % self.own(":91")))
                    else:
                        self.assertEqual(earlier_start(self.earlier, [APP, LINK], self.home.env), b"1")
                    self.assertEqual(self.deep_links(first)[-1], [LINK])
                    first.other.clear()
        finally:
            first.close()
        # Its end takes both names with it.
        self.assertEqual(self.sockets(), [])

    def test_a_start_on_another_display_runs_its_own_instance_and_leaves_the_one_name(self):
        first = App(self.home, {"DISPLAY": ":91"})
        try:
            other = App(self.home, {"DISPLAY": ":92"})
            try:
                self.assertEqual(self.sockets(), sorted(
                    [EARLIER_NAME, self.home.channel(":91"), self.home.channel(":92")]))
                # The one name stays the first instance's: an earlier release's start goes there,
                # a start of this release on :92 to its own display's.
                self.assertEqual(earlier_start(self.earlier, [APP, LINK], self.home.env), b"1")
                self.assertEqual(self.deep_links(first), [[LINK]])
                self.assertEqual(self.this_start(":92")[0], 0)
                self.assertEqual(self.deep_links(other), [[LINK]])
                self.assertEqual(len([l for l in first.other
                                      if l.get("event") == "deep-link://new-url"]), 1)
            finally:
                other.close()
        finally:
            first.close()

    def test_a_start_where_nothing_listens_answers_at_both_names(self):
        for left in ("nothing", "the socket of a killed earlier release"):
            with self.subTest(left=left):
                if left != "nothing":
                    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    stale.bind(self.earlier)
                    stale.close()  # bound, never listening: what a killed instance leaves
                app = App(self.home, {"DISPLAY": ":91"})
                try:
                    self.assertEqual(self.sockets(), sorted([EARLIER_NAME, self.home.channel(":91")]))
                    self.assertEqual(earlier_start(self.earlier, [APP, LINK], self.home.env), b"1")
                    self.assertEqual(self.deep_links(app), [[LINK]])
                finally:
                    app.close()
                self.assertEqual(self.sockets(), [])


PROJECT = "0f5b4a1e-0000-4000-8000-0000000000aa"
MONITORS = {"KORVEL_HEADLESS_MONITORS": "0,0,1920,1080,1"}


def fixture_text(*parts):
    with open(os.path.join(FIXTURE, *parts), encoding="utf-8") as f:
        return f.read()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class WhatAnEarlierReleaseLeft(unittest.TestCase):
    """The files an earlier release wrote (earlier_release_stores/: the formats of its writers,
    which this release's still write) and the socket its killed instance left, met by this
    release: each store is read with its meaning, and a save keeps what it held."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        for part, variable in (("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME")):
            shutil.copytree(os.path.join(FIXTURE, part), self.home.env[variable],
                            dirs_exist_ok=True)
            # As the earlier release made them (git keeps no modes): folders 0700, files 0600.
            for path, _, files in os.walk(self.home.env[variable]):
                os.chmod(path, 0o700)
                for name in files:
                    os.chmod(os.path.join(path, name), 0o600)
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(os.path.join(self.home.env["XDG_RUNTIME_DIR"], EARLIER_NAME))
        stale.close()

    def test_the_desktop_reads_every_store_and_keeps_it_through_a_save(self):
        app = App(self.home, dict(MONITORS, DISPLAY=":91"))
        try:
            self.assertEqual(sorted(n for n in os.listdir(self.home.env["XDG_RUNTIME_DIR"])
                                    if n.endswith(".sock")), sorted([EARLIER_NAME, self.home.channel(":91")]))
            earlier_profiles = json.loads(fixture_text("config", "dev.tessim.korvel",
                                                       "profiles.json"))
            listed = app.call("get_profiles")["ok"]
            self.assertEqual([p["name"] for p in listed], ["lab"])
            self.assertEqual(app.call("load_project_runners", {"projectId": PROJECT})["ok"], [
                {"id": "build", "label": "Build", "command": "make", "cwd": "/work",
                 "custom": True, "pinned": False}])
            self.assertEqual(app.call("load_project_command_usage", {"projectId": PROJECT})["ok"],
                             [{"command": "make test", "count": 4, "pinned": True}])
            self.assertEqual(app.call("restore_torn_out_windows")["ok"], 1)
            self.assertFalse(app.call("cloud_has_token")["ok"])
            # Then this release writes each of them.
            self.assertIn("ok", app.call("save_profile", {"profile": faults.desktop_profile("new")}))
            self.assertIn("ok", app.call("record_project_usage", {"projectId": PROJECT}))
            self.assertIn("ok", app.call("cloud_begin_oauth", {"client": "korvel"}))
            self.assertIn("ok", app.call("set_explorer_menu", {"enabled": True}))
        finally:
            app.close()
        store = self.home.store
        saved = {p["name"]: p for p in json.loads(read_text(os.path.join(store, "profiles.json")))}
        self.assertEqual(sorted(saved), ["lab", "new"])
        # Every field of the earlier release's profile kept as it was.
        self.assertEqual(saved["lab"], earlier_profiles[0])
        state = json.loads(read_text(os.path.join(store, "project-ui-state.json")))
        earlier_state = json.loads(fixture_text("config", "dev.tessim.korvel",
                                                "project-ui-state.json"))
        self.assertEqual(state["runners"], earlier_state["runners"])
        self.assertEqual(state["command_usage"], earlier_state["command_usage"])
        self.assertEqual(state["project_usage"][PROJECT]["count"], 10)
        account = json.loads(read_text(os.path.join(store, "cloud-account.json")))
        self.assertEqual(account["install_id"], "0f5b4a1e-0000-4000-8000-0000000000d4")
        self.assertEqual(account["pending_oauth"]["client"], "korvel")
        self.assertEqual(read_text(os.path.join(self.home.env["XDG_DATA_HOME"], "korvel",
                                                "cloud-account.key")),
                         fixture_text("data", "korvel", "cloud-account.key"))
        windows = json.loads(read_text(os.path.join(store, "torn-out-windows.json")))
        self.assertEqual([(w["context"]["label"], w["bounds"]) for w in windows],
                         [("detached-layout-41dc6dcd17354dad", {"x": 100.0, "y": 120.0, "width": 900.0,
                                                    "height": 650.0})])
        opt_out = os.path.join(self.home.env["XDG_CONFIG_HOME"], "korvel", "explorer-menu")
        self.assertEqual(read_text(opt_out), "Disabled=0\n")
        self.assertEqual(sorted(n for n in os.listdir(self.home.env["XDG_RUNTIME_DIR"])
                                if n.endswith(".sock")), [])

    def korvel(self, *args):
        done = subprocess.run([faults.KORVEL, *args], env=self.home.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        process_end.no_signal(done, "korvel " + " ".join(args))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode()

    def test_the_command_line_reads_its_stores_and_keeps_them_through_a_save(self):
        config = os.path.join(self.home.env["XDG_CONFIG_HOME"], "korvel")
        self.assertIn("lab", self.korvel("profile", "list"))
        self.korvel("profile", "add", "new", "--host", "127.0.0.1", "--token", "t-new")
        profiles = read_text(os.path.join(config, "profiles.toml"))
        # The earlier release's profile and default, line for line.
        earlier = fixture_text("config", "korvel", "profiles.toml")
        for line in earlier.splitlines():
            self.assertIn(line, profiles.splitlines())
        self.assertIn("[profiles.new]", profiles)
        self.korvel("identity", "forget", "127.0.0.1:9300")
        known = read_text(os.path.join(config, "known_nodes.toml"))
        self.assertEqual(known, fixture_text("config", "korvel", "known_nodes.toml").split(
            "\n\n")[0] + "\n")


def file_manager_opt_out_folder(home):
    return os.path.join(home.env["XDG_CONFIG_HOME"], "korvel")


def check_opted_out(text):
    assert text == "Disabled=1\n", text


# The desktop's file manager menu opt-out, in the command line's settings folder beside its
# stores; its change replaces it whole.
OPT_OUT = faults.Desktop("explorer-menu", file_manager_opt_out_folder, lambda size: "Disabled=0\n",
                         lambda app: app.call("set_explorer_menu", {"enabled": False}),
                         check_opted_out)
EVERY_STORE = faults.STORES + [OPT_OUT]


def relocate(path, into):
    """Moves what is at `path` to `into` (a dotfiles manager's folder, the user's own and 0700 on
    the whole way) and puts the user's relative link to it in its place."""
    os.makedirs(os.path.dirname(into), mode=0o700, exist_ok=True)
    os.rename(path, into)
    os.symlink(os.path.relpath(into, os.path.dirname(path)), path)


# Where the user's link is, for a store: its folder itself, the folder above it, the file.
LINK_SHAPES = {
    "the store's folder": lambda store, home: store.folder(home),
    "a folder above it": lambda store, home: os.path.dirname(store.folder(home)),
    "the file": lambda store, home: store.path(home),
}


# The versions' folder ("config-history") is the node's own, which it writes as the account it runs
# as: a link there is not followed, by the read nor by the save (the command reads the versions
# before it records one), whoever made it.
NODE_FOLDER_LINKS = {("{at}-{n}.toml", "the store's folder"), ("{at}-{n}.json", "the store's folder")}
NODE_FOLDER_LINK = "config-history is a symbolic link, which is not followed"
# The words of a refusal of what another account could have put on the way: its link, or a folder
# of its that holds the store's folder (the node's settings' folder, read first).
REFUSED = ("is a symbolic link in a folder another account may change, which is not followed",
           "belongs to another user (uid %d)" % OTHER_UID,
           "belongs to another account (uid %d)" % OTHER_UID)


def kept_as_it_was(store, text, before):
    kept = faults.KEPT.get(store.name)
    if kept:
        kept(text, before)


class StoresThroughLinks(unittest.TestCase):
    """Every store of both programs, read and saved through each shape of the user's own link,
    and through a link another account could have put there."""

    def test_every_store_is_read_and_saved_through_the_users_own_link(self):
        for store in EVERY_STORE:
            for shape, linked in LINK_SHAPES.items():
                with self.subTest(store=store.name, link=shape):
                    home = Home()
                    try:
                        _, path, before = faults.place_valid(store, home)
                        at = linked(store, home)
                        relocate(at, os.path.join(home.root, "dotfiles", "pkg",
                                                  os.path.relpath(at, home.root)))
                        real = os.path.realpath(path)
                        self.assertNotEqual(real, path)
                        answer = store.write(home)
                        if (store.name, shape) in NODE_FOLDER_LINKS:
                            self.assertIn(NODE_FOLDER_LINK, answer.get("err", ""), answer)
                            self.assertEqual(faults.snapshot(real), before)
                            continue
                        self.assertIn("ok", answer, answer)
                        with open(real, encoding="utf-8") as f:
                            text = f.read()
                        # Read through the link (what it held is kept) and saved there.
                        kept_as_it_was(store, text, before[2].decode())
                        if store.written:
                            store.check_written(text)
                        self.assertTrue(os.path.islink(at), "the user's link was replaced")
                    finally:
                        home.cleanup()

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give a file to another account")
    def test_no_store_is_read_or_saved_through_a_link_another_account_could_have_put(self):
        for store in EVERY_STORE:
            with self.subTest(store=store.name):
                home = Home()
                try:
                    _, path, before = faults.place_valid(store, home)
                    at = store.folder(home)
                    relocate(at, os.path.join(home.root, "mine", os.path.basename(at)))
                    # The link and the folder holding it are another account's.
                    os.lchown(at, OTHER_UID, OTHER_UID)
                    os.chown(os.path.dirname(at), OTHER_UID, OTHER_UID)
                    os.chmod(os.path.dirname(at), 0o755)
                    real = os.path.realpath(path)
                    answer = store.write(home)
                    self.assertEqual(faults.snapshot(real), before,
                                     "written through another account's link")
                    if store.name == "torn-out-windows.json":
                        self.assertIn(faults.UNREADABLE, home.log_with(faults.UNREADABLE))
                    else:
                        self.assertIn("err", answer, answer)
                        self.assertTrue(any(words in answer["err"] for words in REFUSED),
                                        answer["err"])
                finally:
                    home.cleanup()


if __name__ == "__main__":
    unittest.main()
