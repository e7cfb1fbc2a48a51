#!/usr/bin/env python3
"""A signal during a blocking step of a command that holds its thread ends the command at once
with the signal's status, and no later step runs: a file copy stops, its partial file is removed,
nothing is moved into place and nothing is started; the doctor's own connections and prompts end
and nothing more is sent; another program the command waits for is ended and reaped.
Usage: blocking_steps_test.py KORVEL TESTNODE"""

import contextlib
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402
from command_ends_test import read_until  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from silent_listener import SilentListener  # noqa: E402

KORVEL = TESTNODE = None
SIGNALS = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
# A source the copy takes seconds over at the least, yet holds no blocks on disk; the copy is
# stopped long before it writes much of it.
SPARSE_SIZE = 1 << 30
# The copy has begun once its partial file holds this much.
UNDER_WAY = 1 << 20
# A hang guard only: a copy that goes on runs for seconds, a stopped one ends at once.
END_WITHIN = 5.0
STUBS = ["systemctl", "sudo", "pkexec", "loginctl"]
# A restore refuses while any daemon of this machine runs (another test's, for one); such a run is
# tried again a little later.
DAEMON_BESIDE = b"the daemon is running"
TRIES = 20


def under_way(partial):
    """Whether the copy to `partial` (or to a stage whose name starts with it) is under way."""
    folder, name = os.path.split(partial)
    try:
        names = [n for n in os.listdir(folder) if n == name or n.startswith(name + "-")]
    except FileNotFoundError:
        return False
    return any(os.path.getsize(os.path.join(folder, n)) >= UNDER_WAY for n in names
               if os.path.exists(os.path.join(folder, n)))


def staged_size(partial):
    """The size of the copy to `partial` or to a stage of a run's own ("{partial}-{pid}"), once
    there is one."""
    folder, name = os.path.split(partial)
    for n in os.listdir(folder):
        if n == name or n.startswith(name + "-"):
            try:
                return os.path.getsize(os.path.join(folder, n))
            except FileNotFoundError:
                pass
    return None


class DaemonBeside(Exception):
    pass


def without_a_daemon_beside(test, attempt):
    for _ in range(TRIES):
        try:
            return attempt()
        except DaemonBeside:
            time.sleep(0.5)
    test.skipTest("a daemon of another program ran all along")


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def sparse_file(path, mode=0o644):
    with open(path, "wb") as f:
        f.truncate(SPARSE_SIZE)
    os.chmod(path, mode)


