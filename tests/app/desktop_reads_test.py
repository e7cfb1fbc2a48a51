"""The files korvel_app reads that it does not keep as stores of its own (the local node's
configuration and program stamp, its daily logs, the user's user-dirs.dirs, the installed node's
configuration) and the desktop entry it writes, under the faults of a hostile machine: a FIFO or
a device in a file's place is refused at once and holds up neither an answer nor the exit; a
configuration that cannot be read starts no node and says why; two instances sharing a data
folder run one node; a full disk leaves the log whole lines; a link is written through."""

import os
import stat
import time
import unittest

from headless_harness import App, Home
from local_node_test import LocalNodeCase, free_port
from other_account import OTHER_UID, become_other_account
import root_needs

# The stand-in node: records each start where the test looks, then waits to be stopped.
MARKED_NODE = """#!/bin/sh
echo "start $$" >> "{marker}"
exec sleep 60
"""

PROMOTED = 'port = 7123\nbind = "127.0.0.1"\ntoken = "local-node-token"\n'
MANAGED = PROMOTED + "managed_by_app = true\n"


def make_fifo(path):
    os.mkfifo(path, 0o600)


def make_device_link(path):
    os.symlink("/dev/zero", path)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


class LocalNodeConfigurationFaults(LocalNodeCase):
    """A configuration of the local node that cannot be read, or is not text within its bound, is
    never taken for the application's own: the node is not started (it may be one the user
    promoted and runs), and the status says why in words."""

    def marked_node(self):
        self.marker = os.path.join(self.home.root, "node-marker")
        return MARKED_NODE.format(marker=self.marker)

    def node_starts(self):
        try:
            with open(self.marker) as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def test_a_configuration_that_cannot_be_read_starts_no_node(self):
        config = lambda: os.path.join(self.dir, "config", "config.toml")  # noqa: E731
        cases = [
            ("not UTF-8", lambda text: write_bytes(config(), text.encode() + b"# caf\xe9\n"),
             "stream did not contain valid UTF-8"),
            ("past its bound", lambda text: write_bytes(
                config(), text.encode() + b"#" * (1 << 20) + b"\n"), "larger than 1048576 bytes"),
            ("a FIFO", lambda text: make_fifo(config()), "the path leads to a FIFO"),
            ("a device", lambda text: make_device_link(config()),
             "the path leads to a character device"),
        ]
        for kind, text in (("promoted", PROMOTED), ("managed", MANAGED)):
            for name, place, words in cases:
                # A runtime folder of its own, so that an instance an earlier case left behind
                # is not handed this one's start.
                run = os.path.join(self.home.root, "run-%s-%s" % (kind, name.replace(" ", "-")))
                os.makedirs(run, mode=0o700)
                with self.subTest(config=kind, fault=name):
                    self.install_cli(self.marked_node())
                    self.lay_out(free_port(), node_script=self.marked_node())
                    os.remove(config())
                    place(text)
                    try:
                        self.start({"XDG_RUNTIME_DIR": run})
                        status = self.status()
                        self.assertEqual(status["state"], "failed", status)
                        self.assertIn("reading %s: " % config(), status["error"])
                        self.assertIn(words, status["error"])
                        # The start at the set-up would have run by now; a request to start is
                        # refused in the same words.
                        control = self.app.call("local_node_service_control",
                                                {"action": "start"})
                        self.assertIn(words, control.get("err", ""), control)
                        self.assertEqual(self.node_starts(), [])
                        app, self.app = self.app, None
                        app.close()
                        self.assertEqual(self.node_starts(), [])
                    finally:
                        # The next case writes a file of its own here.
                        os.remove(config())
                        if self.app:
                            app, self.app = self.app, None
                            app.close()
                        if os.path.exists(self.marker):
                            os.remove(self.marker)

    def test_a_configuration_the_account_may_not_open_starts_no_node(self):
        self.install_cli(self.marked_node())
        self.lay_out(free_port(), node_script=self.marked_node())
        config = os.path.join(self.dir, "config", "config.toml")
        write_bytes(config, PROMOTED.encode())
        # Root opens any file: it runs the program as another account, given the home. Any other
        # account cannot open a file of mode 0 of its own.
        as_another = root_needs.unmet(root_needs.ANOTHER_ACCOUNT) is None
        if as_another:
            for at, dirs, files in os.walk(self.home.root):
                for name in [at] + [os.path.join(at, n) for n in dirs + files]:
                    os.lchown(name, OTHER_UID, OTHER_UID)
        os.chmod(config, 0)
        self.app = App(self.home, {"VERSION_STAMP": "1.15.71"},
                       preexec_fn=become_other_account if as_another else None,
                       program=self.app_path)
        status = self.status()
        self.assertEqual(status["state"], "failed", status)
        self.assertIn("reading %s: Permission denied" % config, status["error"])
        self.app.close()
        self.app = None
        self.assertEqual(self.node_starts(), [])

    def test_a_fifo_for_the_program_stamp_holds_up_no_exit(self):
        self.install_cli(self.marked_node())
        self.lay_out(free_port(), node_script=self.marked_node())
        stamp = os.path.join(self.dir, "bin", "version")
        os.remove(stamp)
        make_fifo(stamp)
        self.start()
        self.assertIn("state", self.status())
        self.app.close()
        self.app = None


