"""Every folder the programs own and change (core/files/folder_turn.h) and every store whose
writers take turns (core/files/store_list.h, `StoreWriters::in_turn`), changed by several writers
at once, one of them killed (SIGKILL) mid-change in some rounds. Each change a writer reports done
is there afterwards, or the writer was refused in words; nothing reported done is lost; no lock
outlives a killed writer, so a later run succeeds; a stage a killed run left is swept by the next.
A folder or store listed there without a driver here fails the table.

The desktop's own set-up of its node runs `korvel local-node setup` as a child, so its writes of
the node's program folder and settings are these commands' too."""

import errno
import fcntl
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402

KORVEL = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else "korvel"
# The release test kit's signer (a test build's only); without it the updates' rounds are skipped.
RELEASE_SIGN = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None
RELEASE_SERVER = os.path.join(HERE, "..", "support", "release_server.py")
LIMIT = 60  # seconds for any one run, a hang guard only
ROUNDS = 8
WRITERS = 3
# An image the copy takes a moment over, so that writers meet in the middle of one another's.
IMAGE_SIZE = 8 << 20
DAEMON_BESIDE = "the daemon is running"
CODE = "ABCDE-FGHJK-MNPQR-STVWX"


def listed_folders():
    with open(os.path.join(ROOT, "core", "files", "folder_turn.h")) as f:
        text = f.read()
    return re.findall(r'TurnedFolder k\w+\{\s*\.folder = "([^"]+)"', text)


def listed_stores_in_turn():
    with open(os.path.join(ROOT, "core", "files", "store_list.h")) as f:
        text = f.read()
    return [re.search(r'\.file = "([^"]+)"', body).group(1)
            for body in re.findall(r"StoreEntry k\w+\{(.*?)\};", text, re.S)
            if "StoreWriters::in_turn" in body]


