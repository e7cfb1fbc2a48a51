"""The descriptors the programs hold while they work: every socket of korvel_app (the node's
connection over TCP and over its QUIC tunnel, the GitHub App set-up's listener and a connection it
took) and its log file, and every socket of a `korvel` tool server waiting on the node, carry
close-on-exec from the start, so that no program started by them or by a library inside them,
at any moment, inherits one."""

import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

from connection_test import ConnectedCase
from github_app_test import ACCOUNT
from stand_in_node import StandInNode
import process_end

KORVEL = os.environ.get("KORVEL", "korvel")
O_CLOEXEC = 0o2000000
WAIT = 20.0


def descriptors(pid):
    """(number, what it names, flags) of each descriptor of the process above standard error."""
    found = []
    for name in os.listdir("/proc/%d/fd" % pid):
        number = int(name)
        if number <= 2:
            continue
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as f:
                info = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
        except FileNotFoundError:  # closed meanwhile
            continue
        found.append((number, target, int(info["flags"].strip(), 8)))
    return sorted(found)


def kind(target):
    if target.startswith("socket:"):
        return "socket"
    if os.path.basename(target).startswith("korvel-app.log"):
        return "log"
    return None


class DescriptorCheck:
    def checked(self, pid):
        """The sockets and log files of the process, each with its kind."""
        return [(number, target, flags, kind(target))
                for number, target, flags in descriptors(pid) if kind(target)]

    def assert_all_close_on_exec(self, pid, kinds):
        table = self.checked(pid)
        for want in kinds:
            self.assertGreaterEqual(sum(1 for row in table if row[3] == want), kinds[want],
                                    (want, table))
        open_on_exec = ["%d %s flags %o" % (number, target, flags)
                        for number, target, flags, _ in table if not flags & O_CLOEXEC]
        self.assertEqual(open_on_exec, [], "inherited by every program started now")

    def sockets_of(self, pid):
        return sum(1 for row in self.checked(pid) if row[3] == "socket")

    def wait_for_sockets(self, pid, count):
        deadline = time.monotonic() + WAIT
        while self.sockets_of(pid) < count:
            self.assertLess(time.monotonic(), deadline, self.checked(pid))
            time.sleep(0.05)


class Application(ConnectedCase, DescriptorCheck):
    def test_connection_listener_accepted_connection_and_log(self):
        self.assertIn("ok", self.connect())
        pid = self.app.proc.pid
        self.home.log_with("logging initialized")
        before = self.sockets_of(pid)
        started = self.app.call("github_app_begin", {"accountId": ACCOUNT, "name": "Factory"})
        port = int(started["ok"].rsplit(":", 1)[1].split("/")[0])
        self.wait_for_sockets(pid, before + 1)
        # Half a request head: the listener holds the connection while it waits for the rest.
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as held:
            held.sendall(b"GET /github-app HTTP/1.1\r\n")
            self.wait_for_sockets(pid, before + 2)
            self.assert_all_close_on_exec(pid, {"socket": before + 2, "log": 1})
        self.assertIsNone(self.app.call("github_app_cancel")["ok"])


class Tunnel(ConnectedCase, DescriptorCheck):
    node_args = ("--tunnel",)

    def test_quic_endpoint_socket(self):
        node = {"id": self.node.tunnel, "relay_url": "https://" + self.node.address}
        answer = self.app.call("connect", {"addresses": [], "irohNodes": [node], "token": "T"})
        self.assertEqual(answer.get("ok", {}).get("route"), "tunnel", answer)
        self.assert_all_close_on_exec(self.app.proc.pid, {"socket": 1, "log": 1})


class CommandLine(unittest.TestCase, DescriptorCheck):
    """`korvel report mcp` with a call the node records and never answers: the call waits on
    the node's connection."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="korvel-fd-test-")
        fixture = os.path.join(self.dir.name, "fixture.json")
        with open(fixture, "w") as f:
            json.dump({"list_reports": {"no_reply": True}}, f)
        self.record = os.path.join(self.dir.name, "record.jsonl")
        self.node = StandInNode("--fixture", fixture, "--record", self.record, token="T")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir.name,
               "XDG_CONFIG_HOME": os.path.join(self.dir.name, "config"),
               "KORVEL_DAEMON_SOCKET": "127.0.0.1:%d" % self.node.port, "KORVEL_TOKEN": "T"}
        self.tool_server = subprocess.Popen([KORVEL, "report", "mcp"], stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, env=env)

    def tearDown(self):
        try:
            # The tool server still waits for the node that never answers; it is ended on
            # purpose.
            self.tool_server.stdin.close()
            process_end.kill_on_purpose(self.tool_server, "korvel report mcp", WAIT)
        finally:
            self.node.stop()
        self.dir.cleanup()

    def recorded_types(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line)["type"] for line in f.read().split("\n")[:-1]]

    def test_tool_server_waiting_on_the_node(self):
        call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                "params": {"name": "report_list"}}
        self.tool_server.stdin.write(json.dumps(call).encode() + b"\n")
        self.tool_server.stdin.flush()
        deadline = time.monotonic() + WAIT
        while "list_reports" not in self.recorded_types():
            self.assertLess(time.monotonic(), deadline, "the call did not reach the node")
            self.assertIsNone(self.tool_server.poll())
            time.sleep(0.05)
        self.assert_all_close_on_exec(self.tool_server.pid, {"socket": 1})


if __name__ == "__main__":
    unittest.main()
