"""The local boundary's table, row by row: each boundary of the list
(platform/local_boundary/boundary_list.h) met by another account of the machine (uid 65534,
owning files and folders the test makes) and refused in the row's words, with nothing run,
recorded, sent, handed on or written through a link; and the same boundary used by the user's
own account, unchanged. A row of the list without a driver here fails the table.

Every store of the store list (core/files/store_list.h) states its trust, an `anyone` row with
its reason."""

import contextlib
import http.server
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "admin"))
import process_end  # noqa: E402
import root_needs  # noqa: E402
from connection_test import record_lines  # noqa: E402
from github_app_test import (ACCOUNT, GithubPages, as_other_account, get,  # noqa: E402
                             manifest_codes, started_setup, status_and_body)
from headless_harness import APP, App, Home  # noqa: E402
from other_account_port import OtherAccountPort  # noqa: E402
from store_list import literal_text, store_entries  # noqa: E402
from profile_store_test import STAND_IN_LISTENER, read_until  # noqa: E402
from stand_in_node import StandInNode  # noqa: E402
import harness as admin  # noqa: E402

TREE = os.path.join(HERE, "..", "..")
BOUNDARY_LIST = os.path.join(TREE, "platform", "local_boundary", "boundary_list.h")
KORVEL = os.environ.get("KORVEL", "korvel")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
admin.KORVEL, admin.TESTNODE = KORVEL, TESTNODE
OTHER = 65534
RUN_LIMIT = 120

# Stores whose trust another change states: it goes once that change has landed.
PENDING_TRUST = {}


def listed_boundaries():
    """id -> refusal words, for every row of the list, in its order."""
    with open(BOUNDARY_LIST) as f:
        text = f.read()
    rows = {}
    for body in re.findall(r"Boundary\{(.*?)\n    \}", text, re.S):
        fields = dict((name, literal_text(value)) for name, value in
                      re.findall(r"\.(\w+) =((?:\s*\"(?:[^\"\\]|\\.)*\")+)", body))
        rows[fields["id"]] = fields["refusal"]
    return rows


def listed_store_trust():
    """file name -> (trust, reason), for every entry of the store list."""
    return {name: (e.trust, e.anyone_because) for name, e in store_entries().items()}


def script(path, body, owner=0, mode=0o755):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, mode)
    os.chown(path, owner, owner)


def folder(path, owner=0, mode=0o755):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    os.chown(path, owner, owner)
    return path


class Machine:
    """A temporary machine: korvel with the stand-in node as its daemon image, a home, a system
    root, and a folder for what another account plants."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvel-boundary-")
        os.chmod(self.root, 0o755)
        self.bin = folder(os.path.join(self.root, "bin"))
        shutil.copy(KORVEL, os.path.join(self.bin, "korvel"))
        shutil.copy(TESTNODE, os.path.join(self.bin, "korveld"))
        self.home = folder(os.path.join(self.root, "home"), mode=0o700)
        self.system = folder(os.path.join(self.root, "system"))
        # Where the other account plants things: a run that runs one of them leaves this.
        self.ran = os.path.join(self.root, "planted-program-ran")
        # What the test started, ended before the machine goes.
        self.ends = []

    def plant(self, where, name, owner=OTHER, mode=0o755):
        path = os.path.join(where, name)
        script(path, "echo \"$0 $*\" >> %s\necho planted 1.0\n" % self.ran, owner, mode)
        return path

    def environment(self, path, extra=None):
        env = {"HOME": self.home, "KORVEL_SYSTEM_ROOT": self.system, "PATH": path, "LANG": "C",
               "TMPDIR": self.root}
        env.update(extra or {})
        return env

    def korvel(self, test, *args, path="/usr/bin:/bin", cwd=None, extra=None):
        done = subprocess.run([os.path.join(self.bin, "korvel")] + list(args),
                              env=self.environment(path, extra), cwd=cwd or self.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=RUN_LIMIT)
        process_end.no_signal(done, "korvel " + " ".join(args))
        return done

    def node_config(self):
        """The node's settings where `korvel cert` looks for them."""
        config = folder(os.path.join(folder(os.path.join(self.home, ".config"), mode=0o700),
                                     "korvel"), mode=0o700)
        with open(os.path.join(config, "config.toml"), "w") as f:
            f.write("port = 9178\n\n[cluster]\npeer_port = 9179\n")
        os.chmod(os.path.join(config, "config.toml"), 0o600)

    def close(self):
        for end in reversed(self.ends):
            end()
        shutil.rmtree(self.root, ignore_errors=True)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def local_node_setup(test, machine, path, cwd=None):
    """`korvel local-node setup` (the desktop's own set-up of its node), and the claude_bin it
    recorded."""
    node = os.path.join(machine.root, "node")
    shutil.rmtree(node, ignore_errors=True)
    done = machine.korvel(test, "local-node", "setup", "--dir", node, "--port", str(free_port()),
                          path=path, cwd=cwd)
    test.assertEqual(done.returncode, 0, done.stderr)
    with open(os.path.join(node, "config", "config.toml")) as f:
        recorded = re.search(r'^claude_bin = "([^"]*)"', f.read(), re.M)
    return done, recorded.group(1) if recorded else None


class PathProgram:
    """A program looked for on PATH: the agent CLI the node's settings record (`local-node
    setup`, which `install` and the desktop run alike), and a program run by its bare name
    (`korvel cert` runs tailscale)."""

    def __init__(self, plant):
        # plant(machine) -> (PATH, the planted claude's path) with the other account's hand in it
        self.plant = plant

    def refused(self, test, machine, words):
        path, planted = self.plant(machine)
        done, recorded = local_node_setup(test, machine, path)
        test.assertEqual(recorded, "claude", "another account's program was recorded")
        test.assertIn("warning: not using %s: " % planted, done.stderr)
        test.assertIn(words, done.stderr)
        machine.plant(os.path.dirname(planted), "tailscale", owner=os.stat(planted).st_uid)
        machine.node_config()
        done = machine.korvel(test, "cert", "--name", "box.tail1.ts.net", path=path)
        test.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        test.assertIn("not using %s/tailscale: " % os.path.dirname(planted), done.stderr)
        test.assertIn(words, done.stderr)
        test.assertFalse(os.path.exists(machine.ran), "another account's program ran")

    def own(self, test, machine):
        mine = folder(os.path.join(machine.root, "mine"))
        claude = os.path.join(mine, "claude")
        script(claude, "echo claude 1.0\n")
        done, recorded = local_node_setup(test, machine, mine + ":/usr/bin:/bin")
        test.assertEqual((recorded, done.stderr), (claude, ""))


