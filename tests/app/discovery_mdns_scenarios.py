"""Multicast DNS through a real Avahi daemon: run only inside the network and mount namespace of
discovery_namespace_test.py, where /run is private, so the daemon and its system bus are this
test's own and nothing is announced outside."""

import os
import queue
import shutil
import subprocess
import threading
import unittest

import discovery_world
from discovery_scenarios import DiscoveryCase

WAIT = 20.0

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=korvel-lan
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def program(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


class Daemon:
    """A program run for the test, its output read line by line, always stopped."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode(errors="replace"))
        self.lines.put(None)

    def wait_for(self, text):
        seen = []
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                raise RuntimeError("ended before saying %r: %s" % (text, "".join(seen)))
            seen.append(line)
            if text in line:
                return

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the namespaces")
class MulticastDns(DiscoveryCase):
    stubs_present = False

    def setUp(self):
        self.daemons = []
        folder = self.mkdtemp()
        bus = os.path.join(folder, "bus.conf")
        avahi = os.path.join(folder, "avahi.conf")
        with open(bus, "w") as f:
            f.write(BUS_CONFIG)
        with open(avahi, "w") as f:
            f.write(AVAHI_CONFIG)
        try:
            self.start_daemon([program("dbus-daemon"), "--config-file=" + bus, "--nofork",
                               "--print-address"]).wait_for("unix:path=")
            self.start_daemon([program("avahi-daemon"), "-f", avahi, "--no-drop-root",
                               "--no-chroot", "--no-rlimits"]).wait_for("Server startup complete")
        except Exception:
            self.stop_daemons()
            raise
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.stop_daemons()

    def mkdtemp(self):
        import tempfile
        self._folder = tempfile.TemporaryDirectory(prefix="korvel-mdns-")
        return self._folder.name

    def start_daemon(self, argv):
        daemon = Daemon(argv)
        self.daemons.append(daemon)
        return daemon

    def stop_daemons(self):
        for daemon in reversed(self.daemons):
            daemon.stop()
        self._folder.cleanup()

    def test_an_announced_node_is_listed_once_as_lan(self):
        from stand_in_node import StandInNode
        self.nodes["lan"] = StandInNode(
            "--config", discovery_world.node_config(self.home.root, "lan", "lanbox"),
            "--port", "9444", host="0.0.0.0")
        self.start_daemon([program("avahi-publish"), "-s", "lanbox", "_korvel._tcp", "9444",
                           "node_id=n-lan"]).wait_for("Established")
        found = self.call("scan_for_daemons")["ok"]
        named = [n for n in found if n["display_name"] == "lanbox"]
        # Announced, and on loopback too: one entry, the announced one.
        self.assertEqual(len(named), 1, found)
        self.assertEqual(named[0]["source"], "lan")
        self.assertEqual(named[0]["hostname"], "korvel-lan.local")
        self.assertTrue(named[0]["is_korvel_daemon"] and named[0]["reachable"])
        self.assertTrue(named[0]["address"].endswith(":9444"), named[0])
        self.assertEqual(found[0], named[0])


if __name__ == "__main__":
    unittest.main()
