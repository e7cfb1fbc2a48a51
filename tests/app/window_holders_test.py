"""The records of the torn-out windows each running instance of korvel_app holds open
(".torn-out-windows.held.{run}.{32 zeros}.labels" beside "torn-out-windows.json"), judged by the
identity of the process they name: its id and its start time. A window another running instance
holds open is not restored by a start; a record whose process has ended, or whose id another
process took since, holds nothing and is swept.

- a killed instance's id given to another program in a PID namespace of the test's own (as
  /proc/sys/kernel/ns_last_pid lets root choose the next id): the next start restores the
  windows nobody shows and sweeps the record; an earlier release's record of the id a start is
  given itself holds nothing either;
- each kind of record a start meets, as a table: a live run as named, its id with another start,
  an ended run's, another account's record, and an earlier release's records of the id alone,
  whose process is taken for an instance only while it runs this program as this account."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from headless_harness import App, Home
import process_end  # noqa: E402 (found through the harness's path)
import process_runs  # noqa: E402
import root_needs  # noqa: E402
from other_account import OTHER_UID, ReachableCopies, become_other_account  # noqa: E402

PREFIX = ".torn-out-windows.held."
SUFFIX = "." + "0" * 32 + ".labels"
IN_NAMESPACE = "KORVEL_WINDOW_HOLDERS_IN_PID_NAMESPACE"


def layout_label(resource):
    """The label of a layout window of no profile, node or vault (detached_window_label): the
    first 16 hex digits of the SHA-256 of each part as its 64-bit little-endian length and its
    bytes."""
    identity = b""
    for part in (b"", b"", b"", resource.encode()):
        identity += len(part).to_bytes(8, "little") + part
    return "detached-layout-" + hashlib.sha256(identity).hexdigest()[:16]


def remember(home, resources):
    """The torn-out window file of an earlier run, holding a layout window for each resource."""
    os.makedirs(home.store, mode=0o700, exist_ok=True)
    entries = [{"context": {"kind": "layout", "resourceId": r, "title": r,
                            "label": layout_label(r)}} for r in resources]
    with open(os.path.join(home.store, "torn-out-windows.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f)


def record_path(home, run):
    return os.path.join(home.store, PREFIX + run + SUFFIX)


def plant_record(home, run, labels, owner=None):
    path = record_path(home, run)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(label + "\n" for label in labels))
    os.chmod(path, 0o600)
    if owner is not None:
        os.chown(path, owner, owner)
    return path


def ended_pid():
    child = subprocess.Popen(["true"])
    child.wait(10)
    return child.pid


def restored(home):
    """What a start of the program restores of the remembered windows; it ends in order."""
    app = App(home)
    try:
        answer = app.call("restore_torn_out_windows")
    finally:
        app.close()
    if "ok" not in answer:
        raise AssertionError("restore_torn_out_windows: %r" % answer)
    return answer["ok"]


class NamedAsThisProgram:
    """A live process whose name is this program's (a copy of sleep named korvel_app), run as
    this account or, with `as_other`, as the other account (uid 65534)."""

    def __init__(self, as_other=False):
        self.folder = tempfile.mkdtemp(prefix="korvel-holder-")
        program = os.path.join(self.folder, "korvel_app")
        shutil.copy2(shutil.which("sleep"), program)
        self.copies = None
        preexec = None
        if as_other:
            self.copies = ReachableCopies(program)
            program = self.copies.paths["korvel_app"]
            preexec = become_other_account
        self.proc = subprocess.Popen([program, "600"], preexec_fn=preexec)

    def end(self):
        self.proc.terminate()
        self.proc.wait(10)
        if self.copies:
            self.copies.cleanup()
        shutil.rmtree(self.folder, ignore_errors=True)


class TheRecordsAStartMeets(unittest.TestCase):
    def setUp(self):
        self.label = layout_label("kept")

    def meet(self, run, owner=None):
        """Restores with a record of `run` holding the remembered window: how many windows were
        restored, and whether the record is still there."""
        home = Home()
        try:
            remember(home, ["kept"])
            path = plant_record(home, run, [self.label], owner)
            count = restored(home)
            return count, os.path.exists(path)
        finally:
            home.cleanup()

    def test_a_record_holds_the_window_only_while_its_process_runs_as_named(self):
        me = os.getpid()
        start = process_runs.start_of(me)
        cases = [
            ("a live run as it started", "%d-%d" % (me, start), None, (0, True)),
            ("a live process's id with an earlier start", "%d-%d" % (me, start - 1), None,
             (1, False)),
            ("a live process's id with a later start", "%d-%d" % (me, start + 1), None,
             (1, False)),
            ("an ended run's", "%d-%d" % (ended_pid(), start), None, (1, False)),
            # Another account's record says nothing of this account's instances; it is not this
            # account's to remove either.
            ("another account's record of a live run", "%d-%d" % (me, start), OTHER_UID,
             (1, True)),
            # An earlier release's record names the process by its id alone.
            ("the id alone of a live program that is not this one", "%d" % me, None, (1, False)),
            ("the id alone of an ended run", "%d" % ended_pid(), None, (1, False)),
        ]
        for what, run, owner, expected in cases:
            with self.subTest(what):
                if owner is not None:
                    root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
                self.assertEqual(self.meet(run, owner), expected)

    def test_a_record_of_the_id_alone_is_an_instances_while_this_program_runs_there_as_this_account(
            self):
        for what, as_other, expected in (("this account's", False, (0, True)),
                                         ("another account's", True, (1, False))):
            with self.subTest(what):
                if as_other:
                    root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
                holder = NamedAsThisProgram(as_other)
                try:
                    self.assertEqual(self.meet("%d" % holder.proc.pid), expected)
                finally:
                    holder.end()


def under_the_id(pid, start, tries=20):
    """What `start()` starts, started under the id `pid`, which no process has now: in a PID
    namespace of this process's own, where nothing else starts processes, the kernel gives the id
    after the one written to ns_last_pid."""
    for _ in range(tries):
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(pid - 1))
        started, proc = start()
        if proc.pid == pid:
            return started
        raise_if_not_free(pid)
    raise AssertionError("nothing could be started under id %d" % pid)


def raise_if_not_free(pid):
    if os.path.exists("/proc/%d" % pid):
        raise AssertionError("id %d is taken by another process" % pid)


def killed(app):
    """Kills the instance (it leaves its record behind); its id is free once it is reaped."""
    app.proc.send_signal(signal.SIGKILL)
    if app.proc.wait(10) != -signal.SIGKILL:
        raise AssertionError("the instance was not killed")
    for stream in (app.proc.stdin, app.proc.stdout, app.proc.stderr):
        stream.close()
    return app.proc.pid


class AnIdGivenAgain(unittest.TestCase):
    """The kernel gives a killed instance's id to the next process at once in a PID namespace:
    run inside one of the test's own (`unshare -p -f --mount-proc`, as root)."""

    def test_inside_a_pid_namespace_of_its_own(self):
        root_needs.require(root_needs.MOUNT, self)
        unshare = shutil.which("unshare")
        if not unshare:
            self.skipTest("unshare is missing: no PID namespace can be made")
        run = subprocess.run(
            [unshare, "-p", "-f", "--mount-proc", sys.executable, "-m", "unittest", "-v",
             "window_holders_test.InsideAPidNamespace"],
            cwd=os.path.dirname(os.path.abspath(__file__)),
            env=dict(os.environ, **{IN_NAMESPACE: "1"}), capture_output=True, timeout=240)
        output = (run.stdout + run.stderr).decode(errors="replace")
        process_end.no_signal(run, "the cases inside their PID namespace")
        self.assertEqual(run.returncode, 0, output)
        self.assertIn("Ran 2 tests", output)
        self.assertNotIn("skipped", output, output)


