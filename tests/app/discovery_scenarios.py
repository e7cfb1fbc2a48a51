"""The cases of discovery_namespace_test.py; they run only inside its namespace (discovery_world.py
says what is in it), so the scan's probes of loopback, the subnet and the stub tailnet reach
nothing outside."""

import json
import os
import shutil
import subprocess
import time
import unittest

import discovery_world
from headless_harness import App, Home
import sanitized_run  # noqa: E402  (on the path the harness sets)
from scan_exit_scenarios import EXIT_LIMIT, exit_line, timed_exit, timed_scan
from stand_in_node import StandInNode

VERSION = "1.15.71-testnode"
ZEROS = "0" * 64
CALL_WAIT = 60.0
IP = shutil.which("ip", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def daemon(address, hostname, source, name=None):
    return {"address": address, "hostname": hostname, "reachable": True,
            "is_korvel_daemon": True, "daemon_version": VERSION, "display_name": name,
            "identity": ZEROS, "source": source}


def plain(address, source, reachable=True, hostname=None):
    return {"address": address, "hostname": hostname, "reachable": reachable,
            "is_korvel_daemon": False, "daemon_version": None, "display_name": None,
            "identity": None, "source": source}


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class DiscoveryCase(unittest.TestCase):
    stubs_present = True

    def setUp(self):
        self.home = Home()
        self.bin = os.path.join(self.home.root, "bin")
        discovery_world.install_stubs(self.bin, present=self.stubs_present)
        self.nodes = {}
        self.app = self.fresh_app()

    def fresh_app(self):
        return App(self.home, extra_env={
            "PATH": self.bin + ":" + self.home.env["PATH"], "KORVEL_LOG": "debug"})

    def tearDown(self):
        if self.app:
            self.app.close()
        discovery_world.stop_nodes(self.nodes)
        self.home.cleanup()

    def call(self, cmd, args=None):
        return self.app.finish(self.app.start(cmd, args), CALL_WAIT)



class Scan(DiscoveryCase):
    def test_each_node_once_tailscale_peers_first(self):
        self.nodes.update(discovery_world.start_nodes(self.home.root, record=True))
        profile = {"name": "work", "token": "SECRET-NODE-TOKEN", "cluster_token":
                   "SECRET-CLUSTER-TOKEN", "is_default": False,
                   "nodes": [{"node_id": "n1", "address": "10.99.0.50:9178",
                              "iroh_endpoint_id": "ab" * 32}]}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))
        answer = self.call("scan_for_daemons")
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"], [
            # The peer (also on the subnet) and this machine's loopback-only node, under its
            # Tailscale address; host names in byte order.
            daemon("10.99.0.7:9178", "alpha-box", "tailscale", name="alpha"),
            daemon("10.99.0.1:9250", "me", "tailscale"),
            # The container, swept at its own address.
            daemon("10.99.0.8:9300", "web", "docker"),
            # On the offline peer's address: found by the subnet scan only.
            daemon("10.99.0.9:9178", None, "subnet"),
            # 404, a body over 64 KiB, no answer within 3 s: reachable, not nodes.
            plain("10.99.0.10:9178", "subnet"),
            plain("10.99.0.11:9178", "subnet"),
            plain("10.99.0.12:9178", "subnet"),
            # The container's published port, where nothing listens.
            plain("127.0.0.1:9401", "docker", reachable=False, hostname="web"),
        ])
        log = self.home.log_with("scan_for_daemons: scan complete")
        self.assertIn("scan_for_daemons: starting network scan", log)
        self.assertIn("scan_for_daemons: scan complete", log)
        self.assertIn("count=8", log)
        self.assertIn("tunnel probe gave no answer", log)
        # The peers and the container at addresses no other host holds are left out, a line a
        # list; the group address a container published is neither probed nor listed.
        left_out = [line for line in log.splitlines() if "nothing is sent to were left out" in line]
        self.assertEqual(len(left_out), 2, left_out)
        self.assertIn("list=tailscale peers left_out=3 first=127.0.0.1: a loopback address",
                      left_out[0] + left_out[1])
        self.assertIn("list=docker containers left_out=2 first=224.0.0.251: a multicast address",
                      left_out[0] + left_out[1])
        self.assertIn("endpoint=" + "ab" * 32, log)
        # No secret is logged, and no node received anything but identify requests: discovery
        # sends no credential anywhere.
        self.assertNotIn("SECRET", log)
        for name in self.nodes:
            with open(os.path.join(self.home.root, name + ".jsonl")) as f:
                lines = [json.loads(line) for line in f if line.strip()]
            self.assertTrue(all(line == {"http": "GET /identify"} for line in lines),
                            (name, lines))


