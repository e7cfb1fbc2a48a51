"""The cases of discovery_test.py; they run only inside its network namespace (the world of
tests/app/discovery_world.py: this machine's addresses on a veth pair whose other end answers
nothing, stand-in nodes at some of them), so the scans' probes of loopback, the subnet and the
stub tailnet reach nothing outside. korvel_app.exe runs under Wine in a prefix of these cases'
own, and the Linux build's korvel_app in the same world gives the answers it must give.

A program asks a loopback port's owner before it asks the port anything, and Wine's TCP listing
names no process for any socket: under Wine the node on this machine's loopback is found
reachable and asked nothing, where the Linux program (which tells its own account's listener)
identifies it. Every node off loopback is found as the Linux program finds it.

The world has no resolver daemon: the Windows program queries the network for announced nodes
itself, and a responder of these cases' own (mdns_responder.py) answers it on loopback."""

import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from wine_environment import for_wine  # noqa: E402
import discovery_world  # noqa: E402
from headless_harness import App, Home  # noqa: E402
from mdns_responder import Responder  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
LINUX = os.environ.get("KORVEL_APP_LINUX", "")
VERSION = "1.15.71-testnode"
ZEROS = "0" * 64
# A scan sweeps hundreds of ports of each host; under Wine on a loaded machine it takes a while.
SCAN_WAIT = 240.0
TOOL_SECONDS = 300


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def daemon(address, hostname, source, name=None):
    return {"address": address, "hostname": hostname, "reachable": True,
            "is_korvel_daemon": True, "daemon_version": VERSION, "display_name": name,
            "identity": ZEROS, "source": source}


def plain(address, source, hostname=None):
    return {"address": address, "hostname": hostname, "reachable": True, "is_korvel_daemon": False,
            "daemon_version": None, "display_name": None, "identity": None, "source": source}


# The world's nodes as a scan under Wine with Tailscale and without Docker finds them
# (discovery_world.py says which node stands where and why each is found or not): the node on
# loopback, found by the sweep of this machine's own Tailscale address and by the loopback
# sweep, is reachable and asked nothing.
WITH_TAILSCALE = [
    daemon("10.99.0.7:9178", "alpha-box", "tailscale", name="alpha"),
    daemon("10.99.0.9:9178", None, "subnet"),
    plain("10.99.0.1:9250", "tailscale", hostname="me"),
    plain("127.0.0.1:9250", "localhost", hostname="localhost"),
    plain("10.99.0.10:9178", "subnet"),
    plain("10.99.0.11:9178", "subnet"),
    plain("10.99.0.12:9178", "subnet"),
]
# The addresses a scan probes on this machine's loopback (the sweep of its own Tailscale address
# is a sweep of 127.0.0.1).
ON_LOOPBACK = ("127.0.0.1:9250", "10.99.0.1:9250")


def off_loopback(nodes):
    return [n for n in nodes if n["address"] not in ON_LOOPBACK]


def prefix_environment():
    """The environment of a run in the prefix, where its one server is met."""
    return for_wine()


def wine_server():
    for place in ("wine64", "/usr/lib/wine/wine64"):
        found = shutil.which(place)
        if found:
            server = os.path.join(os.path.dirname(os.path.realpath(found)), "wineserver")
            if os.path.exists(server):
                return server
    return shutil.which("wineserver")


