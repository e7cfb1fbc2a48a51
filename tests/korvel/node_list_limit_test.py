#!/usr/bin/env python3
"""A node list whose every node is silent (nothing answers its address) or stuck (it takes the
connection and never answers) is given up at the list's limit, in words naming the entry that
was being tried, and the command ends with status 1. A test build lowers the limit
(KORVEL_NODE_LIST_LIMIT_SECS) so that each case takes seconds, with lists that tried whole
would take minutes. The cases run in a network namespace of their own (loopback, and a link
every other address is routed out of, nobody answering); skipped, saying why, where none can be
made. Usage: node_list_limit_test.py KORVEL"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402
from namespace_run import rerun_script_in_namespace  # noqa: E402
from packet_watch import WATCHED_LINK_SETUP  # noqa: E402

KORVEL = None
PORT = 47914
LIMIT = 60  # seconds for any one process
NODES_TRIED = 16
# The list's limit as the test build takes it, and one dial's own limit, which a node that never
# answers would otherwise hold its entry for.
LIST_LIMIT = 2
DIAL_LIMIT = 15


def stuck(k):
    return "127.0.0.%d:%d" % (k + 2, PORT)


def silent(k):
    return "203.0.113.%d:%d" % (k + 1, PORT)


# (what, the list's entries)
LISTS = [
    ("every node stuck", [stuck(k) for k in range(NODES_TRIED)]),
    ("every node silent", [silent(k) for k in range(NODES_TRIED)]),
    ("silent and stuck in turn", [(silent if k % 2 else stuck)(k) for k in range(NODES_TRIED)]),
]


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class ListLimit(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="korvel-node-list-")
        # Takes every connection to a loopback address at PORT (the kernel does, for its
        # backlog) and never reads or answers one.
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("0.0.0.0", PORT))
        self.listener.listen(64)

    def tearDown(self):
        self.listener.close()
        self.home.cleanup()

    def korvel(self, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name,
               "XDG_CONFIG_HOME": os.path.join(self.home.name, "config"),
               "KORVEL_TOKEN": "T", "KORVEL_NODE_LIST_LIMIT_SECS": str(LIST_LIMIT)}
        done = subprocess.run([KORVEL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, timeout=LIMIT)
        process_end.no_signal(done, "korvel " + " ".join(args[:2]))
        return done.returncode, done.stderr.decode(errors="replace")

    def test_the_list_is_given_up_at_its_limit(self):
        for what, nodes in LISTS:
            with self.subTest(what):
                began = time.monotonic()
                code, err = self.korvel("--nodes", ",".join(nodes), "ls")
                took = time.monotonic() - began
                self.assertEqual(code, 1, err)
                self.assertIn("failed to connect to any cluster node.\nTried:\n  - %s: the "
                              "list's %d s passed while it was tried" % (nodes[0], LIST_LIMIT),
                              err)
                # The limit, not the first node's own dial limit, ended the wait.
                self.assertLess(took, DIAL_LIMIT, err)


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        rerun_script_in_namespace(self, WATCHED_LINK_SETUP, __file__, KORVEL, "ListLimit",
                                  needs_mapped_root=False)


if __name__ == "__main__":
    KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
