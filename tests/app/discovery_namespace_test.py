"""Runs the discovery cases inside a network namespace of their own (discovery_world.py says what
is in it), with stub `tailscale` and `docker` programs, and a system bus and an Avahi daemon of their own
for multicast DNS: nothing leaves the namespace. Skipped,
saying why, where namespaces cannot be made."""

import os
import shutil
import unittest

from discovery_world import SETUP
from netns import run_in_namespace
import root_needs

# A private /run in a mount namespace of its own, for the system bus and the Avahi daemon.
MDNS_SETUP = SETUP + " && mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon"


# The bound of each module's run, which only tells a hang: the scans of each module take minutes
# on a machine busy on every processor.
MODULE_LIMIT = 420


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        run_in_namespace(self, SETUP, "discovery_scenarios", timeout=MODULE_LIMIT)

    def test_multicast_dns_through_avahi(self):
        missing = [p for p in ("avahi-daemon", "avahi-publish", "dbus-daemon")
                   if not shutil.which(p, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")]
        if missing:
            self.skipTest("not installed: " + ", ".join(missing))
        root_needs.require(root_needs.AVAHI, self)
        run_in_namespace(self, MDNS_SETUP, "discovery_mdns_scenarios", timeout=MODULE_LIMIT,
                         flags="-nm")


if __name__ == "__main__":
    unittest.main()
