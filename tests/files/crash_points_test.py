"""Every change of several steps the programs make, driven through their own commands with every
file call counted (tests/support/crash_point_shim.cpp, preloaded): killed before each call and
each call failed in turn (a full disk, an I/O error), the files hold the old state or the new one,
or a record the next run completes in words; the next run then reads them and ends with the new
state. A run that succeeds answers only after the syncs its change depends on: every rename, link
and folder it made is covered by a sync of its folder (and every renamed file by a sync of its
bytes) before the answer, which is what a power loss keeps.

CHANGES is the table of changes. With KORVEL_CRASH_FIGURES set, each change's steps, crash points
and faults found are written to standard error."""

import base64
import concurrent.futures
import errno
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

KORVEL = os.environ.get("KORVEL", "korvel")
KORVEL_APP = os.environ.get("KORVEL_APP")
SHIM = os.environ.get("KORVEL_CRASH_SHIM")
LIMIT = 60
# Fixtures cut short at once.
WORKERS = 4
# The ways a call is cut short: the program killed before it, or the call failing with a full
# disk or an I/O error (the programs answer both alike: the one tried is taken in turn).
FAILURES = [errno.ENOSPC, errno.EIO]
# The shim's play of a file system that makes no hard links (exFAT, FAT, many FUSE ones).
NO_LINKS = {"KORVEL_CRASH_NO_LINKS": "1"}


def faults_at(at):
    return ["kill", FAILURES[at % len(FAILURES)]]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
        return None


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def cli_to_link(root):
    """The CLI to link into the fixtures under `root`: the built file, or, where the build lies on
    another file system than `root`, one copy of it beside `root`, made once before any fixture
    runs (a program written while another thread starts one is busy: its descriptor is in that
    child until it runs)."""
    built = os.path.realpath(KORVEL)
    if os.stat(built).st_dev == os.stat(root).st_dev:
        return built
    copy = os.path.join(root, "korvel")
    if not os.path.exists(copy):
        shutil.copy2(built, copy)
    return copy


def programs(root, image):
    """A folder with this CLI (a link of the built file, see cli_to_link) and a small node program
    beside it, which is what the CLI copies as the node's: the CLI's path and the program's
    bytes."""
    folder = os.path.join(root, "programs")
    os.makedirs(folder, mode=0o755)
    cli = os.path.join(folder, "korvel")
    os.link(cli_to_link(os.path.dirname(root)), cli)
    write(os.path.join(folder, "korveld"), image, 0o755)
    return cli, image


