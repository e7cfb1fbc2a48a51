"""An instance of korvel_app is named by what it serves: the account, the display and the stores
it keeps (its configuration and data folders as the stores resolve them). A start is handed over
only to an instance of the same three: two back ends of one account and session with other
HOME and XDG folders run side by side, each answering its own commands and its own later starts.
The start's line names its display and stores, and the instance checks both itself: a line a
test writes to its socket naming another display or other stores is refused in words and never
acted on. The earlier releases' one name ("korvel-app.sock") is handed only the starts of its
display: a start with no display is not taken there by an instance of a display; it, and the names
the release before this one listened on, are handed to an earlier release's instance only when it
was started on the start's display with its stores."""

import json
import os
import socket
import subprocess
import sys
import unittest

from headless_harness import APP, WAIT, App, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

import earlier_release_test as earlier  # noqa: E402

LINK = "korvel://team/join?code="
NO_DISPLAY = {"DISPLAY", "WAYLAND_DISPLAY"}


def one_session(first, second):
    """`second` a home of the session of `first`: the same runtime folder and machine."""
    for name in ("XDG_RUNTIME_DIR", "KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER", "KORVEL_SYSTEM_ROOT"):
        second.env[name] = first.env[name]


def later_start(env, *args):
    done = subprocess.run([APP, "--headless", *args], env=env, input=b"", capture_output=True,
                          timeout=WAIT * 3)
    process_end.no_signal(done, "korvel_app (a later start)")
    return done.returncode, done.stderr.decode()


def deep_links(app):
    """The links an instance was handed so far, once it answered a call after them."""
    app.call("get_app_version")
    links = [l["payload"] for l in app.other if l.get("event") == "deep-link://new-url"]
    app.other.clear()
    return links


def raw_hand_over(path, line):
    """What an instance answers a line written to its socket as it is: the answer's byte and the
    words after it."""
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(WAIT)
    try:
        client.connect(path)
        client.sendall((json.dumps(line) + "\n").encode())
        answer = b""
        while True:
            piece = client.recv(4096)
            if not piece:
                break
            answer += piece
        return answer.decode()
    finally:
        client.close()


class InstancesOfOtherStores(unittest.TestCase):
    """Two homes of one session, each with its back end, with no display and on one."""

    def setUp(self):
        self.a = Home()
        self.addCleanup(self.a.cleanup)
        self.b = Home()
        self.addCleanup(self.b.cleanup)
        one_session(self.a, self.b)
        self.run_folder = self.a.env["XDG_RUNTIME_DIR"]

    def test_back_ends_of_other_stores_run_side_by_side_and_take_their_own_starts(self):
        for display in (None, ":91"):
            with self.subTest(display=display):
                extra = {"DISPLAY": display} if display else {}
                first = App(self.a, extra)
                try:
                    second = App(self.b, extra)
                    try:
                        for app in (first, second):
                            self.assertTrue(app.ready.get("ready"), app.ready)
                        self.assertEqual(first.call("get_app_version")["ok"], "1.15.71")
                        self.assertEqual(second.call("get_app_version")["ok"], "1.15.71")
                        for home, app, other in ((self.a, first, second),
                                                 (self.b, second, first)):
                            status, words = later_start(dict(home.env, **extra), LINK + home.root)
                            socket_file = os.path.join(self.run_folder, home.channel(display))
                            place = ("on display " + display) if display else "with no display"
                            self.assertEqual((status, words), (
                                0, "korvel_app: this start was handed over to the instance "
                                   "already running %s (%s)\n" % (place, socket_file)))
                            self.assertEqual(deep_links(app), [[LINK + home.root]])
                            self.assertEqual(deep_links(other), [])
                    finally:
                        second.close()
                finally:
                    first.close()

    def test_the_instance_refuses_a_line_of_another_display_or_other_stores(self):
        for display in (None, ":91"):
            with self.subTest(display=display):
                app = App(self.a, {"DISPLAY": display} if display else {})
                try:
                    own = os.path.join(self.run_folder, self.a.channel(display))
                    stores = self.a.stores()
                    place = ("on display " + display) if display else "with no display"
                    line = {"args": [APP, LINK + "own"], "cwd": "/", "display": display,
                            "stores": stores}
                    refused = "rit is not this instance's start: this instance runs %s, " % place
                    cases = [
                        ("another display", dict(line, display=":92"),
                         refused + "and the start on display :92\n"),
                        ("no display" if display else "a display",
                         dict(line, display=None if display else ":92"),
                         refused + "and the start %s\n"
                         % ("with no display" if display else "on display :92")),
                        ("other stores", dict(line, stores=self.b.stores()),
                         "rit is not this instance's start: this instance keeps its stores in "
                         "%s and %s, and the start in %s and %s\n"
                         % (self.a.store, self.a.log_folder, self.b.store, self.b.log_folder)),
                        ("another data folder", dict(line, stores=dict(stores, data="/elsewhere")),
                         "rit is not this instance's start: this instance keeps its stores in "
                         "%s and %s, and the start in %s and /elsewhere\n"
                         % (self.a.store, self.a.log_folder, self.a.store)),
                        ("another profiles file",
                         dict(line, stores=dict(stores, profiles="/elsewhere/p.json")),
                         "rit is not this instance's start: this instance keeps its store files "
                         "%s and %s, and the start /elsewhere/p.json and %s\n"
                         % (stores["profiles"], stores["project_ui_state"],
                            stores["project_ui_state"])),
                        ("another project UI state file",
                         dict(line, stores=dict(stores, project_ui_state="/elsewhere/u.json")),
                         "rit is not this instance's start: this instance keeps its store files "
                         "%s and %s, and the start %s and /elsewhere/u.json\n"
                         % (stores["profiles"], stores["project_ui_state"], stores["profiles"])),
                        ("stores naming no files",
                         dict(line, stores={"config": self.a.store, "data": self.a.log_folder}),
                         "rit is not this instance's start: the start names its stores in no "
                         "known form\n"),
                        ("no stores", {k: v for k, v in line.items() if k != "stores"},
                         "rit is not this instance's start: the start names no display or no "
                         "stores\n"),
                    ]
                    for name, sent, words in cases:
                        with self.subTest(name):
                            self.assertEqual(raw_hand_over(own, sent), words)
                    self.assertEqual(deep_links(app), [])
                    # Its own display and stores: taken and acted on.
                    self.assertEqual(raw_hand_over(own, line), "1")
                    self.assertEqual(deep_links(app), [[LINK + "own"]])
                finally:
                    app.close()


