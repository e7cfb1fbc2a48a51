"""Runs the partition cases (every kind of node connection cut off from its node or its node
frozen, what the front end is told and when) inside a network namespace of their own, whose addresses can be cut off one
by one: nothing leaves the namespace. Skipped, saying why, where namespaces cannot be made."""

import unittest

from netns import run_in_namespace

SETUP = "ip link set lo up && " + " && ".join(
    "ip addr add 10.99.0.%d/32 dev lo" % n for n in range(1, 13))


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, SETUP, "partition_scenarios", timeout=360)


if __name__ == "__main__":
    unittest.main()
