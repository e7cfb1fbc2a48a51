#!/usr/bin/env python3
"""Where the command line sends, when the user or a server names the place: an address of a kind
that holds no node (a group, none at all) is refused in words naming it and gets nothing, for a
command's node, a profile saved for later and an update's source; a server's redirect may not
lead to this machine's link; a node list is tried within its cap. The cases run in a network
namespace of their own (loopback, and a link every other address is routed out of, nobody
answering), where a packet socket sees what leaves; skipped, saying why, where none can be made.
Usage: send_refusal_test.py KORVEL"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402
from namespace_run import rerun_script_in_namespace  # noqa: E402
from packet_watch import WATCHED_LINK_SETUP, PacketWatch  # noqa: E402

KORVEL = None
PORT = 47913
LIMIT = 60  # seconds for any one process
NODES_TRIED = 16

# (host as the user writes it, the address and port as the refusal names them, the kind)
REFUSED = [
    ("224.0.0.1", "224.0.0.1:%d" % PORT, "a multicast address"),
    ("255.255.255.255", "255.255.255.255:%d" % PORT, "a broadcast address"),
    ("0.0.0.0", "0.0.0.0:%d" % PORT, "an unspecified address"),
    ("ff02::1", "[ff02::1]:%d" % PORT, "a multicast address"),
    ("::", "[::]:%d" % PORT, "an unspecified address"),
]


class ClosingListener:
    """Accepts on every loopback address at `port` and closes each connection at once."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", port))
        self.sock.listen(256)
        self.sock.settimeout(0.2)
        self.accepted = 0
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class Refusals(unittest.TestCase):
    def setUp(self):
        self.watch = PacketWatch()
        self.home = tempfile.TemporaryDirectory(prefix="korvel-send-")

    def tearDown(self):
        self.watch.close()
        self.home.cleanup()

    def korvel(self, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name,
               "XDG_CONFIG_HOME": os.path.join(self.home.name, "config"),
               "KORVEL_TOKEN": "T"}
        done = subprocess.run([KORVEL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, timeout=LIMIT)
        process_end.no_signal(done, "korvel " + " ".join(args[:2]))
        return done.returncode, done.stdout.decode(errors="replace"), \
            done.stderr.decode(errors="replace")

    def nothing_sent(self, address=None, port=PORT):
        time.sleep(0.2)  # what the kernel still had in hand is seen too
        self.assertEqual(self.watch.sent_to(address, port), [])

    def test_a_node_of_a_refused_kind_is_refused_naming_it(self):
        for host, shown, kind in REFUSED:
            with self.subTest(host):
                code, _, err = self.korvel("--host", host, "--port", str(PORT), "ls")
                self.assertEqual(code, 1, err)
                self.assertIn("refused to send to %s: %s" % (shown, kind), err)
                code, _, err = self.korvel("--nodes", "%s:%d" % (shown.rsplit(":", 1)[0], PORT),
                                           "ls")
                self.assertEqual(code, 1, err)
                self.assertIn("refused to send to %s: %s" % (shown, kind), err)
        self.nothing_sent()

    def test_a_profile_keeps_no_host_of_a_refused_kind_and_shows_v6_in_brackets(self):
        for host, shown, kind in REFUSED:
            with self.subTest(host):
                code, _, err = self.korvel("profile", "add", "p", "--host", host, "--port",
                                           str(PORT))
                self.assertEqual(code, 1, err)
                self.assertIn("cannot save --host %s: refused to send to %s: %s"
                              % (host, shown, kind), err)
                code, _, err = self.korvel("profile", "add", "p", "--nodes",
                                           "127.0.0.1:9178,%s" % shown)
                self.assertEqual(code, 1, err)
                self.assertIn("cannot save --nodes entry %s" % shown.rsplit(":", 1)[0], err)
        code, out, _ = self.korvel("profile", "list")
        self.assertEqual((code, out), (0, "No profiles saved. Run: korvel profile add <name> "
                                          "--host ... --token ...\n"))
        self.assertEqual(self.korvel("profile", "add", "v6", "--host", "2001:db8::7")[0], 0)
        self.assertEqual(self.korvel("profile", "add", "local", "--host", "::1", "--port",
                                     "9200")[0], 0)
        code, out, _ = self.korvel("profile", "list")
        self.assertEqual(out, "local  [::1]:9200\nv6 (default)  [2001:db8::7]:9178\n")

    def test_an_update_from_a_refused_address_is_refused_naming_it(self):
        for host, shown, kind in REFUSED:
            with self.subTest(host):
                url = "https://%s/manifest.json" % shown
                code, _, err = self.korvel("update", "--from", url)
                self.assertEqual(code, 1, err)
                self.assertIn("refused to send to %s: %s" % (shown, kind), err)
        self.nothing_sent()

    def test_a_redirect_to_the_link_is_not_followed(self):
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "..", "support", "release_server.py"), "--dir",
             self.home.name, "--mode", "redirect", "--redirect-to",
             "https://169.254.7.7:%d" % PORT], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            address = server.stdout.readline().decode().strip().split()[-1]
            code, _, err = self.korvel("update", "--from", "http://%s/manifest.json" % address)
            self.assertEqual(code, 1, err)
            self.assertIn("refused to send to 169.254.7.7:%d: a link-local address, which a peer "
                          "cannot mean" % PORT, err)
        finally:
            server.send_signal(signal.SIGINT)
            process_end.expect_end(server, "release_server.py", 0, 10)
            server.stdout.close()
        self.nothing_sent(address="169.254.7.7", port=None)

    def test_a_node_list_is_tried_within_its_cap(self):
        listener = ClosingListener(PORT)
        try:
            extra = 24
            nodes = ",".join("127.0.0.%d:%d" % (k + 2, PORT) for k in range(NODES_TRIED + extra))
            code, _, err = self.korvel("--nodes", nodes, "ls")
        finally:
            listener.close()
        self.assertEqual(code, 1, err)
        self.assertIn("%d more nodes past the first %d were not tried" % (extra, NODES_TRIED), err)
        self.assertEqual(listener.accepted, NODES_TRIED)
        self.assertLess(len(err), 16 * 1024)


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        rerun_script_in_namespace(self, WATCHED_LINK_SETUP, __file__, KORVEL, "Refusals")


if __name__ == "__main__":
    KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