class TunnelScan(DiscoveryCase):
    def test_a_saved_tunnel_node_is_reached_through_its_endpoint(self):
        fixture = os.path.join(self.home.root, "tunnel_fixture.json")
        with open(fixture, "w") as f:
            json.dump({"cluster_status": [{"type": "cluster_status", "cluster": {
                "node_id": "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b", "display_name": "far",
                "peers": [], "version": "9.9.9", "addresses": ["10.99.0.1:9700"]}}]}, f)
        record = os.path.join(self.home.root, "tunnel.jsonl")
        self.nodes["tunnel"] = StandInNode("--tunnel", "--port", "9700", "--fixture", fixture,
                                           "--record", record, token="TUNNEL-SECRET",
                                           host="10.99.0.1")
        endpoint = self.nodes["tunnel"].tunnel
        profile = {"name": "far", "token": "TUNNEL-SECRET", "is_default": False,
                   "nodes": [{"node_id": "n1", "address": "10.99.0.50:9178",
                              "iroh_endpoint_id": endpoint,
                              "iroh_relay_url": "https://10.99.0.1:9700"}]}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))
        answer = self.call("scan_for_daemons")
        self.assertIn("ok", answer, answer)
        tunnel = [node for node in answer["ok"] if node["source"] == "tunnel"]
        self.assertEqual(tunnel, [{
            "address": "iroh:" + endpoint, "hostname": None, "reachable": True,
            "is_korvel_daemon": True, "daemon_version": VERSION, "display_name": "far",
            "identity": endpoint, "source": "tunnel"}])
        with open(record) as f:
            sent = [json.loads(line) for line in f if line.strip()]
        self.assertIn({"type": "cluster_status"}, sent)
        self.assertNotIn("TUNNEL-SECRET", self.home.log_with("scan_for_daemons: scan complete"))