class Machine:
    """A home of its own: configuration and data folders, service managers that answer yes (so a
    promote's and an install's autostart is registered), and this build's korvel beside a daemon
    image."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        stubs = self.path("stubs")
        os.makedirs(stubs)
        for name, body in (("systemctl", "exit 0\n"), ("loginctl", "exit 0\n"),
                           ("sudo", "exit 1\n"), ("pkexec", "exit 1\n")):
            with open(os.path.join(stubs, name), "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(os.path.join(stubs, name), 0o755)
        programs = self.path("programs")
        os.makedirs(programs)
        shutil.copy2(KORVEL, os.path.join(programs, "korvel"))
        beside = os.path.join(os.path.dirname(KORVEL), "libkorvel_tls.so")
        if os.path.exists(beside):
            shutil.copy2(beside, os.path.join(programs, "libkorvel_tls.so"))
        self.image = os.path.join(programs, "korveld")
        with open(self.image, "wb") as f:
            f.write(b"#!/bin/sh\nexit 0\n" + bytes(IMAGE_SIZE))
        os.chmod(self.image, 0o755)
        self.korvel = os.path.join(programs, "korvel")
        self.env = {"PATH": stubs + ":/usr/bin:/bin", "HOME": self.root,
                    "XDG_CONFIG_HOME": self.path("config"), "XDG_DATA_HOME": self.path("data"),
                    "XDG_RUNTIME_DIR": self.root, "KORVEL_SYSTEM_ROOT": self.path("sysroot")}

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, *args):
        return subprocess.Popen([self.korvel, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)

    def run(self, test, *args):
        done = self.start(*args)
        out, err = done.communicate(timeout=LIMIT)
        process_end.no_signal(done, "korvel " + " ".join(args[:2]))
        return done.returncode, out.decode(), err.decode()

    def close(self):
        self.dir.cleanup()


class Writer:
    """One writer of a round: its words, its run, and how it ended (None when killed)."""

    def __init__(self, machine, args):
        self.args = args
        self.proc = machine.start(*args)
        self.killed = False
        self.code = self.out = self.err = None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.killed = True

    def finish(self):
        out, err = self.proc.communicate(timeout=LIMIT)
        self.out, self.err = out.decode(), err.decode()
        self.code = self.proc.returncode
        if self.killed:
            # It may have ended by itself just before the signal.
            self.killed = self.code == -signal.SIGKILL
            if not self.killed and self.code < 0:
                process_end.no_signal(self.proc, "korvel " + " ".join(self.args[:2]))
        else:
            process_end.no_signal(self.proc, "korvel " + " ".join(self.args[:2]))
        return self

    @property
    def done(self):
        return not self.killed and self.code == 0


def run_round(machine, argv_list, kill_one, rng):
    """Starts every writer at once; in a round that kills, one of them is killed a moment in."""
    writers = [Writer(machine, args) for args in argv_list]
    try:
        if kill_one:
            time.sleep(rng.uniform(0.0, 0.08))
            rng.choice(writers).kill()
        return [w.finish() for w in writers]
    finally:
        for w in writers:
            if w.proc.poll() is None:
                w.proc.kill()
                w.proc.wait()


def refused_in_words(test, writer):
    test.assertNotEqual(writer.code, 0)
    test.assertEqual(writer.code, 1, writer.err)
    test.assertTrue(writer.err.strip(), "a refusal says why")
    test.assertEqual(writer.out, "", "a refused run reports nothing done")


def node_settings(node):
    with open(os.path.join(node, "config", "config.toml"), "rb") as f:
        return tomllib.load(f)


def stages_in(folder):
    return sorted(n for n in os.listdir(folder) if ".new-" in n or ".restoring" in n)


class LocalNodeProgramFolder:
    """`korvel local-node setup --dir D` from nothing, several at once: each that says it is done
    names a program that is there, whole."""
    folder = "local-node/bin"

    def round(self, test, machine, number, rng):
        node = machine.path("nodes", "n%d" % number)
        port = str(20000 + number * 2)
        writers = run_round(machine, [["local-node", "setup", "--dir", node, "--port", port]] *
                            WRITERS, number % 2 == 1, rng)
        daemon = os.path.join(node, "bin", "korveld")
        for w in writers:
            if w.killed:
                continue
            if w.code == 0:
                said = json.loads(w.out)
                test.assertEqual(said["daemon"], daemon)
                test.assertTrue(os.path.isfile(daemon), "a set-up reported done lost its program")
                test.assertEqual(os.path.getsize(daemon), os.path.getsize(machine.image))
                test.assertTrue(os.access(daemon, os.X_OK))
            else:
                refused_in_words(test, w)
                test.assertIn("another set-up of %s is under way" % node, w.err)
        # No lock outlives a killed writer, and the next run sweeps what it left.
        code, out, err = machine.run(test, "local-node", "setup", "--dir", node, "--port", port)
        test.assertEqual((code, err), (0, ""))
        test.assertTrue(os.path.isfile(daemon))
        if stages_in(os.path.join(node, "bin")):
            # The version was current, so the run copied nothing and swept nothing; a refresh
            # sweeps what the killed run left.
            os.remove(os.path.join(node, "bin", "version"))
            test.assertEqual(machine.run(test, "local-node", "setup", "--dir", node, "--port",
                                         port)[0], 0)
        test.assertEqual(stages_in(os.path.join(node, "bin")), [])


class NodeSettings:
    """The local node's settings changed at once by a set-up that adds a pairing code and by a
    promote, one of them killed in some rounds: what each reports done is in the settings."""
    file = "config.toml"

    def round(self, test, machine, number, rng):
        node = machine.path("nodes", "s%d" % number)
        port = str(21000 + number * 2)
        code, _, err = machine.run(test, "local-node", "setup", "--dir", node, "--port", port)
        test.assertEqual((code, err), (0, ""))
        codes = machine.path("codes")
        os.makedirs(codes, mode=0o700, exist_ok=True)
        code_file = os.path.join(codes, "code-%d" % number)
        with open(code_file, "w") as f:
            f.write(CODE)
        os.chmod(code_file, 0o600)
        setup = ["local-node", "setup", "--dir", node, "--port", port,
                 "--pairing-code-file", code_file]
        promote = ["local-node", "promote", "--dir", node]
        set_up, promoted = run_round(machine, [setup, promote], number % 3 == 2, rng)
        settings = node_settings(node)  # whole TOML, whoever was killed
        if set_up.done:
            test.assertIn("pairing", settings, "a pairing code reported written is lost")
            test.assertTrue(json.loads(set_up.out)["config_written"])
        elif not set_up.killed:
            refused_in_words(test, set_up)
            test.assertIn("runs on its own", set_up.err)
            test.assertTrue(os.path.exists(code_file), "a refused set-up keeps the code file")
        if promoted.done:
            test.assertNotIn("managed_by_app", settings,
                             "a promote reported done was undone: " + repr(settings))
            test.assertTrue(os.path.exists(machine.path("config", "systemd", "user",
                                                        "korveld.service")))
        elif not promoted.killed:
            refused_in_words(test, promoted)
        # No lock outlives a killed writer: a demote and a set-up after it both go through.
        test.assertEqual(machine.run(test, "local-node", "demote", "--dir", node)[::2], (0, ""))
        test.assertIs(node_settings(node).get("managed_by_app"), True)
        test.assertEqual(machine.run(test, "local-node", "setup", "--dir", node, "--port",
                                     port)[::2], (0, ""))


class InstallProgramFolder:
    """`korvel install --user` several at once: each that says it is done left its program whole
    and settings that are one of the installs' own. Without --reinstall (from no install) one of
    them installs and the others leave it alone in words; with it, each replaces the install in
    its turn. Afterwards a run without --reinstall leaves the install alone."""
    folder = "install/program"

    def round(self, test, machine, number, rng):
        install = ["install", "--user", "--non-interactive", "--json", "--port",
                   str(22000 + number * 2)]
        daemon = machine.path("data", "korvel", "korveld")
        config = machine.path("config", "korvel", "config.toml")
        replacing = number % 4 >= 2
        if not replacing and os.path.exists(config):
            os.remove(config)
        runs = [install + ["--reinstall"]] * WRITERS if replacing else [install] * WRITERS
        writers = run_round(machine, runs, number % 2 == 1, rng)
        tokens = []
        for w in writers:
            if w.killed:
                continue
            if w.code == 0:
                tokens.append(json.loads(w.out)["token"])
                test.assertTrue(os.path.isfile(daemon), "an install reported done lost its program")
                test.assertEqual(os.path.getsize(daemon), os.path.getsize(machine.image))
            else:
                refused_in_words(test, w)
                if not replacing:
                    test.assertIn("korveld is already installed here", w.err)
        if not replacing:
            test.assertLessEqual(len(tokens), 1, "two installs at once both reported done")
            if not any(w.killed for w in writers):
                test.assertEqual(len(tokens), 1, [w.err for w in writers])
        if tokens:
            with open(config, "rb") as f:
                test.assertIn(tomllib.load(f)["token"], tokens)
        if os.path.exists(config):
            with open(config, "rb") as f:
                before = f.read()
            code, out, err = machine.run(test, *install)
            test.assertEqual((code, out), (1, ""), err)
            test.assertIn("korveld is already installed here", err)
            with open(config, "rb") as f:
                test.assertEqual(f.read(), before, "a run without --reinstall replaced the install")
        code, out, err = machine.run(test, *install, "--reinstall")
        test.assertEqual(code, 0, err)
        with open(config, "rb") as f:
            test.assertEqual(tomllib.load(f)["token"], json.loads(out)["token"])
        test.assertEqual(stages_in(machine.path("data", "korvel")), [])


class RestoreDatabaseFolder:
    """`korvel history restore-db --offline` several at once: each that says it is done left the
    chosen copy as the database, and no run removes another's copy."""
    folder = "node/data"

    def round(self, test, machine, number, rng):
        data = machine.path("node%d" % number, "data")
        os.makedirs(os.path.join(data, "pre-update"), mode=0o700)
        os.chmod(os.path.dirname(data), 0o700)
        os.chmod(data, 0o700)
        config = machine.path("node%d" % number, "config.toml")
        with open(config, "w") as f:
            f.write('port = 9178\ntoken = "T"\n')
        os.chmod(config, 0o600)
        with open(os.path.join(data, "data.sqlite3"), "w") as f:
            f.write("current")
        chosen = b"chosen" + bytes(IMAGE_SIZE)
        with open(os.path.join(data, "pre-update", "1.15.70.sqlite3"), "wb") as f:
            f.write(chosen)
        restore = ["history", "restore-db", "1.15.70", "--offline", "--config", config,
                   "--data-dir", data]
        writers = run_round(machine, [restore] * WRITERS, number % 2 == 1, rng)
        if any(DAEMON_BESIDE in (w.err or "") for w in writers):
            return  # another program's daemon runs on this machine: a restore refuses then
        for w in writers:
            if w.killed:
                continue
            if w.code == 0:
                with open(os.path.join(data, "data.sqlite3"), "rb") as f:
                    test.assertEqual(f.read(), chosen, "a restore reported done was lost")
            else:
                refused_in_words(test, w)
        code, _, err = machine.run(test, *restore)
        if DAEMON_BESIDE in err:
            return
        test.assertEqual(code, 0, err)
        test.assertEqual(stages_in(data), [], "a killed restore's copy was not swept")


