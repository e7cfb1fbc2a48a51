"""Cases run inside namespaces of their own (see silent_resolver_test.py) whose name server, on
127.0.0.1:53, takes every query and never answers: a name lookup there sits for a minute. The
programs must end at once when asked, and a dial must end by its own deadline."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
from headless_harness import App, Home  # noqa: E402

KORVEL = os.environ.get("KORVEL", "korvel")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
# Far below the minute a lookup sits, far above what an orderly end takes.
END_BOUND = 5.0


class SilentNameServer:
    """Takes queries over UDP and TCP and answers none."""

    def __init__(self):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 53))
        self.tcp = socket.socket()
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", 53))
        self.tcp.listen(16)
        self.held = []
        self.queries = 0
        threading.Thread(target=self._take_udp, daemon=True).start()
        threading.Thread(target=self._take_tcp, daemon=True).start()

    def _take_udp(self):
        while True:
            self.udp.recvfrom(4096)
            self.queries += 1

    def _take_tcp(self):
        while True:
            self.held.append(self.tcp.accept()[0])


SERVER = None


def setUpModule():
    global SERVER
    SERVER = SilentNameServer()


def ended_within(proc, what, status, bound):
    """Waits for `proc` to end with `status` and gives how long that took."""
    start = time.monotonic()
    process_end.expect_end(proc, what, status, bound)
    return time.monotonic() - start


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        env = dict(self.home.env, KORVEL_TOKEN="T")
        self.proc = subprocess.Popen([KORVEL, "--host", "silent.test", "--port", "4444", "ls"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.addCleanup(self.proc.stderr.close)
        self.addCleanup(self.proc.stdout.close)

    def test_a_dial_whose_lookup_hangs_ends_by_its_deadline(self):
        # The dial's deadline is 15 seconds; the lookup alone would hold it for 60.
        process_end.expect_end(self.proc, "korvel ls", 1, 30)
        self.assertIn("Error: timed out connecting to wss://silent.test:4444/ws",
                      self.proc.stderr.read().decode())

    def test_sigterm_during_a_hung_lookup_ends_it_at_once(self):
        time.sleep(1.5)
        self.assertIsNone(self.proc.poll())
        self.assertGreater(SERVER.queries, 0)
        self.proc.send_signal(signal.SIGTERM)
        ended_within(self.proc, "korvel ls", 143, END_BOUND)


class Desktop(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.app = App(self.home)

    def exit_during(self, command, args):
        self.app.start(command, args)
        time.sleep(1.5)
        self.app.send_raw('{"op":"exit"}')
        try:
            ended_within(self.app.proc, "korvel_app --headless", 0, END_BOUND)
        finally:
            self.app.proc.stdout.close()
            self.app.proc.stderr.close()

    def test_exit_during_a_connect_whose_lookup_hangs(self):
        self.exit_during("connect", {"addresses": ["silent.test:4444"], "token": "T"})

    def tunnel_node(self):
        """A stand-in node with a tunnel endpoint; its port (its relay's too) and endpoint id."""
        node = subprocess.Popen([TESTNODE, "--port", "0", "--token", "T", "--tunnel"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(process_end.kill_on_purpose, node, "korvel-testnode")
        self.addCleanup(node.stdout.close)
        lines = [node.stdout.readline().strip() for _ in range(2)]
        port = lines[0].rsplit(":", 1)[1]
        return port, [line.split()[1] for line in lines if line.startswith("tunnel")][0]

    def test_exit_during_a_tunnel_connect_whose_relay_lookup_hangs(self):
        port, node_id = self.tunnel_node()
        self.exit_during("connect", {
            "addresses": [],
            "irohNodes": [{"id": node_id, "relay_url": "https://silent.test:" + port}],
            "token": "T"
        })

    def test_a_one_shot_request_goes_by_the_connections_relay(self):
        # The built-in public relay is a name, which only the silent server would answer.
        port, node_id = self.tunnel_node()
        connected = self.app.call("connect", {
            "addresses": [],
            "irohNodes": [{"id": node_id, "relay_url": "https://127.0.0.1:" + port}],
            "token": "T"
        })
        self.assertIn("ok", connected)
        start = time.monotonic()
        answer = self.app.call("list_directory", {"path": "/"})
        # The stand-in node leaves a listing unanswered: the request's own 15 s end it.
        self.assertEqual(answer.get("err"), "timed out waiting for the node's answer")
        self.assertLess(time.monotonic() - start, 18)
        self.app.close()


if __name__ == "__main__":
    unittest.main()
