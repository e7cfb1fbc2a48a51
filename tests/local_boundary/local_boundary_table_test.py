"""The local boundary's table, row by row: each boundary of the list
(platform/local_boundary/boundary_list.h) met by another account of the machine (uid 65534,
owning files and folders the test makes) and refused in the row's words, with nothing run,
recorded, handed on or written through a link; and the same boundary used by the user's own
account, unchanged. A row of the list without a driver here fails the table, but for the rows
whose driver another change brings (PENDING_DRIVERS, which the lead empties as they land).

Every store of the store list (core/files/store_list.h) states its trust, an `anyone` row with
its reason."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402

TREE = os.path.join(HERE, "..", "..")
BOUNDARY_LIST = os.path.join(TREE, "platform", "local_boundary", "boundary_list.h")
STORE_LIST = os.path.join(TREE, "core", "files", "store_list.h")
KORVEL = os.environ.get("KORVEL", "korvel")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
OTHER = 65534
RUN_LIMIT = 120

# Rows whose driver another change brings, with that change. Once it has landed, its row here
# goes (and the row without its driver fails the table).
PENDING_DRIVERS = {
    "node_port": "h-port (a squatter on the node's port)",
    "setup_listener": "h-listener (a peer on the GitHub App set-up listener)",
    "handover_socket": "h-listener (a listener on the hand-over socket)",
}
# Stores whose trust another change states: it goes once that change has landed.
PENDING_TRUST = {}


def literal_text(fragment):
    """The text of adjacent C++ string literals."""
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', fragment))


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
    with open(STORE_LIST) as f:
        text = f.read()
    stores = {}
    for entry in re.findall(r"StoreEntry k\w+\{(.*?)\};", text, re.S):
        name = re.search(r'\.file = "([^"]+)"', entry).group(1)
        trust = re.search(r"\.trust = StoreTrust::(\w+),", entry)
        reason = re.search(r"\.anyone_because =((?:\s*\"(?:[^\"\\]|\\.)*\")+)", entry)
        stores[name] = (trust.group(1) if trust else None,
                        literal_text(reason.group(1)) if reason else "")
    return stores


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
        test.assertEqual(done.returncode, 0, done.stderr)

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


DRIVERS = {
    "store_file": CliProfiles(planted_file),
    "store_folder": CliProfiles(planted_folder),
    "store_link": CliProfiles(planted_link),
    "path_program_owner": PathProgram(program_of_another_account),
    "path_program_folder": [PathProgram(folder_another_account_may_write),
                            PathProgram(folder_below_one_another_account_may_write)],
    "path_relative_entry": RelativeEntry(),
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
                if row in PENDING_DRIVERS:
                    self.assertNotIn(row, DRIVERS, "driven here now: remove it from the pending "
                                     "rows (%s)" % PENDING_DRIVERS[row])
                else:
                    self.assertIn(row, DRIVERS, "a boundary without a driver")
        for row in list(DRIVERS) + list(PENDING_DRIVERS):
            self.assertIn(row, rows, "a driver of no row of the list")

    def test_another_account_at_each_boundary_is_refused(self):
        for row, words in driven_rows():
            for driver in drivers_of(row):
                with self.subTest(row=row, driver=getattr(driver, "plant", driver)):
                    machine = Machine()
                    try:
                        driver.refused(self, machine, words)
                    finally:
                        machine.close()

    def test_the_users_own_account_at_each_boundary_is_unchanged(self):
        for row, _ in driven_rows():
            with self.subTest(row=row):
                machine = Machine()
                try:
                    drivers_of(row)[0].own(self, machine)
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