class InsideAPidNamespaceCases:
    """The cases AnIdGivenAgain runs inside its namespace (InsideAPidNamespace, defined there
    alone)."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def open_two(self, app):
        labels = []
        for name in ("one", "two"):
            answer = app.call("open_detached_window", {"request": {
                "kind": "layout", "resourceId": name, "title": name}})
            self.assertIn("ok", answer, answer)
            labels.append(answer["ok"])
        return labels

    def test_a_killed_instances_id_taken_by_another_program_holds_nothing(self):
        first = App(self.home)
        labels = self.open_two(first)
        record = record_path(self.home, process_runs.run_text(first.proc.pid))
        # Its record is written with the list's save, which the opens waited for.
        with open(record, encoding="utf-8") as f:
            self.assertEqual(sorted(f.read().split()), sorted(labels))
        pid = killed(first)

        def squat():
            proc = subprocess.Popen(["sleep", "600"])
            if proc.pid != pid:
                proc.kill()
                proc.wait(10)
            return proc, proc

        squatter = under_the_id(pid, squat)
        self.addCleanup(lambda: (squatter.kill(), squatter.wait(10)))
        # The id names a live process again, another program started later.
        named = os.path.basename(record)[len(PREFIX):-len(SUFFIX)]
        self.assertTrue(os.path.exists(record))
        self.assertNotEqual(process_runs.run_text(pid), named)
        later = App(self.home)
        try:
            self.assertEqual(later.call("restore_torn_out_windows").get("ok"), 2)
            self.assertFalse(os.path.exists(record))
        finally:
            later.close()

    def test_an_earlier_releases_record_of_the_id_this_start_is_given_holds_nothing(self):
        remember(self.home, ["kept"])
        # An earlier release's instance of this account, killed, left its record of the id alone.
        earlier = App(self.home)
        pid = killed(earlier)
        path = plant_record(self.home, "%d" % pid, [layout_label("kept")])

        def start():
            app = App(self.home)
            if app.proc.pid != pid:
                app.close()
            return app, app.proc

        later = under_the_id(pid, start)
        try:
            # The process at that id is this start, this program as this account: the record is
            # still no other instance's.
            self.assertEqual(later.call("restore_torn_out_windows").get("ok"), 1)
            self.assertFalse(os.path.exists(path))
        finally:
            later.close()


if os.environ.get(IN_NAMESPACE) == "1":
    class InsideAPidNamespace(InsideAPidNamespaceCases, unittest.TestCase):
        pass


if __name__ == "__main__":
    unittest.main()