class Run:
    """One run of a command under the shim: how it ended, what it said, and its calls."""

    def __init__(self, argv, env, root, at=0, how="kill", log=None, stdin=None):
        self.log = log
        full = dict(env)
        if SHIM:
            full.update({"LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                         "KORVEL_CRASH_UNDER": root, "KORVEL_CRASH_AT": str(at),
                         "KORVEL_CRASH_DO": str(how), "KORVEL_CRASH_LOG": log or ""})
        proc = subprocess.Popen(argv, env=full, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(stdin, timeout=LIMIT)
        self.code = proc.returncode
        self.out, self.err = out.decode(errors="replace"), err.decode(errors="replace")
        self.killed = at > 0 and how == "kill" and self.code == -9

    def check_end(self, test, what):
        """A run not killed on purpose ends with a status, never a signal."""
        if self.killed:
            return
        test.assertGreaterEqual(self.code, 0, "%s ended by %s: %s" % (
            what, process_end.describe(self.code), self.err))

    def calls(self):
        """The counted calls in order, with "- out" lines where the program wrote its answer."""
        with open(self.log) as f:
            return [line.rstrip("\n").split(" ") for line in f if line.strip()]


def parent(path):
    return os.path.dirname(path.rstrip("/"))


def durability_faults(calls, keep=lambda path: True):
    """The names changed (renamed, linked, made) before an answer that no sync of their folder
    covers before it, and files renamed or linked whose bytes were written and not synced before
    that: what a power loss after the answer could take back. A file is followed by what the shim
    names it by (its device and inode), from the descriptor its bytes are written and synced
    through to the names it is linked and renamed under, whatever its path was then (a file made
    without a name has none until it is linked). `keep` picks the paths that count."""
    faults = []
    pending = {}  # folder -> names changed in it and not yet synced
    written, synced = set(), set()
    for call in calls:
        if call[0] == "-":
            for folder, names in pending.items():
                faults += ["%s in %s before the answer" % (n, folder) for n in sorted(names)]
            pending = {}
            continue
        _, kind, path, *rest = call
        # The file the call acts on; a log without it (an older shim) follows paths.
        file = rest.pop() if rest and rest[-1].startswith("@") else path
        if kind == "write":
            written.add(file)
            synced.discard(file)
        elif kind == "fsync":
            synced.add(file)
            pending.pop(path.rstrip("/"), None)
        elif kind in ("rename", "link", "mkdir") and keep(rest[0] if rest else path):
            target = rest[0] if rest else path
            pending.setdefault(parent(target), set()).add(kind + " " + os.path.basename(target))
            if kind == "rename":
                pending.setdefault(parent(path), set()).add(kind + " " + os.path.basename(path))
            if kind in ("rename", "link") and file in written and file not in synced:
                faults.append("%s %s to %s with its bytes not synced" % (
                    path, "renamed" if kind == "rename" else "linked", target))
    return faults


class Change:
    """A row of the table: a fixture, the command that changes it, the states it may be left
    in, and the next run that reads it. `state` answers "old", "new", "pending" (a record the
    next run completes) or a text saying what is wrong."""
    name = ""

    def __init__(self, root):
        self.root = root
        self.env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(root, "home"), "TZ": "UTC",
                    "KORVEL_SYSTEM_ROOT": os.path.join(root, "system")}
        os.makedirs(self.env["HOME"], mode=0o700)

    # Where the shim counts, and what a durability check of a successful run looks at.
    def watched(self):
        return self.root

    def keep(self, path):
        return True


def sqlite_database(folder, rows, wal):
    """A SQLite database "data.sqlite3" in `folder` whose table t holds `rows`: with `wal`, in
    write-ahead-log mode with every row still only in its log, as a node that stopped leaves it
    (the files are copied while the writer is open, before any checkpoint)."""
    import sqlite3
    with tempfile.TemporaryDirectory() as work:
        made = os.path.join(work, "data.sqlite3")
        db = sqlite3.connect(made)
        try:
            if wal:
                db.execute("PRAGMA journal_mode=WAL")
                db.execute("PRAGMA wal_autocheckpoint=0")
            db.execute("CREATE TABLE t (v TEXT)")
            db.executemany("INSERT INTO t VALUES (?)", [(r,) for r in rows])
            db.commit()
            for name in os.listdir(work):
                with open(os.path.join(work, name), "rb") as f:
                    write(os.path.join(folder, name), f.read())
        finally:
            db.close()


def rows_of(folder, names):
    """The rows of table t as SQLite reads the database of `names` (the main file first) in
    `folder`, from a copy (reading changes the files), or a text saying why there are none."""
    import sqlite3
    if read(os.path.join(folder, names[0])) is None:
        return "no %s" % names[0]
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            data = read(os.path.join(folder, name))
            if data is not None:
                write(os.path.join(work, name), data)
        try:
            db = sqlite3.connect(os.path.join(work, names[0]))
            try:
                return [r[0] for r in db.execute("SELECT v FROM t ORDER BY rowid")]
            finally:
                db.close()
        except sqlite3.DatabaseError as error:
            return "SQLite reads no table there (%s)" % error