def files_under(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = os.lstat(path).st_size
    return found


class Home:
    """A fresh home, configuration and data folders, and stubs for the service managers, so that
    an install reaches nothing of this machine's."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        stubs = os.path.join(self.root, "stubs")
        os.makedirs(stubs)
        for name in STUBS:
            node_cli.write_script(os.path.join(stubs, name), "exit 1\n")
        self.env = {"PATH": stubs + ":/usr/bin:/bin", "HOME": self.root,
                    "XDG_CONFIG_HOME": self.path("config"), "XDG_DATA_HOME": self.path("data"),
                    "XDG_RUNTIME_DIR": self.root, "KORVEL_SYSTEM_ROOT": self.path("sysroot")}

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def close(self):
        self.dir.cleanup()


@contextlib.contextmanager
def on_a_terminal(args, env, cwd=None):
    """`args` run in a session of its own with a pseudo-terminal as its input and outputs:
    (the process, the terminal's other side). One still running at the end is killed."""
    leader, follower = pty.openpty()
    try:
        try:
            proc = subprocess.Popen(args, stdin=follower, stdout=follower, stderr=follower,
                                    env=env, cwd=cwd, start_new_session=True)
        finally:
            os.close(follower)
        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
            yield proc, leader
    finally:
        os.close(leader)


def program_beside_daemon(home, daemon):
    """The program in a folder of the home, beside the daemon image an install copies; gives the
    program's path."""
    program = os.path.dirname(os.path.realpath(KORVEL))
    beside = home.path("bin")
    os.makedirs(beside)
    for name in ("korvel", "libkorvel_tls.so"):
        if os.path.exists(os.path.join(program, name)):
            link_or_copy(os.path.join(program, name), os.path.join(beside, name))
    daemon(os.path.join(beside, "korveld"))
    return os.path.join(beside, "korvel")


def restore_db_setup(home):
    """A node's data folder with its database and a pre-update copy to restore."""
    os.makedirs(home.path("data", "pre-update"))
    os.makedirs(home.path("config", "korvel"))
    config = home.path("config", "korvel", "config.toml")
    with open(config, "w") as f:
        f.write('port = 9178\ntoken = "T"\n')
    os.chmod(config, 0o600)
    with open(home.path("data", "data.sqlite3"), "w") as f:
        f.write("current")
    source = home.path("data", "pre-update", "1.15.70.sqlite3")
    args = [KORVEL, "history", "restore-db", "1.15.70", "--offline", "--config", config,
            "--data-dir", home.path("data")]
    return source, args


class SignalDuringACopy(unittest.TestCase):
    """Each copying command, each ending signal while the copy is under way."""

    def run_to_signal(self, home, args, partial, sig):
        """`partial` is the file the copy writes, or a program's stage beside its target (named
        "{target}.new-" and what the run makes its own)."""
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=home.env)
        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
            deadline = time.monotonic() + node_cli.LIMIT
            while time.monotonic() < deadline and proc.poll() is None:
                if under_way(partial):
                    break
                time.sleep(0.005)
            if proc.poll() is not None:
                _, err = proc.communicate()
                if DAEMON_BESIDE in err:
                    raise DaemonBeside()
            self.assertIsNone(proc.poll(), "the copy was under way at the signal")
            proc.send_signal(sig)
            sent = time.monotonic()
            out, err = proc.communicate(timeout=node_cli.LIMIT)
            process_end.no_signal(proc, "korvel " + args[1])
            return proc.returncode, time.monotonic() - sent, out, err

    def test_restore_db_stops_its_copy_and_keeps_the_database(self):
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                home = Home()
                try:
                    source, args = restore_db_setup(home)
                    sparse_file(source)
                    partial = home.path("data", "data.sqlite3.restoring")
                    code, took, _, err = without_a_daemon_beside(
                        self, lambda: self.run_to_signal(home, args, partial, sig))
                    self.assertEqual(code, status, err.decode(errors="replace"))
                    self.assertLess(took, END_WITHIN)
                    self.assertEqual(err, b"")
                    with open(home.path("data", "data.sqlite3")) as f:
                        self.assertEqual(f.read(), "current")
                    self.assertEqual(sorted(files_under(home.path("data"))),
                                     ["data.sqlite3", "pre-update/1.15.70.sqlite3"])
                finally:
                    home.close()

    def test_restore_db_stops_while_its_source_is_slow_to_give(self):
        home = Home()
        try:
            source, args = restore_db_setup(home)
            os.mkfifo(source)
            code, err = without_a_daemon_beside(
                self, lambda: self.restore_from_a_slow_source(home, source, args))
            self.assertEqual(code, 143, err.decode(errors="replace"))
            with open(home.path("data", "data.sqlite3")) as f:
                self.assertEqual(f.read(), "current")
            self.assertEqual(sorted(files_under(home.path("data"))),
                             ["data.sqlite3", "pre-update/1.15.70.sqlite3"])
        finally:
            home.close()

    def restore_from_a_slow_source(self, home, source, args):
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=home.env)
        writer = None
        try:
            # The source opens for writing once the copy has opened it; a few bytes, then it
            # gives nothing more while it stays open.
            deadline = time.monotonic() + node_cli.LIMIT
            while writer is None and proc.poll() is None and time.monotonic() < deadline:
                try:
                    writer = os.open(source, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:
                    time.sleep(0.005)
            if writer is None:
                _, err = proc.communicate(timeout=node_cli.LIMIT)
                if DAEMON_BESIDE in err:
                    raise DaemonBeside()
                self.fail("the copy never opened its source: " + err.decode(errors="replace"))
            os.write(writer, b"x" * 100)
            partial = home.path("data", "data.sqlite3.restoring")
            wait_for(lambda: staged_size(partial) == 100, "the copy took what the source gave")
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=END_WITHIN)
            process_end.no_signal(proc, "korvel history restore-db")
            return proc.returncode, err
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if writer is not None:
                os.close(writer)

    def test_install_stops_its_copy_and_writes_and_starts_nothing(self):
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                home = Home()
                try:
                    program = program_beside_daemon(
                        home, lambda path: sparse_file(path, 0o755))
                    args = [program, "install", "--user", "--non-interactive"]
                    partial = home.path("data", "korvel", "korveld.new")
                    code, took, out, err = self.run_to_signal(home, args, partial, sig)
                    self.assertEqual(code, status, err.decode(errors="replace"))
                    self.assertLess(took, END_WITHIN)
                    self.assertNotIn(b"Writing config", out)
                    self.assertEqual(err, b"")
                    # The settings' lock is taken before the copy, for the look at an install
                    # already there; it holds nothing.
                    left = {path for path in files_under(home.root)
                            if not path.startswith(("bin/", "stubs/"))
                            and path != "config/korvel/settings.lock"}
                    self.assertEqual(left, set(), "no partial image, config, unit or pid file")
                finally:
                    home.close()