def started(marker, count, timeout=10):
    """The starts the stand-in node recorded, once there are `count` of them (a node records its
    start a while after the application started it) or as they are at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(marker) as f:
                starts = f.read().split("\n")[:-1]
        except FileNotFoundError:
            starts = []
        if len(starts) >= count or time.monotonic() > deadline:
            return starts
        time.sleep(0.05)


class TwoInstances(LocalNodeCase):
    """Two instances sharing a data folder (each with a runtime folder of its own, or the second
    would hand over to the first) run one node on one node folder. Each says what the node does
    now, looked at afresh: the other instance's node is running there, and stopped once that
    instance has ended; a stop or restart of the other's node is refused in words and leaves it
    running; the second starts it once the first has ended."""

    def test_one_node_for_one_node_folder(self):
        port = free_port()
        self.install_cli()
        self.lay_out(port)
        run_b = os.path.join(self.home.root, "run-b")
        os.makedirs(run_b, mode=0o700)
        first = App(self.home, {"VERSION_STAMP": "1.15.71"}, program=self.app_path)
        second = App(self.home, {"VERSION_STAMP": "1.15.71", "XDG_RUNTIME_DIR": run_b},
                     program=self.app_path)
        try:
            node = self.node_pid(other_than=0)
            self.assertTrue(node)
            statuses = []
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                statuses = [app.call("local_runtime_status")["ok"] for app in (first, second)]
                if all(s["state"] == "running" for s in statuses):
                    break
                time.sleep(0.1)
            self.assertEqual([s["state"] for s in statuses], ["running", "running"], statuses)
            # The instance that runs it knows its process; the other may not.
            pids = [s["pid"] for s in statuses]
            self.assertIn(node, pids, statuses)
            running, waiting = (first, second) if pids[0] == node else (second, first)
            self.assertIn(waiting.call("local_runtime_status")["ok"]["pid"], (0, node))
            for action in ("stop", "restart"):
                with self.subTest(action=action):
                    answer = waiting.call("local_node_service_control", {"action": action})
                    self.assertEqual(
                        answer.get("err"),
                        "Another instance of the app runs the local node in %s; stop it in that "
                        "instance." % self.dir)
                    self.assertTrue(os.path.exists("/proc/%d" % node))
                    self.assertEqual(running.call("local_runtime_status")["ok"]["pid"], node)
            self.assertEqual(self.starts(), 1)
            running.close()
            # Once the other instance has ended, its node is no longer told of.
            deadline = time.monotonic() + 20
            while True:
                status = waiting.call("local_runtime_status")["ok"]
                if status["state"] != "running" or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(status["state"], "stopped", status)
            self.assertNotIn("error", status)
            answer = waiting.call("local_node_service_control", {"action": "start"})
            self.assertIn("ok", answer, answer)
            self.assertEqual(waiting.call("local_runtime_status")["ok"]["state"], "running")
            self.assertNotEqual(self.node_pid(other_than=node), node)
            self.assertEqual(self.starts(), 2)
        finally:
            for app in (first, second):
                if app.proc.poll() is None:
                    app.close()
                else:
                    app.proc.stdout.close()
                    app.proc.stderr.close()


def gone_within(pid, timeout=10):
    """Whether process `pid` has ended (and been reaped by whoever is its parent) in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    time.sleep(0.05)
                    continue
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


class NodeEndsWithItsInstance(LocalNodeCase):
    """The node an instance started ends with it however the instance ends (a SIGKILL too, which
    it cannot answer), so the next instance on the same folders starts one node of its own
    instead of a second beside an orphan holding the port."""

    def test_the_next_instance_runs_one_node(self):
        marker = os.path.join(self.home.root, "node-marker")
        node = MARKED_NODE.format(marker=marker)
        self.install_cli(node)
        self.lay_out(free_port(), node_script=node)

        def killed(app):
            app.proc.kill()
            self.assertEqual(app.proc.wait(10), -9)
            app.proc.stdin.close()
            app.proc.stdout.close()
            app.proc.stderr.close()

        cases = [("killed with SIGKILL", killed), ("closed in order", lambda app: app.close())]
        for n, (case, end) in enumerate(cases):
            with self.subTest(case):
                app = App(self.home, {"VERSION_STAMP": "1.15.71"}, program=self.app_path)
                try:
                    starts = started(marker, n + 1)
                    self.assertEqual(len(starts), n + 1, starts)
                    pid = int(starts[-1].split()[1])
                    deadline = time.monotonic() + 20
                    while app.call("local_runtime_status")["ok"]["state"] != "running":
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.1)
                finally:
                    end(app)
                self.assertTrue(gone_within(pid), "the node %d outlived its instance" % pid)
        # The instance after them starts its node once and keeps it running.
        last = App(self.home, {"VERSION_STAMP": "1.15.71"}, program=self.app_path)
        try:
            self.assertEqual(len(started(marker, 3)), 3)
            time.sleep(1.5)
            self.assertEqual(last.call("local_runtime_status")["ok"]["state"], "running")
            self.assertEqual(len(started(marker, 3)), 3)
        finally:
            last.close()


