"""The files korvel_app reads that it does not keep as stores of its own (the local node's
configuration and program stamp, its daily logs, the user's user-dirs.dirs, the installed node's
configuration) and the desktop entry it writes, under the faults of a hostile machine: a FIFO or
a device in a file's place is refused at once and holds up neither an answer nor the exit; a
configuration that cannot be read starts no node and says why; two instances sharing a data
folder run one node; a full disk leaves the log whole lines; a link is written through."""

import os
import time
import unittest

import headless_harness
from headless_harness import App, Home
from local_node_test import LocalNodeCase, free_port

# The stand-in node: records each start where the test looks, then waits to be stopped.
MARKED_NODE = """#!/bin/sh
echo "start $$" >> "{marker}"
exec sleep 60
"""

PROMOTED = 'port = 7123\nbind = "127.0.0.1"\ntoken = "local-node-token"\n'
MANAGED = PROMOTED + "managed_by_app = true\n"
NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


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
                with self.subTest(config=kind, fault=name):
                    self.install_cli(self.marked_node())
                    self.lay_out(free_port(), node_script=self.marked_node())
                    os.remove(config())
                    place(text)
                    try:
                        self.start()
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
        for at, dirs, files in os.walk(self.home.root):
            for name in [at] + [os.path.join(at, n) for n in dirs + files]:
                os.lchown(name, NOBODY, NOBODY)
        os.chmod(config, 0)
        old = headless_harness.APP
        headless_harness.APP = self.app_path
        try:
            self.app = App(self.home, {"VERSION_STAMP": "1.15.71"}, preexec_fn=as_nobody)
        finally:
            headless_harness.APP = old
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
    would hand over to the first) run one node on one node folder: the second says in words that
    the first runs it, and can start it once the first has ended."""

    def test_one_node_for_one_node_folder(self):
        marker = os.path.join(self.home.root, "node-marker")
        node = MARKED_NODE.format(marker=marker)
        self.install_cli(node)
        self.lay_out(free_port(), node_script=node)
        run_b = os.path.join(self.home.root, "run-b")
        os.makedirs(run_b, mode=0o700)
        old = headless_harness.APP
        headless_harness.APP = self.app_path
        try:
            first = App(self.home, {"VERSION_STAMP": "1.15.71"})
            second = App(self.home, {"VERSION_STAMP": "1.15.71", "XDG_RUNTIME_DIR": run_b})
        finally:
            headless_harness.APP = old
        try:
            statuses = []
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                statuses = [app.call("local_runtime_status")["ok"] for app in (first, second)]
                if all(s["state"] in ("running", "failed") for s in statuses):
                    break
                time.sleep(0.1)
            states = sorted(s["state"] for s in statuses)
            self.assertEqual(states, ["failed", "running"], statuses)
            refused = next(s for s in statuses if s["state"] == "failed")
            self.assertIn("Another instance of the app runs the local node in %s" % self.dir,
                          refused["error"])
            self.assertEqual(len(started(marker, 1)), 1)
            running, waiting = (first, second) if statuses[0]["state"] == "running" else (
                second, first)
            running.close()
            answer = waiting.call("local_node_service_control", {"action": "start"})
            self.assertIn("ok", answer, answer)
            self.assertEqual(waiting.call("local_runtime_status")["ok"]["state"], "running")
            self.assertEqual(len(started(marker, 2)), 2)
        finally:
            for app in (first, second):
                if app.proc.poll() is None:
                    app.close()
                else:
                    app.proc.stdout.close()
                    app.proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