class RestoreDatabase(Change):
    """`korvel history restore-db --offline` of a node database in write-ahead-log mode whose
    rows are all still in its log: its log is folded into its main file, then the database's
    files get second names as one set in a folder of their own (or copies, synced, where the file
    system makes no second names) and the copy is renamed over the main file's name. Read as SQLite reads it, the name holds the whole old database or the whole
    new one at every step, and the old one is kept whole aside."""
    name = "history restore-db"
    FILES = ["data.sqlite3", "data.sqlite3-wal", "data.sqlite3-shm", "data.sqlite3-journal"]
    OLD = ["old row 1", "old row 2", "old row 3"]
    NEW = ["row of 1.2.3"]

    def __init__(self, root):
        super().__init__(root)
        self.data = os.path.join(root, "node", "data")
        self.config = os.path.join(root, "node", "config", "config.toml")
        write(self.config, b"port = 9178\n", 0o600)
        os.makedirs(os.path.join(self.data, "pre-update"), mode=0o700)
        with tempfile.TemporaryDirectory() as work:
            sqlite_database(work, self.NEW, wal=False)
            write(os.path.join(self.data, "pre-update", "1.2.3.sqlite3"),
                  read(os.path.join(work, "data.sqlite3")))
        sqlite_database(self.data, self.OLD, wal=True)

    def watched(self):
        return self.data

    def command(self):
        return [KORVEL, "history", "restore-db", "1.2.3", "--offline", "--config", self.config]

    def asides(self):
        return [os.path.join(self.data, n) for n in sorted(os.listdir(self.data))
                if n.startswith("data.sqlite3.before-restore")]

    def old_kept_whole(self):
        """The old database whole in one folder aside: none of it split off, none lost."""
        return len([a for a in self.asides() if rows_of(a, self.FILES) == self.OLD]) == 1

    def state(self):
        at_name = rows_of(self.data, self.FILES)
        pending = os.path.exists(os.path.join(self.data, "data.sqlite3.replace-record"))
        if at_name == self.OLD:
            return "pending" if pending else "old"
        if at_name == self.NEW and (pending or self.old_kept_whole()):
            return "pending" if pending else "new"
        return "the name holds %s: the database folder holds %s and beside it %s" % (
            at_name if at_name != self.NEW else "the new database, the old one not kept whole",
            sorted(os.listdir(self.data)),
            [os.listdir(a) for a in self.asides() if os.path.isdir(a)])

    def after_next_run(self, test, state, run):
        test.assertEqual(run.code, 0, run.err)
        if state == "pending":
            test.assertIn("Finished a restore that was cut short", run.out)
        test.assertEqual(rows_of(self.data, self.FILES), self.NEW)
        test.assertTrue(self.old_kept_whole(), self.state())
        test.assertEqual([n for n in os.listdir(self.data) if ".restoring-" in n], [])


class LocalNodeSetup(Change):
    """`korvel local-node setup`: the node's program and this CLI replaced by one rename each,
    over their names."""
    name = "local-node setup"

    def __init__(self, root):
        super().__init__(root)
        self.cli, self.image = programs(root, b"#!/bin/sh\necho the new node\n")
        self.dir = os.path.join(root, "node")
        os.makedirs(self.dir, mode=0o700)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin, mode=0o700)
        # The CLI there is this one already (a link of the same file), so that only the node's
        # program is copied: the CLI's copy goes the same way, and is large.
        os.link(self.cli, os.path.join(self.bin, "korvel"))
        self.old = {"korveld": b"#!/bin/sh\necho the old node\n"}
        write(os.path.join(self.bin, "korveld"), self.old["korveld"], 0o755)
        write(os.path.join(self.bin, "version"), b"0.0.1\n", 0o600)
        self.new = {"korveld": self.image}

    def watched(self):
        return self.bin

    def command(self):
        return [self.cli, "local-node", "setup", "--dir", self.dir]

    def state(self):
        now = {n: read(os.path.join(self.bin, n)) for n in self.old}
        if now == self.old:
            return "old"
        if now == self.new:
            return "new"
        return "the programs are %s" % now

    def after_next_run(self, test, state, run):
        test.assertEqual(run.code, 0, run.err)
        for name, data in self.new.items():
            test.assertEqual(read(os.path.join(self.bin, name)), data, name)
        left = [n for n in os.listdir(self.bin) if ".old-" in n or ".new-" in n]
        test.assertEqual(left, [])


