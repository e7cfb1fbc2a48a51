"""Runs the discovery cases inside a network namespace of their own (discovery_world.py says what
is in it), with stub `tailscale` and `docker` programs: nothing leaves the namespace. Skipped,
saying why, where namespaces cannot be made."""

import unittest

from discovery_world import SETUP
from netns import run_in_namespace


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, SETUP, "discovery_scenarios")


if __name__ == "__main__":
    unittest.main()
