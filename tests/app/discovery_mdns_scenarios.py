"""Multicast DNS through a real Avahi daemon: run only inside the network and mount namespace of
discovery_namespace_test.py, where /run is private, so the daemon and its system bus are this
test's own and nothing is announced outside."""

import http.server
import json
import os
import queue
import signal
import socket
import subprocess
import time
import threading
import unittest

import discovery_world
from avahi_fixture import (ESTABLISHED, STARTED, avahi_argv, bus_argv, program, service_file,
                           write_configs, write_service_files)
from discovery_scenarios import DiscoveryCase
from scan_exit_scenarios import EXIT_LIMIT, exit_line, timed_exit, timed_scan

WAIT = 20.0
# The whole of one scan (scan_budget.h), and what the answer's way out may add to it.
SCAN_DEADLINE, ANSWER_MARGIN = 10.0, 2.0
# When a daemon that took no client at first goes on: past the 3 s a later scan waits for it,
# well within the first scan's deadline less its probes' share (5.5 s).
DAEMON_LATE = 3.5


# Where a flood is announced: one end of the veth pair and loopback, over IPv4, so that the daemon
# does not hear its own flood again (avahi_fixture.write_configs).
FLOOD_LINKS = ("v1", "lo")


class Daemon:
    """A program run for the test, its output read line by line, always stopped."""

    def __init__(self, argv):
        # In a session of its own: tests stop the daemons, and a stopped process is the test's to
        # continue only outside its process group (stopped_processes.py).
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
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