def quick_daemon(path):
    node_cli.write_script(path, "exit 0\n")


class SignalDuringTheWizard(unittest.TestCase):
    """The install wizard on a terminal, once it has started the daemon and waits for its
    identity to show the pairing code: a node that accepts and never answers."""

    def test_each_signal_ends_the_wait_for_the_identity(self):
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                home = Home()
                node = SilentListener()
                try:
                    program = program_beside_daemon(home, quick_daemon)
                    port = node.address.rsplit(":", 1)[1]
                    answers = [(b"display name", b""), (b"Port", port.encode()),
                               (b"Bind", b"127.0.0.1"), (b"Auth token", b""),
                               (b"pairing code", b"y"), (b"working directory", b""),
                               (b"cluster mode", b""), (b"Install directory", b""),
                               (b"Start daemon now?", b"y")]
                    with on_a_terminal([program, "install", "--user"], home.env,
                                       home.root) as (proc, leader):
                        for prompt, answer in answers:
                            read_until(leader, prompt)
                            os.write(leader, answer + b"\n")
                        self.assertTrue(node.first_accepted.wait(node_cli.LIMIT),
                                        "the wizard asked the node for its identity")
                        code, took = end_of(proc, sig, "korvel install")
                    self.assertEqual(code, status)
                    self.assertLess(took, END_WITHIN)
                finally:
                    node.stop()
                    home.close()


def peer(n, name, address, connected, **extra):
    return {"id": f"00000000-0000-4000-8000-00000000000{n}", "display_name": name,
            "role": "leader", "address": address, "peer_address": "", "connected": connected,
            "storage": None, **extra}


AI_SETUP = [{"type": "ai_setup", "status": {
    "node_name": "alpha", "user": "ann", "enabled": True, "agent_sync": "two_way",
    "cli_auto_update": True, "backup": {}, "checks": []}}]
# A cluster with a stale entry the doctor offers to remove; the node never answers a repair.
REPAIRS = ["remove_node", "trust_peer_identity", "cluster_self_update_from_url",
           "remove_peer_address"]
DOCTOR_FIXTURE = {
    "cluster_status": [{"type": "cluster_status", "cluster": {
        "node_id": "00000000-0000-4000-8000-0000000000aa", "display_name": "alpha",
        "version": "1.15.71", "storage": None, "peers": [
            peer(1, "db", "db:9178", False, identity_conflict="ab" * 32),
            peer(2, "other", "BoxA:9178", False),
            peer(3, "new", "boxa:9200", True, version="1.15.70")]}}],
    "get_ai_setup": AI_SETUP,
    **{name: {"no_reply": True} for name in REPAIRS},
}
SILENT_FIXTURE = {"cluster_status": {"no_reply": True}, "get_ai_setup": {"no_reply": True}}


def wait_for(condition, what, limit=node_cli.LIMIT):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never: " + what)
        time.sleep(0.01)


class Recorded:
    """The names of the requests a node has recorded, all of them so far."""

    def __init__(self, node):
        self.node = node
        self.names = []

    def __call__(self):
        self.names += [request.get("type") for request in self.node.requests()]
        return self.names


