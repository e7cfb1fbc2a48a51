"""Runs send_refusal_scenarios inside a network namespace of its own: loopback, and a link that
every other address is routed out of and nobody answers on (its neighbour fixed, so packets are
sent rather than asked for), where a packet socket sees what leaves. Skipped, saying why, where
namespaces cannot be made."""

import os
import sys
import unittest

from netns import run_in_namespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from packet_watch import WATCHED_LINK_SETUP  # noqa: E402


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, WATCHED_LINK_SETUP, "send_refusal_scenarios")


if __name__ == "__main__":
    unittest.main()