class InstancesOfOtherStoreFiles(unittest.TestCase):
    """One home whose variables move a store's file: a start whose variable names another file
    is an instance of its own; one naming the same file is handed over."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.run_folder = self.home.env["XDG_RUNTIME_DIR"]

    def test_a_store_file_moved_elsewhere_gives_an_instance_of_its_own(self):
        beside = os.path.join(self.home.store, "other.json")
        elsewhere = os.path.join(self.home.root, "elsewhere", "state.json")
        cases = [("KORVEL_PROFILES_PATH", "profiles", beside),
                 ("KORVEL_PROJECT_UI_STATE_PATH", "project_ui_state", elsewhere)]
        first = App(self.home)
        try:
            self.assertTrue(first.ready.get("ready"), first.ready)
            for variable, store, path in cases:
                with self.subTest(variable):
                    moved = dict(self.home.env, **{variable: path})
                    second = App(self.home, {variable: path})
                    try:
                        self.assertTrue(second.ready.get("ready"), second.ready)
                        # The same value: handed over to the instance of that file alone.
                        status, words = later_start(moved, LINK + variable)
                        socket_file = os.path.join(self.run_folder,
                                                   self.home.channel(**{store: path}))
                        self.assertEqual((status, words), (
                            0, "korvel_app: this start was handed over to the instance "
                               "already running with no display (%s)\n" % socket_file))
                        self.assertEqual(deep_links(second), [[LINK + variable]])
                        self.assertEqual(deep_links(first), [])
                        # The instance of the default files takes the start naming them.
                        status, _ = later_start(self.home.env, LINK + "default")
                        self.assertEqual(status, 0)
                        self.assertEqual(deep_links(first), [[LINK + "default"]])
                        self.assertEqual(deep_links(second), [])
                    finally:
                        second.close()
        finally:
            first.close()


class TheEarlierReleasesName(unittest.TestCase):
    """korvel-app.sock in the runtime folder named, where earlier releases listened for every
    display."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.run_folder = self.home.env["XDG_RUNTIME_DIR"]
        self.earlier = os.path.join(self.run_folder, earlier.EARLIER_NAME)

    def test_an_instance_of_a_display_there_takes_no_start_of_no_display(self):
        window = App(self.home, {"DISPLAY": ":91"})
        try:
            self.assertIn(earlier.EARLIER_NAME, os.listdir(self.run_folder))
            # Its own line at the earlier releases' name, naming no display: not taken there.
            line = {"args": [APP, LINK], "cwd": "/", "display": None,
                    "stores": self.home.stores()}
            self.assertEqual(raw_hand_over(self.earlier, line), "d")
            # An earlier release's start there, which names neither: taken from a process of
            # the instance's stores, and from one of other stores told to be its own.
            other = Home()
            self.addCleanup(other.cleanup)
            self.assertEqual(earlier.earlier_start(self.earlier, [APP, LINK + "other"],
                                                   other.env), b"d")
            self.assertEqual(deep_links(window), [])
            self.assertEqual(earlier.earlier_start(self.earlier, [APP, LINK + "own"],
                                                   self.home.env), b"1")
            self.assertEqual(deep_links(window), [[LINK + "own"]])
            # A start with no display is an instance of its own, which takes the next one.
            alone = App(self.home)
            try:
                self.assertTrue(alone.ready.get("ready"), alone.ready)
                self.assertEqual(later_start(self.home.env, LINK + "alone"), (
                    0, "korvel_app: this start was handed over to the instance already running "
                       "with no display (%s)\n"
                    % os.path.join(self.run_folder, self.home.channel())))
                self.assertEqual(deep_links(alone), [[LINK + "alone"]])
            finally:
                alone.close()
            self.assertEqual(deep_links(window), [])
        finally:
            window.close()

    def test_an_earlier_releases_instance_is_handed_the_starts_of_its_display_and_stores(self):
        other = Home()
        self.addCleanup(other.cleanup)
        other_place = os.path.join(self.home.env["KORVEL_SYSTEM_ROOT"], "tmp",
                                   "korvel-app-%d" % os.getuid())
        os.makedirs(other_place, 0o700, exist_ok=True)
        # The earlier releases' one name, and the names the release before this one listened on
        # (its display's, "korvel-app.sock" with none), in the runtime folder and the other place.
        places = [
            (self.earlier, None),
            (os.path.join(self.run_folder, "korvel-app.:91.sock"), ":91"),
            (os.path.join(other_place, "korvel-app.sock"), None),
        ]
        for path, display in places:
            for stores, handed in (("the start's", True), ("others", False)):
                with self.subTest(name=path, stores=stores):
                    env = {k: v for k, v in (self.home if handed else other).env.items()
                           if k not in NO_DISPLAY}
                    extra = {"DISPLAY": display} if display else {}
                    stand_in = earlier.EarlierInstance(path, display, env)
                    try:
                        if handed:
                            self.assertEqual(later_start(dict(self.home.env, **extra), LINK), (
                                0, "korvel_app: this start was handed over to the instance "
                                   "already running at the earlier releases' name (%s)\n" % path))
                            got = stand_in.handed()
                            self.assertEqual(got["args"][1:], ["--headless", LINK])
                            self.assertEqual(got["display"], display)
                        else:
                            # An instance of its own beside it, for its own stores.
                            app = App(self.home, extra)
                            try:
                                self.assertTrue(app.ready.get("ready"), app.ready)
                            finally:
                                app.close()
                            self.assertIsNone(stand_in.handed(0.5))
                    finally:
                        stand_in.close()

    def test_a_start_with_no_display_runs_its_own_beside_an_earlier_instance_of_a_display(self):
        other_place = os.path.join(self.home.env["KORVEL_SYSTEM_ROOT"], "tmp",
                                   "korvel-app-%d" % os.getuid())
        os.makedirs(other_place, 0o700, exist_ok=True)
        env = {k: v for k, v in self.home.env.items() if k not in NO_DISPLAY}
        # The names a start with no display tries, each held by an instance of the start's
        # stores that was started on a display, X or Wayland.
        for path in (self.earlier, os.path.join(other_place, "korvel-app.sock")):
            for display, wayland in ((":91", None), (None, "wayland-91")):
                with self.subTest(name=path, display=display or wayland):
                    stand_in = earlier.EarlierInstance(path, display, env, wayland=wayland)
                    try:
                        app = App(self.home)
                        try:
                            self.assertTrue(app.ready.get("ready"), app.ready)
                            self.assertEqual(app.call("get_app_version")["ok"], "1.15.71")
                        finally:
                            app.close()
                        self.assertIsNone(stand_in.handed(0.5))
                    finally:
                        stand_in.close()


if __name__ == "__main__":
    unittest.main()