def end_of(proc, sig, what):
    """Sends `sig` and gives (status, seconds to the end); a hang is killed and fails."""
    proc.send_signal(sig)
    sent = time.monotonic()
    try:
        proc.wait(node_cli.LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError("%s still running %d s after %s" % (what, node_cli.LIMIT, sig.name))
    process_end.no_signal(proc, what)
    return proc.returncode, time.monotonic() - sent


class SignalDuringTheDoctor(unittest.TestCase):
    """The doctor's own connections, its waits on the node and its repair prompt."""

    def doctor_to_signal(self, env, waiting, sig):
        """(status, seconds to the end, standard error) of `doctor` sent `sig` once `waiting`."""
        proc = subprocess.Popen([KORVEL, "doctor"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
            wait_for(waiting, "the doctor waits on the node")
            code, took = end_of(proc, sig, "korvel doctor")
            return code, took, proc.stderr.read()

    def test_a_signal_while_it_waits_on_the_node_ends_it_and_sends_nothing_more(self):
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                node = node_cli.Node(TESTNODE, SILENT_FIXTURE)
                try:
                    recorded = Recorded(node)
                    code, took, err = self.doctor_to_signal(
                        node.env(), lambda: "cluster_status" in recorded(), sig)
                    self.assertEqual(code, status, err.decode(errors="replace"))
                    self.assertLess(took, END_WITHIN)
                    self.assertEqual(err, b"")
                    self.assertNotIn("get_ai_setup", recorded())
                finally:
                    node.close()

    def test_a_signal_while_it_connects_ends_it(self):
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                # A node that accepts and never answers the handshake.
                node = SilentListener()
                home = Home()
                try:
                    env = dict(home.env, KORVEL_HOST="127.0.0.1",
                               KORVEL_PORT=node.address.rsplit(":", 1)[1],
                               KORVEL_TOKEN=node_cli.TOKEN)
                    code, took, err = self.doctor_to_signal(env, node.first_accepted.is_set, sig)
                    self.assertEqual(code, status, err.decode(errors="replace"))
                    self.assertLess(took, END_WITHIN)
                    self.assertEqual(err, b"")
                finally:
                    node.stop()
                    home.close()

    def test_a_signal_at_the_repair_prompt_or_during_the_repair_ends_it(self):
        # (answer given before the signal, what the node has recorded of the repairs after)
        cases = [(None, []), (b"y\n", ["remove_node"])]
        for answer, repairs in cases:
            for sig, status in SIGNALS:
                with self.subTest(answered=answer is not None, signal=sig.name):
                    node = node_cli.Node(TESTNODE, DOCTOR_FIXTURE)
                    try:
                        with on_a_terminal([KORVEL, "doctor", "--fix"],
                                           node.env()) as (proc, leader):
                            read_until(leader, b"[y/N]: ")
                            recorded = Recorded(node)
                            if answer is not None:
                                os.write(leader, answer)
                                wait_for(lambda: any(name in REPAIRS for name in recorded()),
                                         "a repair asked")
                            code, took = end_of(proc, sig, "korvel doctor --fix")
                        self.assertEqual(code, status)
                        self.assertLess(took, END_WITHIN)
                        self.assertEqual([name for name in recorded() if name in REPAIRS],
                                         repairs, "nothing sent after the signal")
                    finally:
                        node.close()


def slow_program(path, pid_file):
    """A program that says where it runs and then takes far longer than any test."""
    node_cli.write_script(path, "echo $$ > %s\nexec sleep 40\n" % pid_file)


def running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A process that ended but is not yet reaped by anyone is gone as far as it runs.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class SignalWhileAnotherProgramRuns(unittest.TestCase):
    """A command waiting for another program: the program is ended with it."""

    def test_each_signal_ends_the_command_and_its_program(self):
        # (command, where the slow program goes, relative to the home)
        sites = [
            (["cert", "--name", "a.b.ts.net"], "stubs/tailscale"),
            (["version"], "data/korvel/korveld"),
            (["daemon", "status"], "data/korvel/korveld"),
        ]
        for args, program in sites:
            for sig, status in SIGNALS:
                with self.subTest(command=" ".join(args), signal=sig.name):
                    home = Home()
                    try:
                        os.makedirs(home.path("config", "korvel"))
                        config = home.path("config", "korvel", "config.toml")
                        with open(config, "w") as f:
                            f.write('port = 9178\ntoken = "T"\n')
                        os.chmod(config, 0o600)
                        os.makedirs(os.path.dirname(home.path(program)), exist_ok=True)
                        pid_file = home.path("program.pid")
                        slow_program(home.path(program), pid_file)
                        proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.PIPE, env=home.env)
                        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                            wait_for(lambda: os.path.exists(pid_file) and
                                     os.path.getsize(pid_file) > 0, "the program started")
                            with open(pid_file) as f:
                                child = int(f.read())
                            code, took = end_of(proc, sig, "korvel " + args[0])
                            err = proc.stderr.read()
                        self.assertEqual(code, status, err.decode(errors="replace"))
                        self.assertLess(took, END_WITHIN)
                        self.assertEqual(err, b"")
                        self.assertFalse(running(child), "the program ended with the command")
                    finally:
                        home.close()


if __name__ == "__main__":
    KORVEL = sys.argv.pop(1)
    TESTNODE = sys.argv.pop(1)
    unittest.main()