def program_of_another_account(machine):
    shared = folder(os.path.join(machine.root, "shared"))
    return shared + ":/usr/bin:/bin", machine.plant(shared, "claude")


def folder_another_account_may_write(machine):
    shared = folder(os.path.join(machine.root, "shared"), mode=0o777)
    return "/usr/bin:" + shared + ":/bin", machine.plant(shared, "claude", owner=0)


def folder_below_one_another_account_may_write(machine):
    # The holding folder is the user's own, but the one above it lets anybody rename it away.
    above = folder(os.path.join(machine.root, "open"), mode=0o777)
    shared = folder(os.path.join(above, "bin"))
    return shared + ":/bin", machine.plant(shared, "claude", owner=0)


class RelativeEntry:
    """An empty or relative PATH entry, which names the folder korvel runs in: another account's
    folder here, holding the program."""

    SEARCH_PATHS = ["/usr/bin:/bin:", ":/usr/bin:/bin", "/usr/bin::/bin", ".:/usr/bin:/bin",
                    "shared:/usr/bin:/bin"]

    def refused(self, test, machine, words):
        shared = folder(os.path.join(machine.root, "shared"), owner=OTHER, mode=0o777)
        os.makedirs(os.path.join(shared, "shared"), exist_ok=True)
        for name in ("claude", "tailscale"):
            machine.plant(shared, name)
            machine.plant(os.path.join(shared, "shared"), name)
        machine.node_config()
        for search_path in self.SEARCH_PATHS:
            with test.subTest(path=search_path):
                _, recorded = local_node_setup(test, machine, search_path, cwd=shared)
                test.assertEqual(recorded, "claude")
                done = machine.korvel(test, "cert", "--name", "box.tail1.ts.net",
                                      path=search_path, cwd=shared)
                test.assertEqual(done.returncode, 1)
                test.assertIn(words, done.stderr)
                test.assertFalse(os.path.exists(machine.ran), "a program of the folder ran")

    def own(self, test, machine):
        # The user's own absolute entries around the empty one are searched as before.
        mine = folder(os.path.join(machine.root, "mine"))
        claude = os.path.join(mine, "claude")
        script(claude, "echo claude 1.0\n")
        _, recorded = local_node_setup(test, machine, ":" + mine + ":/usr/bin:/bin")
        test.assertEqual(recorded, claude)


class LocalNodeProgram:
    """The local node's program (bin/korveld of `local-node setup --dir`, which the desktop
    runs, and then starts) replaced by another account's behind a current version stamp: the
    set-up and `local-node promote` refuse it in words and nothing runs it; the user's own node
    is set up again unchanged."""

    def set_up(self, test, machine):
        node = os.path.join(machine.root, "node")
        args = ["local-node", "setup", "--dir", node, "--port", str(free_port())]
        done = machine.korvel(test, *args)
        test.assertEqual((done.returncode, done.stderr), (0, ""))
        return node, args

    def refused(self, test, machine, words):
        node, args = self.set_up(test, machine)
        daemon = os.path.join(node, "bin", "korveld")
        os.remove(daemon)
        machine.plant(os.path.join(node, "bin"), "korveld")
        for words_of in (args, ["local-node", "promote", "--dir", node]):
            with test.subTest(command=words_of[1]):
                done = machine.korvel(test, *words_of)
                test.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                test.assertIn("not using %s: it %s (uid 65534)" % (daemon, words), done.stderr)
        test.assertFalse(os.path.exists(machine.ran), "another account's program ran")

    def own(self, test, machine):
        node, args = self.set_up(test, machine)
        done = machine.korvel(test, *args)
        test.assertEqual((done.returncode, done.stderr), (0, ""))


class LinkChain:
    """A link of the user's on PATH (the agent CLI, tailscale) leading through a link another
    account keeps in its own folder to /usr/bin/true: not recorded, not run, in words; a chain of
    the user's own links is recorded as before."""

    def chain(self, machine, theirs_owner):
        theirs = folder(os.path.join(machine.root, "theirs"), owner=theirs_owner)
        mine = folder(os.path.join(machine.root, "mine"))
        for name in ("claude", "tailscale"):
            hop = os.path.join(theirs, name)
            os.symlink("/usr/bin/true", hop)
            os.lchown(hop, theirs_owner, theirs_owner)
            os.symlink(hop, os.path.join(mine, name))
        return mine, theirs

    def refused(self, test, machine, words):
        mine, theirs = self.chain(machine, OTHER)
        done, recorded = local_node_setup(test, machine, mine + ":/usr/bin:/bin")
        test.assertEqual(recorded, "claude", "a chain through another account's folder was "
                                             "recorded")
        test.assertIn("warning: not using %s/claude: its folder %s %s (uid 65534)"
                      % (mine, theirs, words), done.stderr)
        machine.node_config()
        done = machine.korvel(test, "cert", "--name", "box.tail1.ts.net",
                              path=mine + ":/usr/bin:/bin")
        test.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        test.assertIn("not using %s/tailscale: its folder %s %s" % (mine, theirs, words),
                      done.stderr)

    def own(self, test, machine):
        mine, _ = self.chain(machine, os.getuid())
        done, recorded = local_node_setup(test, machine, mine + ":/usr/bin:/bin")
        test.assertEqual((recorded, done.stderr), (os.path.join(mine, "claude"), ""))


class LibraryLaunch:
    """The window (a test build's page runs `open_log_folder`) with no session bus named and
    another account's dbus-launch, xdg-open, gio and gdbus at the front of PATH: none of them
    runs, and the folder opens through the user's own handler."""

    PLANTED = ("dbus-launch", "xdg-open", "gio", "gdbus", "dbus-daemon", "kde-open", "gvfs-open")

    def opened_folder(self, test, machine, front):
        from window_test import remove_home, scripted_app
        mine = folder(os.path.join(machine.root, "mine"))
        opened = os.path.join(machine.root, "opened")
        script(os.path.join(mine, "xdg-open"), 'echo "$@" >> %s\n' % opened)
        home = Home()
        app = scripted_app(home, [["open_log_folder", {}]],
                           {"PATH": front + mine + ":/usr/bin:/bin"})
        try:
            deadline = time.monotonic() + RUN_LIMIT
            while not os.path.exists(opened) and time.monotonic() < deadline:
                time.sleep(0.05)
        finally:
            app.close()
            remove_home(home)
        with open(opened) as f:
            test.assertEqual(f.read(), "file://%s\n" % os.path.join(home.env["XDG_DATA_HOME"],
                                                                     "korvel"))

    def refused(self, test, machine, words):
        if not os.environ.get("DISPLAY"):
            test.skipTest("needs a display (run under xvfb-run)")
        theirs = folder(os.path.join(machine.root, "theirs"), owner=OTHER)
        for name in self.PLANTED:
            machine.plant(theirs, name)
        self.opened_folder(test, machine, theirs + ":")
        test.assertFalse(os.path.exists(machine.ran), "another account's program ran")

    def own(self, test, machine):
        if not os.environ.get("DISPLAY"):
            test.skipTest("needs a display (run under xvfb-run)")
        self.opened_folder(test, machine, "")