class ScanWorld(unittest.TestCase):
    """The world's tools for each program, its nodes, and the programs' scans."""

    @classmethod
    def tearDownClass(cls):
        # The prefix's wineserver and every process of it were started in this namespace.
        server = wine_server()
        if server:
            subprocess.run([server, "-k"], env=dict(prefix_environment(), WINEPREFIX=PREFIX),
                           timeout=TOOL_SECONDS, check=False)

    def setUp(self):
        self.home = Home()
        self.nodes = {}
        self.apps = []
        # The Windows program's tools: Tailscale's stand-in, and no Docker.
        self.windows_tools = os.path.join(self.home.root, "windows-tools")
        os.makedirs(self.windows_tools)
        # The Linux program's: discovery_world's stubs, with a Docker that has no daemon.
        self.linux_tools = os.path.join(self.home.root, "linux-tools")
        discovery_world.install_stubs(self.linux_tools)
        discovery_world.write_program(self.linux_tools, "docker",
                                      "echo 'docker: no daemon' >&2\nexit 1\n")

    def tearDown(self):
        for app in self.apps:
            app.close()
        discovery_world.stop_nodes(self.nodes)
        self.home.cleanup()

    def tailscale(self, status_text, folder=None):
        folder = folder or self.windows_tools
        shutil.copy2(os.path.join(BUILD, "bin", "stand_in_tailscale.exe"),
                     os.path.join(folder, "tailscale.exe"))
        with open(os.path.join(folder, "status.json"), "w") as f:
            f.write(status_text)

    def scan(self, windows, more_env=None):
        """The answer of a scan by the Windows program (its tools folder on its search path)
        or the Linux one (its stubs first on PATH)."""
        if windows:
            app = App(self.home, extra_env={"KORVEL_WINE_PREFIX": PREFIX,
                                            "WINEPATH": windows_path(self.windows_tools),
                                            "KORVEL_LOG": "debug", **(more_env or {})})
        else:
            app = App(self.home, program=LINUX, extra_env={
                "PATH": self.linux_tools + ":" + self.home.env["PATH"]})
        self.apps.append(app)
        return app.finish(app.start("scan_for_daemons"), SCAN_WAIT)


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class Scan(ScanWorld):
    def test_tailscale_and_subnet_nodes_as_on_linux(self):
        self.nodes.update(discovery_world.start_nodes(self.home.root))
        self.tailscale(json.dumps(discovery_world.TAILSCALE_STATUS))
        windows = self.scan(windows=True)
        self.assertEqual(windows.get("ok"), WITH_TAILSCALE, windows)
        linux = self.scan(windows=False)
        self.assertEqual(off_loopback(linux.get("ok")), off_loopback(windows["ok"]))
        # The Linux program identifies the loopback node, under this machine's Tailscale name.
        self.assertIn(daemon("10.99.0.1:9250", "me", "tailscale"), linux["ok"])

    def test_tailscale_where_its_installer_put_it_is_found_off_the_search_path(self):
        # Its 32-bit install's place, beneath the machine's root of the case's own; nothing named
        # tailscale on the search path.
        self.nodes.update(discovery_world.start_nodes(self.home.root))
        system = os.path.join(self.home.root, "system")
        installed = os.path.join(system, "Program Files (x86)", "Tailscale")
        os.makedirs(installed)
        self.tailscale(json.dumps(discovery_world.TAILSCALE_STATUS), installed)
        windows = self.scan(windows=True, more_env={"KORVEL_SYSTEM_ROOT": windows_path(system)})
        self.assertEqual(windows.get("ok"), WITH_TAILSCALE, windows)

    def test_without_tailscale_the_subnet_is_scanned_as_on_linux(self):
        self.nodes.update(discovery_world.start_nodes(self.home.root))
        os.remove(os.path.join(self.linux_tools, "tailscale"))
        windows = self.scan(windows=True)
        linux = self.scan(windows=False)
        self.assertEqual(off_loopback(windows.get("ok")), off_loopback(linux.get("ok")))
        self.assertEqual([(n["address"], n["source"]) for n in off_loopback(windows["ok"])], [
            ("10.99.0.7:9178", "subnet"),
            ("10.99.0.9:9178", "subnet"),
            ("10.99.0.10:9178", "subnet"),
            ("10.99.0.11:9178", "subnet"),
            ("10.99.0.12:9178", "subnet"),
        ])
        self.assertIn(plain("127.0.0.1:9250", "localhost", hostname="localhost"), windows["ok"])

    def test_a_tailscale_that_answers_no_document_is_no_tailscale(self):
        self.nodes["local"] = discovery_world.StandInNode("--port", "9250", host="127.0.0.1")
        self.tailscale("{not json")
        windows = self.scan(windows=True)
        self.assertEqual(windows.get("ok"),
                         [plain("127.0.0.1:9250", "localhost", hostname="localhost")])


# The node the responders announce, and where it stands.
LAN_NODE = {"address": "10.99.0.13:9444", "hostname": "lanbox-host.local", "reachable": True,
            "is_korvel_daemon": True, "daemon_version": VERSION, "display_name": "lanbox",
            "identity": ZEROS, "source": "lan"}


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class AnnouncedNodes(ScanWorld):
    """A responder on loopback answers the program's multicast DNS queries for nodes with the
    node at 10.99.0.13:9444, as a machine's resolver daemon would announce it."""

    def respond(self, answers):
        responder = Responder(["127.0.0.1", "10.99.0.1"], "lanbox", "lanbox-host.local",
                              "10.99.0.13", 9444, ["node_id=n-lan"], answers)
        self.addCleanup(responder.stop)
        return responder

    def lan_node(self):
        self.nodes["lan"] = discovery_world.StandInNode(
            "--config", discovery_world.node_config(self.home.root, "lan", "lanbox"),
            "--port", "9444", host="10.99.0.13")

    def announced(self, found):
        return [n for n in found if n["source"] == "lan"]

    def test_an_announced_node_is_found_with_its_address_and_port(self):
        self.lan_node()
        responder = self.respond(("good",))
        windows = self.scan(windows=True)
        self.assertEqual(self.announced(windows.get("ok")), [LAN_NODE], windows)
        self.assertGreater(responder.queries, 0)

    def test_malformed_and_oversized_answers_change_nothing(self):
        self.lan_node()
        # Each bad packet before the good one, for every query.
        self.respond(("loop", "forward", "counts", "oversized", "good"))
        windows = self.scan(windows=True)
        self.assertEqual(self.announced(windows.get("ok")), [LAN_NODE], windows)

    def test_answers_that_are_all_malformed_find_nothing_and_end_nothing(self):
        self.lan_node()
        responder = self.respond(("loop", "forward", "counts", "oversized"))
        windows = self.scan(windows=True)
        self.assertEqual(self.announced(windows.get("ok")), [], windows)
        self.assertGreater(responder.queries, 0)
        # The program still answers after them (its end is checked as the case ends).
        again = self.apps[-1].finish(self.apps[-1].start("scan_for_daemons"), SCAN_WAIT)
        self.assertEqual(self.announced(again.get("ok")), [], again)


if __name__ == "__main__":
    unittest.main()
