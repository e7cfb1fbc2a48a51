"""What the programs korvel_app starts get of its own: discovery's `tailscale` and `docker` (small
scripts on PATH here) see standard input, output and error and nothing else, so neither the node's
connection, nor the GitHub App set-up's listener, nor the log outlive the application's own use of
them in a program left running. The cases run inside a network namespace of their own with only
loopback up, since discovery's scan asks every network of the machine."""

import os
import socket
import sys
import time
import unittest

from connection_test import ConnectedCase
from discovery_world import write_program
from github_app_test import ACCOUNT
from netns import run_in_namespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import held_processes  # noqa: E402


# Leaves a `sleep` running with the descriptors the tool was given, notes its id and answers
# nothing useful, as a tool that is not set up does.
LEAVE_SLEEPER = 'sleep 300 &\necho $! > "%s/left-by-%s"\nexit 1\n'


def established_to(port):
    """Connections to `port` on loopback that the kernel still holds open."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    remote, state = fields[2], fields[3]
                    if state == "01" and int(remote.rsplit(":", 1)[1], 16) == port:
                        found.append(line)
        except FileNotFoundError:
            pass
    return found


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class SpawnedPrograms(ConnectedCase):
    def setUp(self):
        self.tools = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                  "korvel-tools-%d-%d" % (os.getpid(), time.monotonic_ns()))
        os.makedirs(self.tools)
        for name in ("tailscale", "docker"):
            write_program(self.tools, name, LEAVE_SLEEPER % (self.tools, name))
        self.extra_env = {"PATH": self.tools + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        self.leftovers = held_processes.HeldProcesses()
        super().setUp()

    def tearDown(self):
        self.leftovers.end_all()
        super().tearDown()
        for name in os.listdir(self.tools):
            os.remove(os.path.join(self.tools, name))
        os.rmdir(self.tools)

    def hold(self, pid):
        """Keeps the leftover `pid` (`sleep 300`), to end it by at the case's end."""
        def is_leftover(p):
            with open("/proc/%d/cmdline" % p, "rb") as f:
                return f.read() == b"sleep\x00300\x00"
        self.leftovers.hold(pid, is_leftover)

    def leftover(self, name, timeout=20.0):
        path = os.path.join(self.tools, "left-by-" + name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    pid = int(text)
                    self.hold(pid)
                    return pid
            time.sleep(0.05)
        self.fail("%s was not run" % name)

    def test_tools_get_nothing_of_the_application(self):
        self.assertIn("ok", self.connect())
        started = self.app.call("github_app_begin", {"accountId": ACCOUNT, "name": "Factory"})
        port = int(started["ok"].rsplit(":", 1)[1].split("/")[0])
        self.assertIn("ok", self.app.call("scan_for_daemons"))
        for name in ("tailscale", "docker"):
            with self.subTest(tool=name):
                pid = self.leftover(name)
                fds = sorted(os.listdir("/proc/%d/fd" % pid), key=int)
                self.assertEqual(fds, ["0", "1", "2"],
                                 [os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in fds])

        # With the tools' leftovers still running, the set-up's port closes with the set-up...
        self.assertIsNone(self.app.call("github_app_cancel")["ok"])
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            except ConnectionRefusedError:
                break
            self.assertLess(time.monotonic(), deadline, "the set-up's port still takes connections")
            time.sleep(0.05)

        # ...and the node's connection ends with the disconnect.
        node_port = int(self.node.address.rsplit(":", 1)[1])
        self.assertTrue(established_to(node_port))
        self.assertIsNone(self.app.call("disconnect")["ok"])
        deadline = time.monotonic() + 10
        while established_to(node_port):
            self.assertLess(time.monotonic(), deadline, "the node's connection is still open")
            time.sleep(0.05)


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        if os.environ.get("KORVEL_IN_NETNS"):
            self.skipTest("already inside the namespace")
        run_in_namespace(self, "ip link set lo up", "spawned_programs_test.SpawnedPrograms")


if __name__ == "__main__":
    unittest.main()