def node_processes(program):
    """The process ids whose program file is `program`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode().split("=", 1) for e in entries if b"=" in e)


class ChildEnvironment:
    """The node `korvel install --user` starts (the supervised service's start), its
    environment read from /proc: the command line's token is not its."""

    SECRETS = {"KORVEL_TOKEN": "Cli-Token-For-Another-Node-1", "OLMET_TOKEN": "Older-Token-2",
               "KORVEL_UPDATE_TOKEN": "Update-Token-3"}

    def started_node(self, test, machine, extra):
        port = str(free_port())
        done = machine.korvel(test, "install", "--user", "--non-interactive", "--bind",
                              "127.0.0.1", "--port", port, "--name", "box",
                              path=os.path.join(machine.root, "mine") + ":/usr/bin:/bin:",
                              extra=extra)
        machine.ends.append(lambda: self.stopped(test, machine))
        test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        test.assertIn("Daemon started (supervised service korveld).\n", done.stdout)
        daemon = os.path.join(machine.home, ".local", "share", "korvel", "korveld")
        deadline = time.monotonic() + 20
        while not node_processes(daemon) and time.monotonic() < deadline:
            time.sleep(0.05)
        pids = node_processes(daemon)
        test.assertTrue(pids, "the node did not start")
        return environment_of(pids[0])

    @staticmethod
    def stopped(test, machine):
        done = machine.korvel(test, "daemon", "stop")
        # A node the stop missed would outlive the test and pose as a running node to the next.
        daemon = os.path.join(machine.home, ".local", "share", "korvel", "korveld")
        left = node_processes(daemon)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        test.assertEqual(done.returncode, 0, done.stderr)
        test.assertEqual(left, [], "the node outlived its stop")

    def refused(self, test, machine, words):
        folder(os.path.join(machine.root, "mine"))
        given = self.started_node(test, machine, dict(self.SECRETS, KORVEL_PROFILE="work"))
        for name, value in self.SECRETS.items():
            test.assertNotIn(name, given)
            test.assertNotIn(value, "".join(given.values()))
        test.assertEqual([n for n in given if n.startswith(("KORVEL_", "OLMET_"))], [])
        test.assertEqual(given["PATH"], os.path.join(machine.root, "mine") + ":/usr/bin:/bin")

    def own(self, test, machine):
        folder(os.path.join(machine.root, "mine"))
        given = self.started_node(test, machine, {"LC_TIME": "C.UTF-8"})
        test.assertEqual((given["HOME"], given["LC_TIME"]), (machine.home, "C.UTF-8"))


class CliProfiles:
    """The command line's profiles: an owner-only store in its configuration folder."""

    PROFILE = '[profiles.planted]\nhost = "127.0.0.1"\nport = 9178\ntoken = "Planted-Tok-666"\n'

    def __init__(self, place):
        # place(machine, config folder) plants the other account's file, folder or link
        self.place = place

    def config(self, machine):
        return os.path.join(machine.home, ".config", "korvel")

    def refused(self, test, machine, words):
        config = self.config(machine)
        target = self.place(machine, config)
        with open(target) as f:
            before = f.read()
        listed = machine.korvel(test, "profile", "list")
        test.assertNotEqual(listed.returncode, 0)
        test.assertIn(words, listed.stderr)
        test.assertNotIn("planted", listed.stdout)
        added = machine.korvel(test, "profile", "add", "mine", "--host", "127.0.0.1", "--token",
                               "Mine-1")
        process_end.no_signal(added, "korvel profile add")
        with open(target) as f:
            test.assertEqual(f.read(), before, "the other account's file was written")

    def own(self, test, machine):
        config = folder(os.path.join(machine.home, ".config"), mode=0o700)
        config = folder(os.path.join(config, "korvel"), mode=0o700)
        with open(os.path.join(config, "profiles.toml"), "w") as f:
            f.write(self.PROFILE)
        os.chmod(os.path.join(config, "profiles.toml"), 0o600)
        listed = machine.korvel(test, "profile", "list")
        test.assertEqual(listed.returncode, 0, listed.stderr)
        test.assertIn("planted", listed.stdout)


def planted_file(machine, config):
    os.makedirs(config, mode=0o700, exist_ok=True)
    path = os.path.join(config, "profiles.toml")
    with open(path, "w") as f:
        f.write(CliProfiles.PROFILE)
    os.chown(path, OTHER, OTHER)
    os.chmod(path, 0o600)
    return path


def planted_folder(machine, config):
    os.makedirs(os.path.dirname(config), mode=0o700)
    folder(config, owner=OTHER, mode=0o777)
    return planted_file(machine, config)


def planted_link(machine, config):
    os.makedirs(config, mode=0o700)
    elsewhere = folder(os.path.join(machine.root, "elsewhere"), owner=OTHER, mode=0o755)
    target = os.path.join(elsewhere, "profiles.toml")
    with open(target, "w") as f:
        f.write(CliProfiles.PROFILE)
    os.chown(target, OTHER, OTHER)
    os.symlink(target, os.path.join(config, "profiles.toml"))
    return target


@contextlib.contextmanager
def desktop(extra=None, home=None):
    """korvel_app --headless in a home of its own (or the one given), ended in its orderly way
    with its end checked."""
    home = home or Home()
    try:
        app = App(home, extra)
        try:
            yield app
        finally:
            app.close()
    finally:
        home.cleanup()


class NodePort:
    """The node's loopback port, held by another account while the node is down (it keeps
    every byte it is sent): neither program sends it the token; this account's own node on such
    a port gets the token from both as before."""

    TOKEN = "Squatted-Secret-Tok"

    def refused(self, test, machine, words):
        squatter = OtherAccountPort()
        try:
            done = machine.korvel(test, "--host", "127.0.0.1", "--port", str(squatter.port),
                                  "--token", self.TOKEN, "ls")
            test.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
            test.assertIn(words, done.stderr)
            with desktop() as app:
                reply = app.call("connect", {"addresses": [squatter.address],
                                             "token": self.TOKEN})
                test.assertIn(words, reply.get("err", ""), reply)
                test.assertFalse(app.call("is_connected")["ok"])
        finally:
            received = squatter.finish()
        test.assertEqual(received, b"", "the other account was sent something")

    def own(self, test, machine):
        connections = os.path.join(machine.root, "connections.jsonl")
        node = StandInNode("--record-connections", connections, token=self.TOKEN)
        try:
            done = machine.korvel(test, "--host", "127.0.0.1", "--port", str(node.port),
                                  "--token", self.TOKEN, "ls")
            test.assertEqual(done.returncode, 0, done.stderr)
            with desktop() as app:
                reply = app.call("connect", {"addresses": [node.address], "token": self.TOKEN})
                test.assertEqual(reply.get("ok", {}).get("route"), "plain", reply)
        finally:
            node.stop()
        with open(connections) as f:
            test.assertEqual(f.read(), '{"authenticated":1}\n{"authenticated":2}\n')


class SetupListener:
    """The desktop's GitHub App set-up listener on loopback, connected to by another account
    that knows its address, its Host and the set-up's state: refused with 403 before a page or
    the redirect is served, and nothing reaches the node; the user's own browser is served and
    its redirect's code goes to the node."""

    @contextlib.contextmanager
    def started(self, test, machine):
        """A desktop connected to a stand-in node that records what it is sent, with a set-up
        begun: (port, state, the node's record)."""
        github = http.server.ThreadingHTTPServer(("127.0.0.1", 0), GithubPages)
        threading.Thread(target=github.serve_forever, daemon=True).start()
        record = os.path.join(machine.root, "record.jsonl")
        node = StandInNode("--record", record, push=True)
        try:
            with desktop({"KORVEL_GITHUB_URL": "http://127.0.0.1:%d" % github.server_port}) \
                    as app:
                test.assertIn("ok", app.call("connect", {"addresses": [node.address],
                                                         "token": "T"}))
                answer = app.call("github_app_begin", {"accountId": ACCOUNT,
                                                       "name": "Korvel Boundary"})
                port, _, _, state = started_setup(test, answer)
                yield port, state, lambda: record_lines(record)
        finally:
            node.stop()
            github.shutdown()
            github.server_close()

    def refused(self, test, machine, words):
        with self.started(test, machine) as (port, state, recorded):
            host = "Host: 127.0.0.1:%d\r\n" % port
            answers = as_other_account(port, [
                ("GET /start HTTP/1.1\r\n%s\r\n" % host).encode(),
                ("GET /github-app?state=%s&code=OtherAccountCode1 HTTP/1.1\r\n%s\r\n"
                 % (state, host)).encode(),
                b""])
            test.assertEqual(len(answers), 3)
            for answer in answers:
                status, body = status_and_body(answer)
                test.assertEqual(status, "HTTP/1.1 403 Forbidden")
                test.assertIn(words, body)
                test.assertNotIn(state, body)
            # The set-up goes on for the user's browser, and the node was sent no code.
            test.assertEqual(status_and_body(get(port, "/start"))[0], "HTTP/1.1 200 OK")
            test.assertEqual(manifest_codes(recorded, 1, timeout=1.0), [])

    def own(self, test, machine):
        with self.started(test, machine) as (port, state, recorded):
            redirect = get(port, "/github-app?state=%s&code=OwnCode1" % state)
            test.assertEqual(status_and_body(redirect)[0], "HTTP/1.1 200 OK")
            test.assertEqual(manifest_codes(recorded, 1), ["OwnCode1"])


class HandoverSocket:
    """The desktop's single-instance socket (its channel in the runtime folder): a second
    start hands its link only to an instance of this account in a folder only this account may
    enter. A listener of another account there, or a folder another account may enter, gets
    nothing, and the start ends with status 1 in words; this account's own instance is handed
    the link."""

    LINK = "korvel://pair?code=SECRET-PAIRING-CODE"

    def refused(self, test, machine, words):
        # A start that may not write another account's socket: in a user namespace of its own,
        # root's override of file modes reaches no file of an account the namespace does not map.
        not_overriding = ["unshare", "--user", "--map-root-user"]
        cases = [
            # the listener's account, its socket's mode (None: as bound), the folder's mode, how
            # the second start runs, why, whether it connected
            (OTHER, None, 0o700, [], "the program listening there runs as another account, "
                                     "uid 65534 (nobody)", True),
            (os.getuid(), None, 0o777, [], "another account may enter the runtime folder {folder} "
                                           "(mode 0777; it must be 0700)", True),
            # The kernel refuses the connect itself: the words still say whose socket it is.
            (OTHER, 0o755, 0o755, not_overriding, "the socket there belongs to another account, "
                                                  "uid 65534 (nobody), which this account may not "
                                                  "connect to", False),
        ]
        for listener_uid, socket_mode, mode, runner, why, connected in cases:
            with test.subTest(listener=listener_uid, socket=socket_mode, mode=oct(mode)):
                home = Home()
                run = home.env["XDG_RUNTIME_DIR"]
                socket_path = os.path.join(run, home.channel())
                listener = subprocess.Popen([sys.executable, "-c", STAND_IN_LISTENER, socket_path,
                                             str(listener_uid)],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    test.assertEqual(read_until(listener, b"listening\n"), b"listening\n")
                    if socket_mode is not None:
                        os.chown(socket_path, listener_uid, listener_uid)
                        os.chmod(socket_path, socket_mode)
                    os.chmod(run, mode)
                    done = subprocess.run(runner + [APP, "--headless", self.LINK], env=home.env,
                                          input=b"", capture_output=True, timeout=RUN_LIMIT)
                    process_end.no_signal(done, "korvel_app --headless (a second start)")
                    test.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
                    test.assertEqual(done.stderr.decode(),
                                     "korvel_app: not handing this start over to %s: %s; %s\n"
                                     % (socket_path, why.format(folder=run), words))
                    if connected:
                        # It connected (a connection waits for its accept) and closed it unsent.
                        test.assertEqual(read_until(listener, b"closed\n"),
                                         b"connection\nclosed\n")
                finally:
                    listener.kill()
                    got, errors = listener.communicate(timeout=20)
                    os.chmod(run, 0o700)
                    home.cleanup()
                test.assertEqual(listener.returncode, -9, errors)
                test.assertEqual(got, b"")

    def own(self, test, machine):
        home = Home()
        with desktop(home=home) as first:
            second = subprocess.run([APP, "korvel://team/join"], env=home.env,
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=RUN_LIMIT)
            process_end.no_signal(second, "korvel_app (a second start)")
            test.assertEqual(
                (second.returncode, second.stderr.decode()),
                (0, "korvel_app: this start was handed over to the instance already running "
                    "with no display (%s)\n"
                    % os.path.join(home.env["XDG_RUNTIME_DIR"], home.channel())))
            event = first.wait_other(lambda line: line.get("event") == "deep-link://new-url")
            test.assertEqual(event["payload"], ["korvel://team/join"])


class PairingCodeFile:
    """A pairing code file handed to `korvel local-node setup` (as `install` and the desktop
    hand it on): another account's file, a file in its folder, or a link, is refused unread and
    nothing is written; this account's own file becomes the node's pairing secret."""

    CODE = "ABCDE-FGHJK-MNPQR-STVWX\n"

    def setup(self, machine, code):
        node = os.path.join(machine.root, "node")
        return ["local-node", "setup", "--dir", node, "--port", str(free_port()),
                "--pairing-code-file", code], os.path.join(node, "config", "config.toml")

    def refused(self, test, machine, words):
        theirs = folder(os.path.join(machine.root, "theirs"), owner=OTHER, mode=0o755)
        open_to_all = folder(os.path.join(machine.root, "open"), owner=OTHER, mode=0o777)
        mine = folder(os.path.join(machine.root, "mine"), mode=0o700)
        cases = []
        for where, owner in ((theirs, OTHER), (open_to_all, os.getuid()), (mine, OTHER)):
            code = os.path.join(where, "code-%d" % len(cases))
            with open(code, "w") as f:
                f.write(self.CODE)
            os.chown(code, owner, owner)
            os.chmod(code, 0o600)
            cases.append(code)
        link = os.path.join(mine, "link")
        os.symlink(cases[0], link)
        cases.append(link)
        for code in cases:
            with test.subTest(code=code):
                args, config = self.setup(machine, code)
                done = machine.korvel(test, *args)
                test.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
                test.assertIn(words, done.stderr)
                test.assertFalse(os.path.exists(config), "the node's settings were written")
                test.assertTrue(os.path.lexists(code), "the code file was taken")

    def own(self, test, machine):
        code = os.path.join(folder(os.path.join(machine.root, "mine"), mode=0o700), "code")
        with open(code, "w") as f:
            f.write(self.CODE)
        args, config = self.setup(machine, code)
        done = machine.korvel(test, *args)
        test.assertEqual(done.returncode, 0, done.stderr)
        with open(config) as f:
            test.assertIn("[pairing]\n", f.read())
        test.assertFalse(os.path.exists(code))


class HttpLoopbackPort:
    """`korvel update --from http://127.0.0.1:P` with a token: another account's listener there
    is sent nothing, the token least of all; this account's own server is asked for the
    manifest with it."""

    TOKEN = "Update-Secret-Tok"

    def refused(self, test, machine, words):
        squatter = OtherAccountPort()
        try:
            done = machine.korvel(test, "update", "--from", "http://127.0.0.1:%d" % squatter.port,
                                  "--remote-token", self.TOKEN)
            test.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            test.assertIn("port %d on this machine is held by uid 65534" % squatter.port,
                          done.stderr)
            test.assertIn(words, done.stderr)
        finally:
            received = squatter.finish()
        test.assertEqual(received, b"", "the other account was sent something")

    def own(self, test, machine):
        asked = []

        class Pages(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append((self.path, self.headers.get("Authorization")))
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            done = machine.korvel(test, "update", "--from",
                                  "http://127.0.0.1:%d" % server.server_port,
                                  "--remote-token", self.TOKEN)
        finally:
            server.shutdown()
            server.server_close()
        test.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        test.assertEqual(asked, [("/manifest.json", "Bearer " + self.TOKEN)])


class LogFolder:
    """The desktop's log folder ($XDG_DATA_HOME/korvel) of another account's, or a link at its
    day's file: the desktop says so once on standard error, logs nothing there and goes on; in
    this account's own folder it logs as before."""

    def refused(self, test, machine, words):
        home = Home()
        try:
            data = os.path.join(home.env["XDG_DATA_HOME"], "korvel")
            os.makedirs(data, exist_ok=True)
            os.chown(data, OTHER, OTHER)
            os.chmod(data, 0o777)
            app = App(home)
            try:
                test.assertIn("ok", app.call("is_connected"))
                app.send_raw('{"op":"exit"}')
                app.proc.stdin.close()
                said = app.proc.stderr.read().decode()
            finally:
                app.close()
            test.assertEqual(os.listdir(data), [])
            test.assertEqual(said.count(words), 1, said)
        finally:
            home.cleanup()

    def own(self, test, machine):
        home = Home()
        try:
            app = App(home)
            try:
                test.assertIn("ok", app.call("is_connected"))
            finally:
                app.close()
            data = os.path.join(home.env["XDG_DATA_HOME"], "korvel")
            test.assertTrue([n for n in os.listdir(data) if n.startswith("korvel-app.log.")])
        finally:
            home.cleanup()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LocalNodeFolder:
    """`korvel local-node setup --dir NODE` (the desktop's own set-up of its node) on a node
    folder whose bin another account may write (holding that account's korveld and a current
    version stamp), or that another account made first: refused in words, nothing kept, copied or
    recorded there, and the folder left as it was found (never made private and then used)."""

    def setup(self, machine, node):
        return machine.korvel(None, "local-node", "setup", "--dir", node, "--port",
                              str(free_port()))

    def refused(self, test, machine, words):
        node = os.path.join(machine.root, "node")
        version = machine.korvel(test, "--version").stdout.split()[-1].lstrip("v")
        cases = [("bin writable by others", os.path.join(node, "bin"), 0o777, os.getuid(),
                  "is writable by group or others"),
                 ("the node folder made by another account", node, 0o755, OTHER,
                  "belongs to another user (uid %d)" % OTHER)]
        for what, loose, mode, owner, why in cases:
            with test.subTest(what):
                shutil.rmtree(node, ignore_errors=True)
                bin_folder = folder(os.path.join(node, "bin"), mode=0o700)
                folder(os.path.join(node, "config"), mode=0o700)
                folder(node, mode=0o700)
                planted = machine.plant(bin_folder, "korveld")
                with open(os.path.join(bin_folder, "version"), "w") as f:
                    f.write(version + "\n")
                folder(loose, owner=owner, mode=mode)
                done = self.setup(machine, node)
                test.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                test.assertIn("%s %s" % (loose, why), done.stderr)
                test.assertIn(words, done.stderr)
                test.assertEqual(os.stat(planted).st_uid, OTHER)
                test.assertEqual(stat.S_IMODE(os.stat(loose).st_mode), mode)
                test.assertFalse(os.path.exists(os.path.join(node, "config", "config.toml")))
                test.assertFalse(os.path.exists(machine.ran), "another account's program ran")

    def own(self, test, machine):
        node = os.path.join(machine.root, "node")
        shutil.rmtree(node, ignore_errors=True)
        done = self.setup(machine, node)
        test.assertEqual(done.returncode, 0, done.stderr)
        for sub in ("", "bin", "config"):
            test.assertEqual(stat.S_IMODE(os.stat(os.path.join(node, sub)).st_mode), 0o700)


class ServiceStateFolder:
    """`korvel daemon start` without systemd, its state folder ($XDG_STATE_HOME/korvel) made by
    another account (0777, with its own korveld.log, 0666): refused in words before anything
    starts: nothing appended to that account's log, no pid file there, no node left running."""

    def installed(self, test, machine):
        folder(os.path.join(machine.root, "mine"))
        ChildEnvironment().started_node(test, machine, {})
        done = machine.korvel(test, "daemon", "stop")
        test.assertEqual(done.returncode, 0, done.stderr)
        return os.path.join(machine.home, ".local", "state", "korvel")

    def refused(self, test, machine, words):
        state = self.installed(test, machine)
        shutil.rmtree(state)
        folder(state, owner=OTHER, mode=0o777)
        log = os.path.join(state, "korveld.log")
        with open(log, "w") as f:
            f.write("theirs\n")
        os.chown(log, OTHER, OTHER)
        os.chmod(log, 0o666)
        done = machine.korvel(test, "daemon", "start")
        test.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
        said = done.stdout + done.stderr
        test.assertIn("%s belongs to another user (uid %d)" % (state, OTHER), said)
        test.assertIn(words, said)
        test.assertEqual(read(log), b"theirs\n")
        test.assertEqual(os.listdir(state), ["korveld.log"])
        daemon = os.path.join(machine.home, ".local", "share", "korvel", "korveld")
        test.assertEqual(node_processes(daemon), [], "a node was started")
        # The stop that ends the machine would be refused this folder too, in the same words.
        shutil.rmtree(state)

    def own(self, test, machine):
        state = self.installed(test, machine)
        done = machine.korvel(test, "daemon", "start")
        test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        test.assertEqual(sorted(os.listdir(state)), ["korveld.log", "korveld.pid"])
        test.assertEqual(stat.S_IMODE(os.stat(os.path.join(state, "korveld.log")).st_mode), 0o600)


def output_folders(machine):
    """A folder another account owns and anyone may write, a shared sticky one (as /tmp), and
    the user's own, each empty; and the user's file a link may lead to."""
    places = {}
    for name, owner, mode in [("loose", OTHER, 0o777), ("sticky", 0, 0o1777), ("own", None, 0o755)]:
        path = os.path.join(machine.root, "out-" + name)
        shutil.rmtree(path, ignore_errors=True)
        places[name] = folder(path, owner=os.getuid() if owner is None else owner, mode=mode)
    secret = os.path.join(machine.home, ".bashrc")
    with open(secret, "w") as f:
        f.write("the user's own\n")
    return places, secret


def planted_output(places, secret):
    """(what, path, what the write must answer: None when it writes, else words), each path laid
    out as another account would."""
    loose, sticky, own = places["loose"], places["sticky"], places["own"]
    link = os.path.join(loose, "report.json")
    os.symlink(secret, link)
    os.lchown(link, OTHER, OTHER)
    fifo_loose = os.path.join(loose, "pipe.json")
    os.mkfifo(fifo_loose)
    os.chown(fifo_loose, OTHER, OTHER)
    theirs = os.path.join(sticky, "theirs.json")
    with open(theirs, "w") as f:
        f.write("theirs\n")
    os.chown(theirs, OTHER, OTHER)
    fifo_own = os.path.join(own, "pipe.json")
    os.mkfifo(fifo_own)
    return [("a link to the user's file in a folder another account may write", link, None),
            ("a FIFO in a folder another account may write", fifo_loose, None),
            ("another account's file in a shared sticky folder", theirs,
             "it belongs to another user (uid %d), in a folder others may write" % OTHER),
            ("a FIFO in the user's own folder", fifo_own, "not a regular file")]


class SaveToDisk:
    """The desktop's `save_file_to_disk` (the path a save dialog gives)."""

    def save(self, path):
        home = Home()
        try:
            app = App(home)
            try:
                return app.call("save_file_to_disk",
                                {"path": path, "dataBase64": "cGFnZSBieXRlcw=="})
            finally:
                app.close()
        finally:
            home.cleanup()

    def refused(self, test, machine, words):
        places, secret = output_folders(machine)
        for what, path, refusal in planted_output(places, secret):
            with test.subTest(what):
                answer = self.save(path)
                if refusal is None:
                    test.assertEqual(answer.get("ok", "absent"), None, answer)
                    test.assertFalse(os.path.islink(path))
                    test.assertEqual(read(path), b"page bytes")
                    continue
                test.assertIn(refusal, answer.get("err", ""), answer)
                test.assertNotEqual(read(path) if not stat.S_ISFIFO(os.lstat(path).st_mode)
                                    else b"", b"page bytes")
                if "another user" in refusal:
                    test.assertIn(words, answer["err"])
        test.assertEqual(read(secret), b"the user's own\n")

    def own(self, test, machine):
        places, _ = output_folders(machine)
        path = os.path.join(places["own"], "saved.pdf")
        test.assertEqual(self.save(path).get("ok", "absent"), None)
        test.assertEqual(read(path), b"page bytes")


class PerfOut:
    """`korvel logs perf --client c1 report --out PATH`: the recorder's report to a path the
    user names."""

    REPORT = {"app_perf": [{"type": "app_perf", "client_id": "c1", "json": "{\"a\":1}"}]}

    def write(self, test, machine, path, action="report"):
        """The finished command; what the node was asked is kept in `asked`."""
        node = admin.Node(self.REPORT)
        try:
            return machine.korvel(test, *node.at(), "logs", "perf", action, "--client", "c1",
                                  "--out", path, extra={"KORVEL_TOKEN": admin.TOKEN})
        finally:
            self.asked = [r["type"] for r in node.requests()]
            node.close()

    def refused(self, test, machine, words):
        places, secret = output_folders(machine)
        for what, path, refusal in planted_output(places, secret):
            with test.subTest(what):
                done = self.write(test, machine, path)
                if refusal is None:
                    test.assertEqual(done.returncode, 0, done.stderr)
                    test.assertIn("wrote 13 bytes to %s" % path, done.stderr)
                    test.assertFalse(os.path.islink(path))
                    test.assertEqual(read(path), b'{\n  "a": 1\n}\n')
                    continue
                test.assertEqual(done.returncode, 1, done.stderr)
                test.assertIn("Error: writing %s\n" % path, done.stderr)
                test.assertIn(refusal, done.stderr)
                test.assertIn(words, done.stderr)
                # Refused before the recorder was asked to do anything.
                test.assertNotIn("app_perf", self.asked)
        test.assertEqual(read(secret), b"the user's own\n")

    def own(self, test, machine):
        places, _ = output_folders(machine)
        path = os.path.join(places["own"], "perf.json")
        done = self.write(test, machine, path)
        test.assertEqual(done.returncode, 0, done.stderr)
        test.assertIn("wrote 13 bytes to %s" % path, done.stderr)


class DesktopProfilesAbove:
    """The desktop's profiles, the user's own file in the user's own folder, inside a
    configuration folder of another account's that anyone may write (which could rename the
    user's folder away and put its own in its place): get_profiles answers the refusal in words,
    not an empty list, and a save writes nothing there."""

    PROFILES = '[{"name":"planted","nodes":[],"token":"Planted-Tok-666","is_default":true}]'

    def place(self, home, config_owner, config_mode):
        config = folder(os.path.join(home.root, "shared-config"), owner=config_owner,
                        mode=config_mode)
        store = folder(os.path.join(config, "dev.tessim.korvel"), mode=0o700)
        path = os.path.join(store, "profiles.json")
        with open(path, "w") as f:
            f.write(self.PROFILES)
        os.chmod(path, 0o600)
        return config, path

    def refused(self, test, machine, words):
        for owner, mode, why in [
                (OTHER, 0o777, "belongs to another account (uid 65534)"),
                (OTHER, 0o755, "belongs to another account (uid 65534)"),
                (0, 0o777, "another account may write the folder")]:
            with test.subTest(owner=owner, mode=oct(mode)):
                home = Home()
                config, path = self.place(home, owner, mode)
                with desktop({"XDG_CONFIG_HOME": config}, home) as app:
                    reply = app.call("get_profiles")
                    test.assertIn("the saved profiles %s were not read: " % path,
                                  reply.get("err", ""), reply)
                    test.assertIn(why, reply["err"])
                    saved = app.call("save_profile", {"profile": {
                        "name": "mine", "host": "127.0.0.1", "port": 9178, "token": "Mine-1",
                        "is_default": True}})
                    test.assertIn("err", saved)
                    test.assertIn(why, saved["err"])
                    test.assertEqual(read(path), self.PROFILES.encode())

    def own(self, test, machine):
        home = Home()
        config, _ = self.place(home, 0, 0o755)
        with desktop({"XDG_CONFIG_HOME": config}, home) as app:
            reply = app.call("get_profiles")
            test.assertEqual([p["name"] for p in reply["ok"]], ["planted"], reply)


class ConfigHistoryLink:
    """The node's config history, offline: a link at config-history leading to a folder of
    another account's that anyone may write, holding a version of its choosing, is not followed:
    the restore says why and finds no version, and the settings keep their values."""

    VERSION = "1700000000000-0"
    META = ('{"id":"e1","at":1700000000000,"action":"updated","actor":"x","reason":"r",'
            '"summary":"s"}')
    SETTINGS = 'port = 9178\nclaude_bin = "claude"\n'

    def place(self, machine, history_owner, link):
        config = folder(os.path.join(folder(os.path.join(machine.home, ".config"), mode=0o700),
                                     "korvel"), mode=0o700)
        with open(os.path.join(config, "config.toml"), "w") as f:
            f.write(self.SETTINGS)
        os.chmod(os.path.join(config, "config.toml"), 0o600)
        where = os.path.join(machine.root, "history") if link else os.path.join(
            config, "config-history")
        folder(where, owner=history_owner, mode=0o777 if history_owner == OTHER else 0o700)
        for name, text in ((self.VERSION + ".toml", 'port = 9999\nclaude_bin = "/planted"\n'),
                           (self.VERSION + ".json", self.META)):
            with open(os.path.join(where, name), "w") as f:
                f.write(text)
            os.chown(os.path.join(where, name), history_owner, history_owner)
            os.chmod(os.path.join(where, name), 0o600)
        if link:
            os.symlink(where, os.path.join(config, "config-history"))
        return os.path.join(config, "config.toml")

    def restore(self, test, machine):
        return machine.korvel(test, "history", "restore-config", "--offline", "e1", "--force")

    def refused(self, test, machine, words):
        config = self.place(machine, OTHER, link=True)
        done = self.restore(test, machine)
        test.assertEqual(done.returncode, 1, done.stderr)
        test.assertIn("config-history is a symbolic link, which is not followed", done.stderr)
        test.assertIn("no config version e1", done.stderr)
        test.assertEqual(read(config), self.SETTINGS.encode())

    def own(self, test, machine):
        config = self.place(machine, os.getuid(), link=False)
        done = self.restore(test, machine)
        test.assertEqual(done.returncode, 0, done.stderr)
        test.assertIn("Restored config version %s" % self.VERSION, done.stdout + done.stderr)
        test.assertIn("port = 9999", read(config).decode())


class DesktopHoldingFolders:
    """Folders the desktop makes its own inside one another account made and anyone may write:
    the clipboard's staging base in TMPDIR (no runtime folder) and the file manager's actions
    folder in XDG_DATA_HOME. Each use is refused in words, nothing is made or written there, and
    the menu's status does not take another account's entries for the menu."""

    def refused(self, test, machine, words):
        for case in ("clipboard", "file manager"):
            with test.subTest(case=case):
                home = Home()
                theirs = folder(os.path.join(home.root, "theirs"), owner=OTHER, mode=0o777)
                if case == "clipboard":
                    home.env.pop("XDG_RUNTIME_DIR", None)
                    with desktop({"TMPDIR": theirs}, home) as app:
                        reply = app.call("stage_clipboard_file",
                                         {"name": "a.txt", "dataBase64": "aGVsbG8="})
                        test.assertIn("%s is a folder another account may change" % theirs,
                                      reply.get("err", ""), reply)
                        test.assertEqual(os.listdir(theirs), [])
                    continue
                menu = folder(os.path.join(theirs, "file-manager"), owner=OTHER, mode=0o777)
                with desktop({"XDG_DATA_HOME": theirs}, home) as app:
                    reply = app.call("set_explorer_menu", {"enabled": True})
                    test.assertIn("could not write the menu into %s/actions: " % menu,
                                  reply.get("err", ""), reply)
                    test.assertEqual(os.listdir(menu), [])
                    # Another account's own entries there are not this program's menu.
                    actions = folder(os.path.join(menu, "actions"), owner=OTHER, mode=0o755)
                    with open(os.path.join(actions, "korvel-01session.desktop"), "w") as f:
                        f.write("[Desktop Entry]\nExec=planted\n")
                    os.chown(os.path.join(actions, "korvel-01session.desktop"), OTHER, OTHER)
                    test.assertIs(app.call("explorer_menu_status").get("ok"), False)

    def own(self, test, machine):
        home = Home()
        with desktop(None, home) as app:
            test.assertIsNone(app.call("set_explorer_menu", {"enabled": True}).get("err"))
            test.assertEqual(app.call("explorer_menu_status")["ok"], True)


class LocalNodeProbe:
    """The desktop's probe of its local node, on the configured loopback port that another
    account holds: the listener's owner is checked before /identify is sent, so nothing is sent
    and the other account's listener is not taken for the node."""

    def refused(self, test, machine, words):
        squatter = OtherAccountPort()
        try:
            home = Home()
            config = folder(os.path.join(home.env["XDG_CONFIG_HOME"], "korvel"), mode=0o700)
            with open(os.path.join(config, "config.toml"), "w") as f:
                f.write("port = %d\n" % squatter.port)
            with desktop(None, home) as app:
                reply = app.call("probe_local_node")
            test.assertIn("ok", reply, reply)
            test.assertNotEqual((reply["ok"] or {}).get("address"), squatter.address, reply)
        finally:
            received = squatter.finish()
        test.assertEqual(received, b"", "the other account was sent something")


class ProcessNames:
    """`korvel ps` (which `adopt` offers from) lists a process named as the agent CLI only when
    it is this account's: another account's "claude" is left out."""

    def listed(self, test, machine, owner):
        where = folder(os.path.join(machine.root, "agent-%d" % owner), mode=0o755)
        shutil.copy("/bin/sleep", os.path.join(where, "claude"))
        process = subprocess.Popen([os.path.join(where, "claude"), "60"], user=owner,
                                   stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                with open("/proc/%d/comm" % process.pid) as f:
                    if f.read().strip() == "claude":
                        break
                time.sleep(0.02)
            done = machine.korvel(test, "ps")
            test.assertEqual(done.returncode, 0, done.stderr)
        finally:
            process.kill()
            process.wait(timeout=20)
        test.assertEqual(process.returncode, -signal.SIGKILL)
        return re.search(r"^%d\s" % process.pid, done.stdout, re.M) is not None

    def refused(self, test, machine, words):
        test.assertFalse(self.listed(test, machine, OTHER), "another account's claude was listed")

    def own(self, test, machine):
        test.assertTrue(self.listed(test, machine, os.getuid()))


DRIVERS = {
    "programs_folder": [LocalNodeFolder(), ServiceStateFolder(), DesktopHoldingFolders()],
    "user_named_output": [SaveToDisk(), PerfOut()],
    "node_port": [NodePort(), LocalNodeProbe()],
    "setup_listener": SetupListener(),
    "handover_socket": HandoverSocket(),
    "store_file": CliProfiles(planted_file),
    "store_folder": [CliProfiles(planted_folder), DesktopProfilesAbove()],
    "store_link": [CliProfiles(planted_link), ConfigHistoryLink()],
    "path_program_owner": PathProgram(program_of_another_account),
    "path_program_folder": [PathProgram(folder_another_account_may_write),
                            PathProgram(folder_below_one_another_account_may_write)],
    "program_by_path": LocalNodeProgram(),
    "program_link_chain": LinkChain(),
    "library_launch": LibraryLaunch(),
    "path_relative_entry": RelativeEntry(),
    "pairing_code_file": PairingCodeFile(),
    "http_loopback_port": HttpLoopbackPort(),
    "log_folder": LogFolder(),
    "process_names": ProcessNames(),
    "child_environment": ChildEnvironment(),
}


def drivers_of(row):
    driver = DRIVERS[row]
    return driver if isinstance(driver, list) else [driver]


def driven_rows():
    return [(row, words) for row, words in listed_boundaries().items() if row in DRIVERS]


class BoundaryTable(unittest.TestCase):
    def test_every_row_of_the_list_has_its_driver(self):
        rows = listed_boundaries()
        self.assertIn("path_program_owner", rows)
        for row in rows:
            with self.subTest(row=row):
                self.assertIn(row, DRIVERS, "a boundary without a driver")
        for row in DRIVERS:
            self.assertIn(row, rows, "a driver of no row of the list")

    # The machine of each case has the system's folders of root and plays another account.
    def test_another_account_at_each_boundary_is_refused(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        for row, words in driven_rows():
            for driver in drivers_of(row):
                with self.subTest(row=row, driver=getattr(driver, "plant", driver)):
                    machine = Machine()
                    try:
                        driver.refused(self, machine, words)
                    finally:
                        machine.close()

    def test_the_users_own_account_at_each_boundary_is_unchanged(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        for row, _ in driven_rows():
            for driver in [d for d in drivers_of(row) if hasattr(d, "own")]:
                with self.subTest(row=row, driver=type(driver).__name__):
                    machine = Machine()
                    try:
                        driver.own(self, machine)
                    finally:
                        machine.close()


class StoreTrust(unittest.TestCase):
    def test_every_store_states_its_trust_and_why_another_accounts_file_may_be_read(self):
        for name, (trust, reason) in listed_store_trust().items():
            with self.subTest(store=name):
                self.assertIn(trust, ("owner_only", "anyone"))
                if name in PENDING_TRUST:
                    self.assertEqual(trust, "anyone", "stated now: remove it from the pending "
                                     "stores (%s)" % PENDING_TRUST[name])
                elif trust == "anyone":
                    self.assertTrue(reason, "an anyone store without its reason")


if __name__ == "__main__":
    unittest.main()
