"""Runs discovery_scenarios.py inside a network namespace of its own (tests/app/discovery_world.py
says what is in it): korvel_app.exe under Wine scans the world with a stand-in Tailscale program
on its search path, and answers as the Linux program does there. Loopback carries multicast there,
for the cases whose multicast DNS responder answers the program's queries. Nothing leaves the
namespace. Skipped, saying why, where namespaces cannot be made."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from discovery_world import SETUP  # noqa: E402
from namespace_run import run_command_in_namespace  # noqa: E402

# Multicast on loopback, where the responders of the cases join the multicast DNS group.
MULTICAST_SETUP = SETUP + " && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"

# The bound of the module's run, which only tells a hang: each case scans twice, once under Wine.
MODULE_LIMIT = 1500


class InNamespace(unittest.TestCase):
    def test_scans_under_wine_in_a_network_namespace(self):
        print(run_command_in_namespace(
            self, MULTICAST_SETUP, [sys.executable, "-m", "unittest", "-v", "discovery_scenarios"],
            cwd=HERE, timeout=MODULE_LIMIT)[-3000:], file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