class UserInstall(Change):
    """`korvel install --user`: program, settings, then the service, which is what install and
    doctor read as the install being there."""
    name = "install --user"

    def __init__(self, root):
        super().__init__(root)
        self.cli, self.image = programs(root, b"#!/bin/sh\nsleep 60\n")
        home = self.env["HOME"]
        self.config = os.path.join(home, ".config", "korvel", "config.toml")
        self.unit = os.path.join(home, ".config", "systemd", "user", "korveld.service")
        self.daemon = os.path.join(home, ".local", "share", "korvel", "korveld")
        self.token = None

    def watched(self):
        return self.env["HOME"]

    def keep(self, path):
        # The install's own files; the supervised service's state folder is another change's.
        return not path.startswith(os.path.join(self.env["HOME"], ".local", "state"))

    def command(self):
        return [self.cli, "install", "--user", "--non-interactive", "--json", "--port", "39178"]

    def config_token(self):
        text = read(self.config)
        if text is None:
            return None
        for line in text.decode().splitlines():
            if line.startswith("token = "):
                return json.loads(line[len("token = "):])
        return ""

    def state(self):
        self.token = self.config_token()
        unit = os.path.exists(self.unit)
        if not unit:
            # Settings without the service are an install the next one finishes with them.
            return "old" if self.token is None else "pending"
        if self.token and read(self.daemon) == self.image:
            return "new"
        return "the service is registered with settings %r and program %r" % (
            self.token, read(self.daemon))

    def doctor_says_installed(self):
        run = Run([self.cli, "doctor"], self.env, self.root)
        return "No Korvel daemon is installed on this machine" not in run.out, run

    def after_next_run(self, test, state, run):
        installed, doctor = self.doctor_says_installed()
        if state == "new":
            test.assertEqual(run.code, 1, run.err)
            test.assertIn("korveld is already installed here", run.err)
            test.assertTrue(installed, doctor.out)
            return
        test.assertEqual(run.code, 0, run.err)
        if state == "pending":
            test.assertEqual(json.loads(run.out)["token"], self.token,
                             "an install cut short is finished with the token it made")
        test.assertEqual(self.config_token(), json.loads(run.out)["token"])
        test.assertEqual(read(self.daemon), self.image)
        test.assertTrue(self.doctor_says_installed()[0])

    def before_next_run(self, test, state):
        """What doctor reads agrees with what the next install will do."""
        installed, doctor = self.doctor_says_installed()
        test.assertEqual(installed, state == "new", (state, doctor.out))


CHANGES = [RestoreDatabase, LocalNodeSetup, UserInstall]


def figures(text):
    if os.environ.get("KORVEL_CRASH_FIGURES"):
        sys.stderr.write(text + "\n")