def peak_memory(pid):
    """The most resident memory the process has held, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % pid)


class SilentAddresses:
    """Many addresses of one discovery source that never answer a connection (as hosts behind a
    firewall that drops every SYN), and one node among them: the scan answers by its deadline
    with bounded memory, and an exit during it is over at once. A case (a DiscoveryCase with
    this before it) says what it lists (`COUNT`, `WHAT`) and the node it expects (`FOUND`)."""

    # Far above what the program holds for findings; far below the sockets' waits of every peer.
    MEMORY_LIMIT = sanitized_run.memory_bound(160 << 20)

    def setUp(self):
        super().setUp()
        # Nothing answers on 10.98/16: packets there go to the far end of the link, unanswered.
        subprocess.run([IP, "route", "add", "10.98.0.0/16", "dev", "v1"], check=True)

    def tearDown(self):
        super().tearDown()
        subprocess.run([IP, "route", "del", "10.98.0.0/16", "dev", "v1"])

    @staticmethod
    def quiet_address(k):
        return "10.98.%d.%d" % (k // 250, 1 + k % 250)

    def test_the_scan_answers_by_its_deadline_with_bounded_memory(self):
        took, answer = timed_scan(self.app)
        print("%s: %d silent %s: answered in %.2f s, peak %d MB" % (
            self.id(), self.COUNT, self.WHAT, took, peak_memory(self.app.proc.pid) >> 20))
        # The node is found; the silent ones are not listed.
        self.assertIn(daemon(*self.FOUND), answer["ok"])
        self.assertFalse([n for n in answer["ok"] if n["address"].startswith("10.98.")])
        self.assertLess(peak_memory(self.app.proc.pid), self.MEMORY_LIMIT)

    def test_an_exit_during_the_scan_is_over_at_once(self):
        self.app.start("scan_for_daemons")
        time.sleep(2.0)
        app, self.app = self.app, None
        took = timed_exit(app, exit_line)
        print("%s: ended in %.2f s" % (self.id(), took))
        self.assertLess(took, EXIT_LIMIT)


class SilentTailnet(SilentAddresses, DiscoveryCase):
    """A tailnet of many online peers whose addresses never answer, the first peer in key order
    a node."""

    COUNT, WHAT = 400, "peers"
    FOUND = ("10.99.0.7:9178", "alpha-box", "tailscale")

    def setUp(self):
        super().setUp()
        peers = {"nodekey:%04d" % k: {"Online": True, "DNSName": "quiet-%d.tail.ts.net." % k,
                                      "TailscaleIPs": [self.quiet_address(k)]}
                 for k in range(self.COUNT)}
        peers["nodekey:0000"] = {"Online": True, "DNSName": "alpha-box.tail.ts.net.",
                                 "TailscaleIPs": ["10.99.0.7"]}
        with open(os.path.join(self.bin, "status.json"), "w") as f:
            json.dump({"Self": {"HostName": "me"}, "Peer": peers}, f)
        self.nodes["alpha"] = StandInNode("--port", "9178", host="10.99.0.7")


class SilentContainers(SilentAddresses, DiscoveryCase):
    """Docker lists many containers whose addresses never answer, the first of them a node."""

    COUNT, WHAT = 1000, "containers"
    FOUND = ("10.99.0.8:9300", "web", "docker")
    NODE_LAST = False

    def setUp(self):
        super().setUp()
        quiet = [{"Name": "/quiet-%d" % k, "NetworkSettings": {"Ports": {}, "Networks": {
            "bridge": {"IPAddress": self.quiet_address(k)}}}} for k in range(self.COUNT)]
        ids = os.path.join(self.bin, "ids")
        with open(ids, "w") as f:
            f.write("".join("c%06d\n" % k for k in range(self.COUNT + 1)))
        listed = (quiet + discovery_world.DOCKER_INSPECT if self.NODE_LAST
                  else discovery_world.DOCKER_INSPECT + quiet)
        with open(os.path.join(self.bin, "inspect.json"), "w") as f:
            json.dump(listed, f)
        discovery_world.write_program(
            self.bin, "docker", 'case "$1" in\n  ps) exec cat "%s" ;;\n'
            '  inspect) exec cat "%s/inspect.json" ;;\nesac\nexit 2\n' % (ids, self.bin))
        self.nodes["web"] = StandInNode("--port", "9300", host="10.99.0.8")


class SilentContainersBeforeTheNode(SilentContainers):
    """The node's container listed last, after many whose addresses never answer: each of those
    gives its places back once its share of the deadline has passed, and the one scan reaches
    the node."""

    COUNT = 300
    NODE_LAST = True


class HostileContainerList(DiscoveryCase):
    """A `docker` on PATH whose list is options, an address and bytes of any kind beside one
    container id: only the id reaches its command line, after "--", and the rest is counted."""

    def test_only_container_ids_are_inspected(self):
        listed = os.path.join(self.bin, "ids")
        with open(listed, "wb") as f:
            f.write(b"--config=/tmp/x\n-H\ntcp://127.0.0.1:1\nc0ffee\n")
            f.write(bytes(range(256)) * 64 + b"\n")
        record = os.path.join(self.bin, "inspected")
        discovery_world.write_program(
            self.bin, "docker", 'case "$1" in\n  ps) exec cat "%s" ;;\n'
            '  inspect) printf "%%s\\n" "$@" > "%s"; exec cat "%s/inspect.json" ;;\nesac\nexit 2\n'
            % (listed, record, self.bin))
        answer = self.call("scan_for_daemons")
        self.assertIn("ok", answer, answer)
        with open(record) as f:
            self.assertEqual(f.read().splitlines(), ["inspect", "--", "c0ffee"])
        log = self.home.log_with("lines of docker ps that are no container id were left out")
        left_out = [line for line in log.splitlines()
                    if "lines of docker ps that are no container id were left out" in line]
        self.assertEqual(len(left_out), 1, left_out)
        self.assertIn("list=docker containers", left_out[0])
        self.assertNotIn("--config", log)


class ScanWithoutTools(DiscoveryCase):
    stubs_present = False

    def test_nothing_where_nothing_answers(self):
        answer = self.call("scan_for_daemons")
        self.assertEqual(answer["ok"], [], answer)

    def test_loopback_and_subnet_nodes_without_tailscale_or_docker(self):
        self.nodes.update(discovery_world.start_nodes(self.home.root))
        found = self.call("scan_for_daemons")["ok"]
        self.assertEqual([(n["address"], n["source"]) for n in found], [
            ("127.0.0.1:9250", "localhost"),
            ("10.99.0.7:9178", "subnet"),
            ("10.99.0.9:9178", "subnet"),
            ("10.99.0.10:9178", "subnet"),
            ("10.99.0.11:9178", "subnet"),
            ("10.99.0.12:9178", "subnet"),
        ])
        self.assertEqual(found[0]["hostname"], "localhost")
        # The two nodes named "alpha" are one entry, the first found.
        self.assertEqual([n["display_name"] for n in found].count("alpha"), 1)


class LocalNode(DiscoveryCase):
    def config(self, text):
        folder = os.path.join(self.home.env["XDG_CONFIG_HOME"], "korvel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.toml"), "w") as f:
            f.write(text)

    def start(self, name, port, *args):
        from stand_in_node import StandInNode
        self.nodes[name] = StandInNode("--port", str(port), *args, host="127.0.0.1")

    def test_no_node(self):
        answer = self.call("probe_local_node")
        self.assertIn("ok", answer, answer)
        self.assertIsNone(answer["ok"])

    def test_the_configured_port_before_9178(self):
        self.config("# the node\nport = \"9300\"\nport = 9300\n[cluster]\nport = 9400\n")
        self.start("configured", 9300)
        self.start("default", 9178)
        ok = self.call("probe_local_node")["ok"]
        self.assertEqual(list(ok), ["address", "identity", "name", "version", "addresses"])
        self.assertEqual(ok["address"], "127.0.0.1:9300")
        self.assertEqual((ok["identity"], ok["name"], ok["version"]), (ZEROS, None, VERSION))
        # The Tailscale address first, then the private ones; never loopback.
        self.assertEqual(ok["addresses"][0], "100.101.1.2:9300")
        self.assertEqual(sorted(ok["addresses"][1:]),
                         sorted(["10.99.0.1:9300"] + ["10.99.0.%d:9300" % k for k in range(7, 14)]))

    def test_the_sweep_when_no_candidate_answers(self):
        self.start("swept", 9005, "--config", discovery_world.node_config(
            self.home.root, "swept", "sweeper"))
        ok = self.call("probe_local_node")["ok"]
        self.assertEqual((ok["address"], ok["name"]), ("127.0.0.1:9005", "sweeper"))
        self.assertIn("100.101.1.2:9005", ok["addresses"])


if __name__ == "__main__":
    unittest.main()
