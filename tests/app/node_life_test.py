"""The local node's life from every place that changes it: the desktop that runs it, a second
desktop session of the same account (one HOME), and the command line (`korvel local-node`), each
promote and demote tried against each state. After every step the processes, the port and the
record in the node's settings agree: one node at most on the port, the record saying who runs
it, and every node one that something stops (a desktop's child, or the service's node its pid
file names).

The desktop runs the real `korvel` beside it, and the node program is a copy of the stand-in
node, so that the service backend (the supervised process on a machine without systemd) finds
it by its program."""

import os
import shutil
import socket
import subprocess
import time
import tomllib
import unittest

import headless_harness
from headless_harness import App, Home
from local_node_test import VERSION, free_port, processes_on

KORVEL = os.environ.get("KORVEL", "korvel")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")

# (change, state before, place, refused, record after, who runs the node after: "A", "B",
# "service" or None)
CASES = [
    ("promote", "desktop_running", "A", False, "service", "service"),
    ("promote", "desktop_running", "B", True, "desktop", "A"),
    ("promote", "desktop_running", "cli", True, "desktop", "A"),
    ("promote", "desktop_stopped", "A", False, "service", "service"),
    ("promote", "desktop_stopped", "B", False, "service", "service"),
    ("promote", "desktop_stopped", "cli", False, "service", None),
    ("promote", "service_running", "A", False, "service", "service"),
    ("promote", "service_running", "B", False, "service", "service"),
    ("promote", "service_running", "cli", False, "service", "service"),
    ("demote", "desktop_running", "A", False, "desktop", "A"),
    ("demote", "desktop_running", "B", True, "desktop", "A"),
    ("demote", "desktop_running", "cli", True, "desktop", "A"),
    ("demote", "desktop_stopped", "A", False, "desktop", "A"),
    ("demote", "desktop_stopped", "B", False, "desktop", "B"),
    ("demote", "desktop_stopped", "cli", False, "desktop", None),
    ("demote", "service_running", "A", False, "desktop", "A"),
    ("demote", "service_running", "B", False, "desktop", "B"),
    ("demote", "service_running", "cli", False, "desktop", None),
]