@unittest.skipUnless(SHIM, "KORVEL_CRASH_SHIM names no crash-point library")
class CrashPoints(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="korvel-crash-")
        self.addCleanup(self.dir.cleanup)
        self.cases = 0
        cli_to_link(self.dir.name)  # before the fixtures' threads start

    def fresh(self, change, label=None, env=None):
        """A new fixture of the change in a folder of its own (`label`, else the next number),
        its runs given `env` besides their own."""
        if label is None:
            self.cases += 1
            label = "%d" % self.cases
        root = os.path.join(self.dir.name, label)
        os.makedirs(root, mode=0o700)
        case = change(root)
        case.env.update(env or {})
        return case

    def run_change(self, case, at=0, how="kill"):
        log = os.path.join(case.root, "calls.log")
        if os.path.exists(log):
            os.remove(log)
        return Run(case.command(), case.env, case.watched(), at, how, log)

    def test_a_run_cut_short_at_any_call_leaves_the_old_state_or_the_new(self):
        for change in CHANGES:
            self.walk(change)

    def test_a_restore_where_no_file_takes_a_second_name_is_old_or_new_at_every_step(self):
        """The restore's walk where the data folder's file system makes no hard links (exFAT,
        FAT, many FUSE file systems): the old database is copied aside, each file synced under a
        temporary and then given its name, before anything in the data folder goes."""
        whole = self.walk(RestoreDatabase, NO_LINKS, " where no file takes a second name")
        made_aside = [c for c in whole.calls() if c[0] != "-" and c[1] == "create"
                      and "/data.sqlite3.before-restore/.data.sqlite3." in c[2]]
        self.assertTrue(made_aside, whole.calls())
        self.assertEqual([c for c in whole.calls() if c[0] != "-" and c[1] == "link"], [])

    def walk(self, change, env=None, told=""):
        """Runs the change whole, then cut short at each of its calls in turn (killed, or the call
        failed) in fixtures of their own: each leaves the old state or the new, and the next run
        ends with the new. Answers the whole run."""
        case = self.fresh(change, env=env)
        whole = self.run_change(case)
        whole.check_end(self, change.name)
        self.assertEqual(whole.code, 0, whole.err)
        self.assertEqual(case.state(), "new")
        steps = [c for c in whole.calls() if c[0] != "-"]
        points = [(at, how) for at in range(1, len(steps) + 1) for how in faults_at(at)]
        # Each point in a fixture of its own, a few at once; the checks are told in order.
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            found = list(pool.map(lambda point: self.cut_short(change, *point, env=env), points))
        for (at, how), problem in zip(points, found):
            with self.subTest(change=change.name + told, at=at,
                              call=" ".join(steps[at - 1][1:]), how=how):
                if problem:
                    self.fail(problem)
        figures("%s%s: %d steps, %d crash points, %d left neither old nor new" % (
            change.name, told, len(steps), len(points), sum(map(bool, found))))
        return whole

    def cut_short(self, change, at, how, env=None):
        """What is wrong once the run is cut short at call `at`, and once the next run read the
        files; none when nothing is. The fixture goes after."""
        case = self.fresh(change, "%s-%d-%s%s" % (change.__name__, at, how,
                                                    "-no-links" if env else ""), env)
        try:
            run = self.run_change(case, at, how)
            run.check_end(self, change.name)
            if how == "kill":
                self.assertTrue(run.killed, "the run did not reach its call %d: %s" % (at, run.err))
            state = case.state()
            self.assertIn(state, ("old", "new", "pending"), run.err)
            if hasattr(case, "before_next_run"):
                case.before_next_run(self, state)
            after = Run(case.command(), case.env, case.watched())
            after.check_end(self, change.name)
            case.after_next_run(self, state, after)
            return None
        except AssertionError as failed:
            return str(failed)
        finally:
            shutil.rmtree(case.root, ignore_errors=True)

    def test_success_is_answered_after_the_syncs_it_depends_on(self):
        for change, env in [(c, None) for c in CHANGES] + [(RestoreDatabase, NO_LINKS)]:
            with self.subTest(change=change.name, env=env):
                case = self.fresh(change, env=env)
                run = self.run_change(case)
                run.check_end(self, change.name)
                self.assertEqual(run.code, 0, run.err)
                found = durability_faults(run.calls(), case.keep)
                figures("%s: %d changes a power loss could take back after the answer" % (
                    change.name, len(found)))
                self.assertEqual(found, [])

    def test_a_promoted_nodes_setup_is_refused_before_anything_changes(self):
        case = self.fresh(LocalNodeSetup)
        write(os.path.join(case.dir, "config", "config.toml"), b"port = 9178\ntoken = \"t\"\n",
              0o600)
        run = Run(case.command(), case.env, case.dir, log=os.path.join(case.root, "calls.log"))
        run.check_end(self, "local-node setup")
        self.assertEqual(run.code, 1)
        self.assertIn("runs on its own (promoted) and updates itself; run `korvel local-node "
                      "demote` first", run.err)
        changed = [c for c in run.calls() if c[0] != "-" and "/bin/" in c[2]]
        self.assertEqual(changed, [])
        self.assertEqual(case.state(), "old")