class NotRegularFiles(unittest.TestCase):
    """A FIFO, or a link to a device, where the program reads a file: the call is answered at
    once and the exit ends in order."""

    def test_a_fifo_or_a_device_is_refused_at_once(self):
        log_name = "korvel-app.log.2026-01-01"
        cases = [
            ("daily log FIFO", ("data", "korvel", log_name), make_fifo, "read_app_log",
             "not a regular file"),
            ("daily log device", ("data", "korvel", log_name), make_device_link, "read_app_log",
             "not a regular file"),
            ("user-dirs.dirs", ("config", "user-dirs.dirs"), make_fifo, "get_app_version",
             None),
            ("installed node configuration", ("config", "korvel", "config.toml"), make_fifo,
             "probe_local_node", None),
        ]
        for name, where, place, command, words in cases:
            with self.subTest(name):
                home = Home()
                try:
                    path = os.path.join(home.root, *where)
                    os.makedirs(os.path.dirname(path), mode=0o700)
                    place(path)
                    app = App(home)
                    try:
                        answer = app.call(command)
                        if words:
                            self.assertEqual(answer.get("err"), "failed to read %s: %s" % (
                                path, words), answer)
                        else:
                            self.assertIn("ok", answer, answer)
                    finally:
                        app.close()
                finally:
                    home.cleanup()


# Mounts a small file system over the data folder (in a mount namespace of the program's own)
# and fills it to all but 8 KiB before the program starts.
SMALL_DATA = ('mount -t tmpfs -o size=64k tmpfs "$0" || exit 99; mkdir -m 700 "$0/korvel"; '
              'head -c 57344 /dev/zero > "$0/fill"; exec "$@"')


class DailyLog(unittest.TestCase):
    def test_a_full_disk_leaves_whole_lines(self):
        root_needs.require(root_needs.MOUNT, self)
        home = Home()
        try:
            data = home.env["XDG_DATA_HOME"]
            os.makedirs(data, mode=0o700)
            app = App(home, launcher=["unshare", "--mount", "sh", "-c", SMALL_DATA, data])
            try:
                name = "\u00e9" * 3000
                for _ in range(3):
                    app.call("delete_profile", {"name": name})
                folder = "/proc/%d/root%s" % (app.proc.pid, os.path.join(data, "korvel"))
                # The log's own thread writes a while after the line was logged.
                time.sleep(1)
                logs = [n for n in os.listdir(folder) if n.startswith("korvel-app.log.")]
                self.assertEqual(len(logs), 1, logs)
                with open(os.path.join(folder, logs[0]), "rb") as f:
                    written = f.read()
                self.assertTrue(written.endswith(b"\n"), written[-40:])
                written.decode("utf-8")
                self.assertIn(b"logging initialized", written)
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_a_damaged_line_costs_no_other(self):
        home = Home()
        try:
            folder = os.path.join(home.env["XDG_DATA_HOME"], "korvel")
            os.makedirs(folder, mode=0o700)
            older = os.path.join(folder, "korvel-app.log.2020-01-01")
            newer = os.path.join(folder, "korvel-app.log.2020-01-02")
            write_bytes(older, b"old 1\ncut \xc3\nold 2\n")
            write_bytes(newer, b"new \xff\xfe one\nnew 2\nto the end \xc3")
            app = App(home, {"KORVEL_LOG": "off"})
            try:
                self.assertEqual(app.call("read_app_log", {"limit": 6})["ok"], [
                    "old 1", "cut \ufffd", "old 2", "new \ufffd\ufffd one", "new 2",
                    "to the end \ufffd"])
            finally:
                app.close()
        finally:
            home.cleanup()


class DesktopEntry(unittest.TestCase):
    def test_a_linked_desktop_entry_is_written_through_its_link(self):
        home = Home()
        try:
            applications = os.path.join(home.env["XDG_DATA_HOME"], "applications")
            os.makedirs(applications)
            dots = os.path.join(home.root, "dots")
            os.makedirs(dots)
            kept = os.path.join(dots, "links.desktop")
            write_bytes(kept, b"[Desktop Entry]\n")
            os.chmod(kept, 0o640)
            entry = os.path.join(applications, "dev.tessim.korvel-links.desktop")
            os.symlink(kept, entry)
            App(home).close()
            self.assertTrue(stat.S_ISLNK(os.lstat(entry).st_mode))
            self.assertEqual(os.readlink(entry), kept)
            with open(kept) as f:
                self.assertIn("MimeType=x-scheme-handler/", f.read())
            self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o640)
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