class ReleaseServer:
    """tests/support/release_server.py serving a folder on loopback; its end is checked."""

    def __init__(self, folder, *extra):
        self.proc = subprocess.Popen([sys.executable, RELEASE_SERVER, "--dir", folder, *extra],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.strip():
            self.close()
            raise AssertionError("the release server did not start")
        self.base = "http://" + line.split()[-1]

    def close(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            process_end.expect_end(self.proc, "the release server", 0, LIMIT)
        finally:
            self.proc.stdout.close()


def signed_release(folder, version, body):
    """A signed manifest in `folder` offering the command line `version` whose program is `body`."""
    os.makedirs(folder)
    with open(os.path.join(folder, "korvel-new"), "wb") as f:
        f.write(body)
    manifest = os.path.join(folder, "manifest.json")
    record = {"kind": "cli", "platform": "windows-x64", "filename": "korvel-new",
              "url": "korvel-new", "version": version, "build_date": "2026-12-01T00:00:00Z",
              "sha256": "", "size": 0, "signatures": []}
    with open(manifest, "w") as f:
        json.dump({"version": version, "artifacts": [record]}, f)
    signed = subprocess.run([RELEASE_SIGN, "--manifest", manifest, "--artifacts-dir", folder],
                            stdout=subprocess.DEVNULL, timeout=LIMIT)
    process_end.no_signal(signed, "korvel-release-sign")
    assert signed.returncode == 0, "the manifest could not be signed"


class UpdateProgramFolder:
    """Two `korvel update` of one program at once: the older release drips in while the newer one
    is put in place. The newer one stays, the other run is refused in words for the program it
    would have undone, and nothing else is left in the program's folder (no stage, no program
    named after the replaced file)."""
    folder = "update/program"
    NEWER = b"#!/bin/sh\necho newer\n"
    OLDER = b"#!/bin/sh\necho older\n" + b"#" * 200

    def round(self, test, machine, number, rng):
        if RELEASE_SIGN is None:
            test.skipTest("only a test build signs releases")
        releases = machine.path("releases%d" % number)
        signed_release(os.path.join(releases, "newer"), "1.15.73", self.NEWER)
        signed_release(os.path.join(releases, "older"), "1.15.72", self.OLDER)
        bin_folder = machine.path("update%d" % number)
        os.makedirs(bin_folder)
        program = os.path.join(bin_folder, "korvel")
        shutil.copy2(KORVEL, program)
        servers = []
        try:
            servers.append(ReleaseServer(os.path.join(releases, "newer")))
            servers.append(ReleaseServer(os.path.join(releases, "older"), "--mode", "drip",
                                         "--drip-ms", "5"))
            env = dict(machine.env, PATH="/usr/bin:/bin")
            slow = subprocess.Popen([program, "update", "--from", servers[1].base],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env)
            with process_end.killed_past(slow, 3 * LIMIT):
                # The slow run has found its program and is fetching the older release.
                seen = b""
                while b"Remote offers" not in seen:
                    line = slow.stdout.readline()
                    test.assertTrue(line, "the slow update ended before its download")
                    seen += line
                fast = subprocess.run([program, "update", "--from", servers[0].base],
                                      stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                      timeout=LIMIT)
                process_end.no_signal(fast, "korvel update (newer)")
                out, err = slow.communicate(timeout=LIMIT)
            process_end.no_signal(slow, "korvel update (older)")
            test.assertEqual(fast.returncode, 0, fast.stderr.decode())
            test.assertIn(b"Installed korvel v", fast.stdout)
            test.assertEqual(slow.returncode, 1, err.decode())
            test.assertIn("was replaced by another update while this one ran", err.decode())
            test.assertNotIn(b"Installed korvel", seen + out)
            with open(program, "rb") as f:
                test.assertEqual(f.read(), self.NEWER, "the older release undid the newer one")
            test.assertEqual(os.listdir(bin_folder), ["korvel"])
        finally:
            for server in servers:
                server.close()


DRIVERS = [LocalNodeProgramFolder(), NodeSettings(), InstallProgramFolder(),
           RestoreDatabaseFolder(), UpdateProgramFolder()]


class EveryWriterTakesItsTurn(unittest.TestCase):
    def test_every_listed_folder_and_store_has_a_driver(self):
        folders = {d.folder for d in DRIVERS if hasattr(d, "folder")}
        stores = {d.file for d in DRIVERS if hasattr(d, "file")}
        self.assertTrue(listed_folders())
        self.assertEqual(set(listed_folders()), folders)
        self.assertEqual(set(listed_stores_in_turn()), stores)

    def test_writers_at_once_keep_every_change_they_report(self):
        rng = random.Random(7)
        for driver in DRIVERS:
            machine = Machine()
            try:
                for number in range(ROUNDS):
                    with self.subTest(driver=type(driver).__name__, round=number):
                        driver.round(self, machine, number, rng)
            finally:
                machine.close()


CRASH_SHIM = os.environ.get("KORVEL_CRASH_SHIM")


class AnUnsyncedProgramFolder(unittest.TestCase):
    """An update whose program's folder cannot be synced once the new program is in place: the
    new program may not survive a power loss, so the run fails in words with a status of 1, never
    ending as a finished update."""

    def test_the_update_fails_when_its_folder_sync_fails(self):
        if RELEASE_SIGN is None:
            self.skipTest("only a test build signs releases")
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        machine = Machine()
        server = None
        try:
            releases = machine.path("releases")
            signed_release(releases, "1.15.73", UpdateProgramFolder.NEWER)
            bin_folder = machine.path("unsynced")
            os.makedirs(bin_folder)
            program = os.path.join(bin_folder, "korvel")
            shutil.copy2(KORVEL, program)
            server = ReleaseServer(releases)
            env = dict(machine.env, PATH="/usr/bin:/bin", LD_PRELOAD=CRASH_SHIM,
                       ASAN_OPTIONS="verify_asan_link_order=0", KORVEL_CRASH_PROGRAM="korvel",
                       KORVEL_CRASH_UNDER=bin_folder, KORVEL_FOLDER_SYNC_ERRNO=str(errno.EIO))
            done = subprocess.run([program, "update", "--from", server.base],
                                  stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                  timeout=LIMIT)
            process_end.no_signal(done, "korvel update")
            err = done.stderr.decode()
            self.assertEqual(done.returncode, 1, err)
            self.assertIn(f"syncing {bin_folder}, so the new program may not survive a power "
                          "loss", err)
        finally:
            if server is not None:
                server.close()
            machine.close()


class AHeldTurn(unittest.TestCase):
    """A turn another program keeps past the bounded wait: the run is refused in words, changes
    nothing and takes no pairing code; once the holder lets go the same run goes through."""

    def setUp(self):
        self.machine = Machine()
        self.node = self.machine.path("node")
        self.port = "24000"
        code, _, err = self.machine.run(self, "local-node", "setup", "--dir", self.node, "--port",
                                        self.port)
        self.assertEqual((code, err), (0, ""))

    def tearDown(self):
        self.machine.close()

    def held(self, path, folder):
        fd = os.open(path, (os.O_RDONLY | os.O_DIRECTORY) if folder else os.O_RDWR)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    def code_file(self):
        path = self.machine.path("code")
        with open(path, "w") as f:
            f.write(CODE)
        os.chmod(path, 0o600)
        return path

    def test_a_set_up_waits_its_turn_at_the_program_folder_then_is_refused_in_words(self):
        bin_folder = os.path.join(self.node, "bin")
        os.remove(os.path.join(bin_folder, "version"))  # the next set-up copies the programs
        code_file = self.code_file()
        before = os.stat(os.path.join(bin_folder, "korveld")).st_ino
        fd = self.held(bin_folder, folder=True)
        try:
            code, out, err = self.machine.run(self, "local-node", "setup", "--dir", self.node,
                                              "--port", self.port, "--pairing-code-file",
                                              code_file)
        finally:
            os.close(fd)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("another set-up of %s is under way (%s was kept by another program for "
                      "10 s)" % (self.node, bin_folder), err)
        self.assertEqual(os.stat(os.path.join(bin_folder, "korveld")).st_ino, before)
        self.assertTrue(os.path.exists(code_file), "a refused set-up took the pairing code")
        self.assertNotIn("pairing", node_settings(self.node))
        code, out, err = self.machine.run(self, "local-node", "setup", "--dir", self.node,
                                          "--port", self.port, "--pairing-code-file", code_file)
        self.assertEqual((code, err), (0, ""))
        self.assertIn("pairing", node_settings(self.node))

    def test_a_promote_waits_its_turn_at_the_settings_then_is_refused_in_words(self):
        lock = os.path.join(self.node, "config", "settings.lock")
        self.assertTrue(os.path.exists(lock), "the set-up took the settings' turn")
        settings = os.path.join(self.node, "config", "config.toml")
        with open(settings, "rb") as f:
            before = f.read()
        fd = self.held(lock, folder=False)
        try:
            code, out, err = self.machine.run(self, "local-node", "promote", "--dir", self.node)
        finally:
            os.close(fd)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("locking %s\n" % lock, err)
        self.assertIn("another program kept it for 10 s", err)
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.machine.path("config", "systemd", "user",
                                                          "korveld.service")))
        code, out, err = self.machine.run(self, "local-node", "promote", "--dir", self.node)
        self.assertEqual((code, err), (0, ""))
        self.assertNotIn("managed_by_app", node_settings(self.node))


if __name__ == "__main__":
    unittest.main()