@unittest.skipUnless(SHIM, "KORVEL_CRASH_SHIM names no crash-point library")
class FirstSaves(unittest.TestCase):
    """The command line's first save in a new home makes the configuration folders: each is
    synced in the folder it was made in before the save is answered. Where the file system makes
    no hard links, the file written without a name first (O_TMPFILE), which takes its name by a
    link, is written under its temporary name instead, as durably."""

    def test_a_first_profile_syncs_every_folder_it_makes(self):
        for extra in ({}, NO_LINKS):
            with self.subTest(env=extra), \
                    tempfile.TemporaryDirectory(prefix="korvel-first-save-") as root:
                home = os.path.join(root, "home")
                os.makedirs(home, mode=0o700)
                env = {"PATH": "/usr/bin:/bin", "HOME": home, "TZ": "UTC", "KORVEL_TOKEN": "t",
                       "KORVEL_SYSTEM_ROOT": os.path.join(root, "system"), **extra}
                log = os.path.join(root, "calls.log")
                run = Run([KORVEL, "profile", "add", "home", "--host", "127.0.0.1", "--port",
                           "9178"], env, home, log=log)
                run.check_end(self, "profile add")
                self.assertEqual(run.code, 0, run.err)
                made = [c for c in run.calls() if c[0] != "-" and c[1] == "mkdir"]
                self.assertTrue(any(c[2].rstrip("/") == os.path.join(home, ".config")
                                    for c in made), made)
                saved = [os.path.join(d, n) for d, _, names in os.walk(home) for n in names
                         if n == "profiles.toml"]
                self.assertEqual(len(saved), 1, saved)
                self.assertEqual(stat.S_IMODE(os.stat(saved[0]).st_mode), 0o600)
                found = durability_faults(run.calls())
                figures("profile add in a new home%s: %d changes a power loss could take back "
                        "after the answer" % (" without links" if extra else "", len(found)))
                self.assertEqual(found, [])


@unittest.skipUnless(SHIM and KORVEL_APP, "no crash-point library or no korvel_app")
class DesktopSaves(unittest.TestCase):
    """The desktop's saves: a download is answered only once its name is synced in its folder,
    and the first save in a fresh home syncs each folder it makes in that folder's parent."""

    def test_a_saved_download_and_new_store_folders_are_synced_before_the_answer(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
        from headless_harness import App, Home
        home = Home()
        self.addCleanup(home.cleanup)
        log = os.path.join(home.root, "..", os.path.basename(home.root) + ".calls")
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        env = {"LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
               "KORVEL_CRASH_UNDER": home.root, "KORVEL_CRASH_AT": "0", "KORVEL_CRASH_LOG": log}
        app = App(home, env)
        try:
            saved = app.call("stage_local_download", {
                "filename": "notes.txt", "dataBase64": base64.b64encode(b"the notes").decode()})
            self.assertIn("ok", saved, saved)
            profile = app.call("save_profile", {"profile": {
                "name": "p", "token": "t", "is_default": False,
                "nodes": [{"address": "127.0.0.1:9178"}]}})
            self.assertIn("ok", profile, profile)
        finally:
            app.close()
        path = saved["ok"]
        self.assertEqual(read(path), b"the notes")
        with open(log) as f:
            calls = [line.rstrip("\n").split(" ") for line in f if line.strip()]
        store = home.store
        watched = (os.path.dirname(path), store)

        def keep(changed):
            # What is in the download's folder, and each of the two folders with every folder
            # above it that was made.
            return (changed.startswith(os.path.dirname(path) + "/")
                    or any(folder.startswith(changed) for folder in watched))

        found = durability_faults(calls, keep)
        figures("desktop saves (%s): %d changes a power loss could take back after the answer" % (
            ", ".join(watched), len(found)))
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
