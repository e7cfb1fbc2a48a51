"""Runs the cases of scan_exit_scenarios.py inside a network namespace of their own with only
loopback up, so that a silent listener can hold the default node port and nothing leaves it.
Skipped, saying why, where namespaces cannot be made."""

import unittest

from netns import run_in_namespace


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, "ip link set lo up", "scan_exit_scenarios")


if __name__ == "__main__":
    unittest.main()
