"""Runs the connection cases that need a host other than loopback (TLS, identity pins, pairing)
inside a network namespace of their own, with 10.99.0.1 on its loopback interface: nothing
leaves the namespace. Skipped, saying why, where namespaces cannot be made."""

import unittest

from netns import run_in_namespace

SETUP = "ip link set lo up && ip addr add 10.99.0.1/24 dev lo"


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, SETUP, "netns_scenarios")


if __name__ == "__main__":
    unittest.main()
