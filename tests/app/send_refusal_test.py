"""Runs send_refusal_scenarios inside a network namespace of its own: loopback, and a link that
every other address is routed out of and nobody answers on (its neighbour fixed, so packets are
sent rather than asked for), where a packet socket sees what leaves. Skipped, saying why, where
namespaces cannot be made."""

import unittest

from netns import run_in_namespace

SETUP = " && ".join([
    "ip link set lo up",
    "ip link add v0 type veth peer name v1",
    "ip link set v0 up",
    "ip link set v1 up",
    "ip addr add 198.51.100.1/24 dev v0",
    "ip neigh add 198.51.100.2 lladdr 02:00:00:00:00:02 dev v0 nud permanent",
    "ip route add default via 198.51.100.2 dev v0",
])


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, SETUP, "send_refusal_scenarios")


if __name__ == "__main__":
    unittest.main()