class IdentifyServer:
    """Answers GET /identify at `host`:`port` as a node of `name` and `identity` does."""

    def __init__(self, host, port, name, identity):
        body = json.dumps({"version": "1.15.71-testnode", "name": name,
                           "identity": identity}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200 if self.path == "/identify" else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

        self.server = Server((host, port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the namespaces")
class AvahiCase(DiscoveryCase):
    """A system bus and an Avahi daemon of the test's own, which announces `service_files`
    (and nothing of the machine's)."""

    stubs_present = False
    service_files = ()
    # Service files the daemon is given once it has announced `service_files`, as a reload.
    service_files_after = ()
    # The links the daemon announces on (avahi_fixture.write_configs): every one, or these
    # interfaces over IPv4.
    interfaces = ()

    def setUp(self):
        self.daemons = []
        folder = self.mkdtemp()
        services = os.path.join(folder, "services")
        os.mkdir(services)
        write_service_files(services, self.service_files)
        subprocess.run([program("mount"), "--bind", services, "/etc/avahi/services"], check=True)
        self.addCleanup(subprocess.run, [program("umount"), "/etc/avahi/services"])
        bus, avahi = write_configs(folder, self.interfaces)
        try:
            self.start_daemon(bus_argv(bus)).wait_for("unix:path=")
            self.avahi_argv = avahi_argv(avahi)
            avahi_daemon = self.start_daemon(self.avahi_argv)
            avahi_daemon.wait_for(STARTED)
            # Each file's service is announced once its name has been probed on the network.
            for _ in self.service_files:
                avahi_daemon.wait_for(ESTABLISHED)
            if self.service_files_after:
                write_service_files(services, self.service_files_after,
                                    first=len(self.service_files))
                avahi_daemon.proc.send_signal(signal.SIGHUP)
                for _ in self.service_files_after:
                    avahi_daemon.wait_for(ESTABLISHED)
        except Exception:
            self.stop_daemons()
            raise
        super().setUp()

    def tearDown(self):
        super().tearDown()
        for server in getattr(self, "servers", []):
            server.stop()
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

    def publish(self, host, address, instance, port, *txt):
        """Announces `address` under the host name `host` and a node service on it."""
        self.publish_address(host, address)
        self.start_daemon([program("avahi-publish"), "-s", "-H", host, instance, "_korvel._tcp",
                           str(port), *txt]).wait_for("Established")

    def publish_address(self, host, address):
        self.start_daemon([program("avahi-publish"), "-a", "-R", host, address]).wait_for(
            "Established")

    def serve_identify(self, host, port, name, identity):
        if not hasattr(self, "servers"):
            self.servers = []
        self.servers.append(IdentifyServer(host, port, name, identity))


class MulticastDns(AvahiCase):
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


    def test_a_node_id_another_host_announces_too_hides_nobody(self):
        real, other = "a" * 64, "b" * 64
        self.serve_identify("10.99.0.7", 9555, "realhost", real)
        self.serve_identify("10.99.0.10", 9555, "impostor", other)
        self.publish("realhost.local", "10.99.0.7", "realhost", 9555, "node_id=node-1")
        # The impostor's host name as the device gives it: a bidirectional override and a dot
        # inside its first label, which Avahi hands on escaped.
        self.publish("bidi\u202egnp\\.exe.local", "10.99.0.10", "impostor", 9555,
                     "node_id=node-1")
        found = [n for n in self.call("scan_for_daemons")["ok"] if n["source"] == "lan"]
        by_identity = {n["identity"]: n for n in found}
        self.assertEqual(set(by_identity), {real, other}, found)
        self.assertEqual(by_identity[real]["address"], "10.99.0.7:9555")
        self.assertEqual(by_identity[real]["hostname"], "realhost.local")
        self.assertEqual(by_identity[other]["address"], "10.99.0.10:9555")
        self.assertEqual(by_identity[other]["hostname"], "bidi\u202egnp.exe.local")

    def test_ipv6_and_link_local_nodes_are_identified(self):
        ip = program("ip")
        for address in ("fd77::1/64", "fe80::77/64"):
            subprocess.run([ip, "addr", "add", address, "dev", "v1", "nodad"], check=True)
        try:
            self.serve_identify("fd77::1", 9556, "sixbox", "c" * 64)
            self.serve_identify("::", 9557, "nearbox", "d" * 64)
            self.publish("six.local", "fd77::1", "six", 9556)
            self.publish("near.local", "fe80::77", "near", 9557)
            found = {n["hostname"]: n for n in self.call("scan_for_daemons")["ok"]
                     if n["source"] == "lan"}
            self.assertEqual(found["six.local"]["address"], "[fd77::1]:9556", found)
            # Both ends of the link are this namespace's: either interface is the zone.
            self.assertRegex(found["near.local"]["address"], r"^\[fe80::77%v[01]\]:9557$")
            for name, shown in (("six.local", "sixbox"), ("near.local", "nearbox")):
                self.assertTrue(found[name]["is_korvel_daemon"], found[name])
                self.assertEqual(found[name]["display_name"], shown)
        finally:
            for address in ("fd77::1/64", "fe80::77/64"):
                subprocess.run([ip, "addr", "del", address, "dev", "v1"])

    def test_the_first_scan_lists_a_node_whose_daemon_takes_the_browse_late(self):
        # A daemon busy announcing takes no client for seconds: here it is stopped while the
        # first scan starts, and goes on past the time a later scan would give it.
        self.serve_identify("10.99.0.7", 9555, "realhost", "a" * 64)
        self.publish("realhost.local", "10.99.0.7", "realhost", 9555, "node_id=n-1")
        avahi = self.daemons[1].proc
        avahi.send_signal(signal.SIGSTOP)
        resume = threading.Timer(DAEMON_LATE, avahi.send_signal, (signal.SIGCONT,))
        resume.start()
        try:
            took, answer = timed_scan(self.app)
        finally:
            resume.cancel()
            avahi.send_signal(signal.SIGCONT)
        print("%s: the daemon went on after %.1f s: scan answered in %.2f s" % (
            self.id(), DAEMON_LATE, took))
        lan = [n for n in answer["ok"] if n["source"] == "lan"]
        self.assertEqual([(n["address"], n["identity"]) for n in lan],
                         [("10.99.0.7:9555", "a" * 64)], answer)
        self.assertLess(took, SCAN_DEADLINE + ANSWER_MARGIN)

    def test_a_stopped_service_neither_holds_the_scan_nor_the_exit(self):
        # The system bus first, then the Avahi daemon on a bus that answers: each takes every
        # call and answers none.
        for which, daemon in (("the Avahi daemon", self.daemons[1]),
                              ("the system bus", self.daemons[0])):
            with self.subTest(stopped=which):
                if not self.app:
                    self.app = self.fresh_app()
                daemon.proc.send_signal(signal.SIGSTOP)
                try:
                    took, answer = timed_scan(self.app)
                    print("%s: %s stopped: scan answered in %.2f s" % (self.id(), which, took))
                    self.assertIsInstance(answer.get("ok"), list, answer)
                    self.app.start("scan_for_daemons")
                    threading.Event().wait(1.0)
                    app, self.app = self.app, None
                    took = timed_exit(app, exit_line)
                    print("%s: %s stopped: ended in %.2f s" % (self.id(), which, took))
                    self.assertLess(took, EXIT_LIMIT)
                finally:
                    daemon.proc.send_signal(signal.SIGCONT)


class ABrowseHeldAcrossScans(AvahiCase):
    """The scans read one browse, held from the first: what goes away between two scans is not
    listed by the second, and a daemon that went away and came back is browsed again."""

    ADDRESS, PORT = "10.99.0.7", 9555

    def setUp(self):
        super().setUp()
        self.serve_identify(self.ADDRESS, self.PORT, "realhost", "a" * 64)
        self.publish_address("realhost.local", self.ADDRESS)

    def announce(self):
        service = self.start_daemon([program("avahi-publish"), "-s", "-H", "realhost.local",
                                     "realhost", "_korvel._tcp", str(self.PORT), "node_id=n-1"])
        service.wait_for("Established")
        return service

    def listed(self, count=1, within=0.0):
        """The lan findings of the node's address in scans made until `count` are listed or
        `within` seconds have passed (one scan at least)."""
        until = time.monotonic() + within
        while True:
            found = [n for n in self.call("scan_for_daemons")["ok"] if n["source"] == "lan" and
                     n["address"] == "%s:%d" % (self.ADDRESS, self.PORT)]
            if len(found) == count or time.monotonic() >= until:
                return found
            time.sleep(0.2)

    def test_a_withdrawn_service_is_listed_no_more(self):
        service = self.announce()
        self.assertEqual(len(self.listed()), 1)
        service.stop()
        # The daemon's records of it go a second after its goodbye; the browse drops it with them.
        self.assertEqual(self.listed(count=0, within=WAIT), [])
        self.announce()
        listed = self.listed(within=WAIT)
        self.assertEqual(len(listed), 1, listed)
        self.assertTrue(listed[0]["is_korvel_daemon"], listed[0])

    def test_a_daemon_that_went_away_and_came_back_is_browsed_again(self):
        self.announce()
        self.assertEqual(len(self.listed()), 1)
        self.daemons[1].stop()
        # Without its daemon the browse has nothing to give, and the scan still answers.
        took, answer = timed_scan(self.app)
        self.assertFalse([n for n in answer["ok"] if n["source"] == "lan"], answer)
        self.start_daemon(self.avahi_argv).wait_for("Server startup complete")
        # The publishers of the daemon gone went with it.
        self.publish_address("realhost.local", self.ADDRESS)
        self.announce()
        listed = self.listed(within=WAIT)
        self.assertEqual(len(listed), 1, listed)
        self.assertTrue(listed[0]["is_korvel_daemon"], listed[0])


class EverySourceSilentOrStuck(AvahiCase):
    """Every source of a scan waits on something that never answers: the tailnet's and Docker's
    tools never end, the Avahi daemon is stopped (the browse's first call waits on it), a
    listener on loopback's node port and one on a host of the subnet take connections and never
    answer, and a saved node's tunnel relay drops every datagram (its endpoint may hold its
    probe for the whole scan). Each scan still answers by the scan's stated deadline."""

    def setUp(self):
        super().setUp()
        for tool in ("tailscale", "docker"):
            discovery_world.write_program(self.bin, tool, "exec sleep 600\n")
        from silent_listener import SilentListener
        self.loopback = SilentListener(backlog=64, port=9178)
        self.addCleanup(self.loopback.stop)
        self.subnet_host = socket.socket()
        self.subnet_host.bind(("10.99.0.7", 9178))
        self.subnet_host.listen(64)
        self.addCleanup(self.subnet_host.close)
        self.relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.relay.bind(("10.99.0.1", 9701))
        self.addCleanup(self.relay.close)
        from stand_in_node import StandInNode
        self.nodes["tunnel"] = StandInNode("--tunnel", "--port", "9700", token="T",
                                           host="10.99.0.1")
        profile = {"name": "far", "token": "T", "is_default": False,
                   "nodes": [{"node_id": "n1", "address": "10.99.0.50:9178",
                              "iroh_endpoint_id": self.nodes["tunnel"].tunnel,
                              "iroh_relay_url": "https://10.99.0.1:9701"}]}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))
        avahi = self.daemons[1].proc
        avahi.send_signal(signal.SIGSTOP)
        self.addCleanup(avahi.send_signal, signal.SIGCONT)

    def test_each_scan_answers_by_its_deadline_and_the_exit_is_over_at_once(self):
        for scan in range(2):
            with self.subTest(scan=scan):
                took, answer = timed_scan(self.app)
                print("%s: scan %d answered in %.2f s" % (self.id(), scan, took))
                self.assertIsInstance(answer.get("ok"), list, answer)
                self.assertLess(took, SCAN_DEADLINE + ANSWER_MARGIN)
        self.assertTrue(self.loopback.first_accepted.is_set(), "loopback's port was not asked")
        self.app.start("scan_for_daemons")
        threading.Event().wait(1.0)
        app, self.app = self.app, None
        took = timed_exit(app, exit_line)
        print("%s: ended in %.2f s" % (self.id(), took))
        self.assertLess(took, EXIT_LIMIT)


class OneInstanceNameFromTwoHosts(AvahiCase):
    """Two hosts announce the instance name "lanbox", one over IPv4 and one over IPv6 (so that
    the daemon sees no conflict), each at its own port."""

    service_files = (
        service_file("lanbox", 9444, "node_id=n-real", host="realhost.local", protocol="ipv4"),
        service_file("lanbox", 9555, "node_id=n-other", host="otherhost.local", protocol="ipv6"),
    )

    def test_each_host_is_a_finding_with_its_own_port(self):
        ip = program("ip")
        subprocess.run([ip, "addr", "add", "fd77::5/128", "dev", "lo", "nodad"], check=True)
        subprocess.run([ip, "addr", "add", "10.99.5.1/32", "dev", "lo"], check=True)
        try:
            self.publish_address("realhost.local", "10.99.5.1")
            self.publish_address("otherhost.local", "fd77::5")
            self.serve_identify("10.99.5.1", 9444, "lanbox", "a" * 64)
            self.serve_identify("fd77::5", 9555, "otherbox", "e" * 64)
            found = {n["hostname"]: n for n in self.call("scan_for_daemons")["ok"]
                     if n["source"] == "lan"}
            self.assertEqual(set(found), {"realhost.local", "otherhost.local"}, found)
            self.assertEqual(found["realhost.local"]["address"], "10.99.5.1:9444")
            self.assertEqual(found["realhost.local"]["identity"], "a" * 64)
            self.assertEqual(found["otherhost.local"]["address"], "[fd77::5]:9555")
            self.assertEqual(found["otherhost.local"]["identity"], "e" * 64)
        finally:
            subprocess.run([ip, "addr", "del", "fd77::5/128", "dev", "lo"])
            subprocess.run([ip, "addr", "del", "10.99.5.1/32", "dev", "lo"])


class AFloodOfServices(AvahiCase):
    """Fewer services than a browse holds, but each seen on two interfaces over IPv4 and IPv6,
    announced around a node's own; their port has no listener, and the node listens on its IPv4
    address only."""

    FLOOD = 200
    service_files = tuple(
        [service_file("flood-%05d" % k, 9600, "node_id=f%d" % k) for k in range(FLOOD // 2)] +
        [service_file("realnode", 9444, "node_id=n-real")] +
        [service_file("flood-%05d" % k, 9600, "node_id=f%d" % k) for k in range(FLOOD // 2, FLOOD)])

    def test_the_node_is_found_on_the_link_it_listens_on(self):
        from stand_in_node import StandInNode
        self.nodes["lan"] = StandInNode(
            "--config", discovery_world.node_config(self.home.root, "lan", "lanbox"),
            "--port", "9444", host="10.99.0.13")
        # The daemon publishes the services over seconds of its own, longer on a busy machine
        # than one scan waits: scans until the node is among them.
        for _ in range(10):
            found = self.call("scan_for_daemons")["ok"]
            if any(n["display_name"] == "lanbox" for n in found):
                break
        lan = [n for n in found if n["source"] == "lan" and n["display_name"] == "lanbox"]
        self.assertEqual(len(lan), 1, [n for n in found if n["display_name"] == "lanbox"])
        self.assertTrue(lan[0]["is_korvel_daemon"] and lan[0]["reachable"], lan[0])
        self.assertEqual((lan[0]["address"], lan[0]["hostname"]),
                         ("10.99.0.13:9444", "korvel-lan.local"))


class AFloodOfOtherServicesBeforeTheNode(AvahiCase):
    """More services than a browse keeps, none of them a node (no node id), all announced before
    the real node: the bound limits what is probed, and the node is kept before them."""

    FLOOD = 300
    interfaces = FLOOD_LINKS
    service_files = tuple(
        [service_file("other-%05d" % k, 9600) for k in range(FLOOD)] +
        [service_file("realnode", 9444, "node_id=n-real")])

    def test_the_node_is_found_past_the_flood(self):
        from stand_in_node import StandInNode
        self.nodes["lan"] = StandInNode(
            "--config", discovery_world.node_config(self.home.root, "lan", "lanbox"),
            "--port", "9444", host="10.99.0.13")
        # The daemon publishes so many services over seconds of its own: scans until all are.
        for _ in range(10):
            found = self.call("scan_for_daemons")["ok"]
            lan = [n for n in found if n["source"] == "lan"]
            if len(lan) >= 256:
                break
        node = [n for n in lan if n["display_name"] == "lanbox"]
        self.assertEqual(len(node), 1, (len(lan), lan[:2]))
        self.assertTrue(node[0]["is_korvel_daemon"] and node[0]["reachable"], node[0])
        self.assertLessEqual(len(lan), 256)


class AFloodOfNodesAfterTheNode(AvahiCase):
    """The real node announced, then, once the daemon has announced it, many more services than
    a browse keeps, each of the node's type with a node id of its own and a port where nothing
    listens. The daemon lists what it holds newest first and resolves late while it publishes:
    the node, which answers as one, is listed before those that only announce, on the link it
    listens on, by every scan that lists any of them."""

    FLOOD = 400
    interfaces = FLOOD_LINKS
    # Whether each scan that lists any of them lists the node.
    node_in_every_scan = True
    service_files = (service_file("realnode", 9444, "node_id=n-real"),)
    service_files_after = tuple(
        service_file("flood-%05d" % k, 9600, "node_id=f%d" % k) for k in range(FLOOD))

    def test_the_node_announced_before_the_flood_is_listed(self):
        from stand_in_node import StandInNode
        self.nodes["lan"] = StandInNode(
            "--config", discovery_world.node_config(self.home.root, "lan", "lanbox"),
            "--port", "9444", host="10.99.0.13")
        # The daemon publishes so many services over seconds of its own: scans until a browse
        # meets more than it keeps.
        without_the_node = []
        for scan in range(10):
            began = time.monotonic()
            found = self.call("scan_for_daemons")["ok"]
            took = time.monotonic() - began
            lan = [n for n in found if n["source"] == "lan"]
            node = [n for n in lan if n["display_name"] == "lanbox"]
            print("%s: scan %d, %d services after the node: %d listed in %.2f s, node %s" % (
                self.id(), scan, self.FLOOD, len(lan), took, "listed" if node else "missing"))
            if lan and not node:
                without_the_node.append(scan)
            if len(lan) >= 256:
                break
        self.assertEqual(len(node), 1, (len(lan), [n for n in lan if ":9444" in n["address"]]))
        self.assertTrue(node[0]["is_korvel_daemon"] and node[0]["reachable"], node[0])
        self.assertLessEqual(len(lan), 256)
        if self.node_in_every_scan:
            self.assertEqual(without_the_node, [], "scans that listed the flood without the node")


class AFloodOfNodesAnnouncedWithTheNode(AFloodOfNodesAfterTheNode):
    """The same services, all given to the daemon at once, the node's first: nothing of them is
    announced before the rest, and the daemon reports and resolves them in an order of its own.
    On a busy machine the first scan may end before the daemon hands on the node; a scan that
    lists more than it keeps lists the node."""

    node_in_every_scan = False
    service_files = (AFloodOfNodesAfterTheNode.service_files +
                     AFloodOfNodesAfterTheNode.service_files_after)
    service_files_after = ()


class AHostOfTwoAddresses(AvahiCase):
    """A host announces two IPv4 addresses of one link under one name, and a node service on it;
    the node listens on only the address published first. The daemon's resolver answers each
    resolve with one address of the host, the one published last: the node is found only if every
    address the host announces is probed."""

    LISTENED, OTHER, PORT = "10.99.0.11", "10.99.0.12", 9558

    def test_the_first_scan_finds_the_node_on_the_address_it_listens_on(self):
        self.serve_identify(self.LISTENED, self.PORT, "twobox", "f" * 64)
        for address in (self.LISTENED, self.OTHER):
            self.publish_address("two.local", address)
        self.start_daemon([program("avahi-publish"), "-s", "-H", "two.local", "twobox",
                           "_korvel._tcp", str(self.PORT), "node_id=n-two"]).wait_for(
                               "Established")
        found = [n for n in self.call("scan_for_daemons")["ok"]
                 if n["source"] == "lan" and n["hostname"] == "two.local"]
        node = [n for n in found if n["is_korvel_daemon"]]
        self.assertEqual([(n["address"], n["identity"]) for n in node],
                         [("%s:%d" % (self.LISTENED, self.PORT), "f" * 64)], found)


if __name__ == "__main__":
    unittest.main()