def place_file(source, target):
    """A program file in place: a hard link where the file systems allow, else a copy."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def answers(port):
    with socket.socket() as s:
        s.settimeout(0.3)
        return s.connect_ex(("127.0.0.1", port)) == 0


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


class NodeLifeTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.bin = os.path.join(self.home.root, "appbin")
        os.makedirs(self.bin)
        self.app_path = os.path.join(self.bin, "korvel_app")
        place_file(headless_harness.APP, self.app_path)
        place_file(KORVEL, os.path.join(self.bin, "korvel"))
        self.dir = os.path.join(self.home.env["XDG_DATA_HOME"], "dev.tessim.korvel", "local-node")
        self.config = os.path.join(self.dir, "config", "config.toml")
        self.port = free_port()
        self.lay_out()
        self.apps = {}

    def tearDown(self):
        for app in self.apps.values():
            app.close()
        for pid in processes_on(self.config):
            os.kill(pid, 9)
        self.home.cleanup()

    def lay_out(self):
        """The node folder as `korvel local-node setup` leaves it."""
        for folder in (os.path.dirname(self.dir), self.dir):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        for folder in ("config", "bin"):
            os.makedirs(os.path.join(self.dir, folder), mode=0o700)
        with open(self.config, "w") as f:
            f.write('managed_by_app = true\nbind = "127.0.0.1"\nport = %d\n'
                    'token = "local-node-token"\n\n[update]\nauto_check = false\n' % self.port)
        os.chmod(self.config, 0o600)
        with open(os.path.join(self.dir, "bin", "version"), "w") as f:
            f.write(VERSION)
        place_file(TESTNODE, os.path.join(self.dir, "bin", "korveld"))

    def open_session(self, name):
        """A desktop session of the account: the second has a runtime folder of its own, as a
        second login has."""
        env = {}
        if self.apps:
            env["XDG_RUNTIME_DIR"] = os.path.join(self.home.root, "run-" + name)
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.apps[name] = App(self.home, program=self.app_path, extra_env=env)

    # What there is.

    def record(self):
        with open(self.config, "rb") as f:
            return "desktop" if tomllib.load(f).get("managed_by_app") is True else "service"

    def unit_exists(self):
        return os.path.exists(os.path.join(self.home.env["XDG_CONFIG_HOME"], "systemd", "user",
                                           "korveld.service"))

    def service_pid(self):
        try:
            with open(os.path.join(self.home.root, ".local", "state", "korvel",
                                   "korveld.pid")) as f:
                # "{pid}-{start}": the node's id and start.
                return int(f.read().strip().split("-")[0] or 0)
        except (FileNotFoundError, ValueError):
            return 0

    def state(self, name):
        return self.apps[name].call("local_runtime_status")["ok"]["state"]

    def runner(self):
        """Who runs the one node on the settings ("A", "B", "service"), or None; fails on a
        second node or on one that nothing would stop."""
        nodes = processes_on(self.config)
        self.assertLessEqual(len(nodes), 1, "two nodes on one folder: %r" % nodes)
        if not nodes:
            return None
        [pid] = nodes
        if pid == self.service_pid():
            return "service"
        parents = {app.proc.pid: name for name, app in self.apps.items()}
        self.assertIn(parent_of(pid), parents, "a node that nothing stops: %d" % pid)
        return parents[parent_of(pid)]

    def await_node(self, wanted):
        """Who runs the node once a start under way has settled (a desktop's start answers
        before its node listens)."""
        deadline = time.monotonic() + 20
        while True:
            who = self.runner()
            settled = who is None or answers(self.port)
            if (who == wanted and settled) or time.monotonic() > deadline:
                return who
            time.sleep(0.1)

    def check(self, record, who, what):
        """The processes, the port and the record agree with each other and with `record` and
        `who`, and both sessions report the record."""
        self.assertEqual(self.record(), record, what)
        self.assertEqual(self.await_node(who), who, what)
        self.assertEqual(answers(self.port), who is not None, what)
        self.assertEqual(self.unit_exists(), record == "service", what)
        for name in self.apps:
            state = self.state(name)
            if record == "service":
                self.assertEqual(state, "promoted", "%s: session %s" % (what, name))
            elif who is not None:
                # The session that runs it and the other alike: each tells the truth.
                self.assertEqual(state, "running", "%s: session %s" % (what, name))
            else:
                self.assertNotIn(state, ("running", "promoted"), "%s: session %s" % (what, name))

    # Changes.

    def change(self, place, change):
        """The change from a place: (whether it was done, its refusal's words)."""
        if place == "cli":
            env = dict(self.home.env)
            proc = subprocess.Popen([KORVEL, "local-node", change, "--dir", self.dir],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            out, err = proc.communicate(timeout=60)
            # Ended by itself, with success or a refusal: no signal.
            self.assertIn(proc.returncode, (0, 1), err)
            return proc.returncode == 0, err.decode()
        command = "local_node_promote" if change == "promote" else "local_node_demote"
        answer = self.apps[place].call(command, {"join": False} if change == "promote" else {})
        return "err" not in answer, answer.get("err", "")

    def control(self, name, action):
        answer = self.apps[name].call("local_node_service_control", {"action": action})
        self.assertIsNone(answer.get("ok", "missing"), answer)

    def reach(self, state):
        """Brings the node to `state` through session A (B stopping its node first)."""
        if self.record() == "service":
            self.assertEqual(self.change("A", "demote"), (True, ""))
        if self.runner() == "B":
            self.control("B", "stop")
        if self.runner() != "A":
            self.control("A", "start")
        self.check("desktop", "A", "reaching %s" % state)
        if state == "desktop_stopped":
            self.control("A", "stop")
            self.check("desktop", None, "reaching %s" % state)
        if state == "service_running":
            self.assertEqual(self.change("A", "promote"), (True, ""))
            self.check("service", "service", "reaching %s" % state)

    def test_each_change_from_each_place_against_each_state(self):
        self.open_session("A")
        self.assertEqual(self.await_node("A"), "A")
        self.open_session("B")
        self.check("desktop", "A", "two sessions open")
        for change, before, place, refused, record, who in CASES:
            what = "%s from %s, %s" % (change, place, before)
            with self.subTest(what):
                self.reach(before)
                done, words = self.change(place, change)
                self.assertEqual(done, not refused, "%s: %s" % (what, words))
                if refused:
                    self.assertRegex(words, r"runs the local node|is run by the desktop app")
                self.check(record, who, what)
                print("%s: node run by %s, record %s, autostart %s" % (
                    what, self.runner(), self.record(),
                    "registered" if self.unit_exists() else "none"))

    def test_a_session_ends_only_the_node_the_record_gives_it(self):
        """After a promote from the command line (the node stopped first in the session that ran
        it), the session's end leaves the service's node running; after a demote from the
        command line, a start in the session runs the node again."""
        self.open_session("A")
        self.assertEqual(self.await_node("A"), "A")
        self.control("A", "stop")
        self.assertEqual(self.change("cli", "promote"), (True, ""))
        self.assertEqual(self.state("A"), "promoted")
        self.assertEqual(self.change("A", "promote"), (True, ""))
        self.check("service", "service", "promoted")
        service = self.service_pid()
        self.apps.pop("A").close()
        self.assertEqual(processes_on(self.config), [service])
        self.assertTrue(answers(self.port))
        self.open_session("A")
        self.check("service", "service", "a session opened on the service's node")
        self.assertEqual(self.change("cli", "demote"), (True, ""))
        self.check("desktop", None, "demoted from the command line")
        self.assertEqual(self.state("A"), "stopped")
        self.control("A", "start")
        self.check("desktop", "A", "started again")

    def test_a_demote_stops_a_node_no_backend_knows_checked_by_its_program(self):
        """A node of the folder that no service backend knows (one the previous release's promote
        started by itself, with no pid file) is stopped by the command line's demote, found by
        its program and settings; a process that runs another program on the settings, or the
        program on other settings, is left alone."""
        with open(self.config) as f:
            text = f.read()
        with open(self.config, "w") as f:
            f.write(text.replace("managed_by_app = true\n", ""))
        other = os.path.join(self.home.root, "other.toml")
        with open(other, "w") as f:
            f.write('bind = "127.0.0.1"\nport = 0\ntoken = "other-token"\n')
        program = os.path.join(self.dir, "bin", "korveld")
        # (what, command line, stopped by the demote)
        rows = [
            ("the folder's program on its settings", [program, "--config", self.config], True),
            ("the folder's program on other settings", [program, "--config", other], False),
            ("another program on the folder's settings",
             [TESTNODE, "--config", self.config, "--port", "0"], False),
        ]
        started = [(what, subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           start_new_session=True), stopped)
                   for what, argv, stopped in rows]
        try:
            deadline = time.monotonic() + 20
            while not answers(self.port):
                self.assertLess(time.monotonic(), deadline, "the folder's node never listened")
                time.sleep(0.05)
            self.assertEqual(self.change("cli", "demote"), (True, ""))
            self.assertEqual(self.record(), "desktop")
            for what, proc, stopped in started:
                with self.subTest(what):
                    if stopped:
                        # Asked to end (SIGTERM), it ended: never killed.
                        self.assertIn(proc.wait(timeout=20), (0, -15))
                    else:
                        self.assertIsNone(proc.poll())
            self.assertFalse(answers(self.port))
        finally:
            for _, proc, _ in started:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()
