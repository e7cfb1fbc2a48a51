"""The cases of send_refusal_test.py; they run only inside its namespace, where every address
but loopback is routed out of a link nobody answers on, and a packet socket sees what leaves.

An address of a kind that holds no node (a group, none at all) is refused in words naming it
by every command that dials one, and gets nothing; a node's route list is tried within its cap,
as many routes at once as its command's declaration states, a list past its declared bound is
refused before anything is dialled, and nothing a probe started outlives its answer."""

import glob
import json
import os
import socket
import sys
import threading
import time
import unittest

from headless_harness import App, Home
from stand_in_node import StandInNode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from packet_watch import PacketWatch  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "schemagen"))
from command_parser import Reader  # noqa: E402


def declared_lists(command):
    """The declared parameters of a desktop command, by name."""
    reader = Reader()
    for path in sorted(glob.glob(os.path.join(ROOT, "app", "commands", "declarations", "*.kc"))):
        with open(path, encoding="utf-8") as f:
            reader.read(os.path.relpath(path, ROOT), f.read())
    return {p.name: p for c in reader.desktop.commands if c.name == command for p in c.params}


PORT = 47913
ROUTES_TRIED = 32
# What the route lists of connect and pair_node start, under way at once, as declared.
ROUTES_AT_ONCE = declared_lists("connect")["addresses"].in_flight
PAIR_AT_ONCE = declared_lists("pair_node")["iroh_nodes"].in_flight
IROH_NODES_MOST = declared_lists("connect")["iroh_nodes"].max_items
CODE = "ABCDE-FGHJK-MNPQR-STVWX"

# (address as the front end writes it, the refusal's words)
REFUSED = [
    ("224.0.0.1", "refused to send to 224.0.0.1:%d: a multicast address" % PORT),
    ("239.255.255.250", "refused to send to 239.255.255.250:%d: a multicast address" % PORT),
    ("255.255.255.255", "refused to send to 255.255.255.255:%d: a broadcast address" % PORT),
    ("0.0.0.0", "refused to send to 0.0.0.0:%d: an unspecified address" % PORT),
    ("[ff02::1]", "refused to send to [ff02::1]:%d: a multicast address" % PORT),
    ("[::]", "refused to send to [::]:%d: an unspecified address" % PORT),
]


class HeldListener:
    """Accepts on every loopback address at `port`, holds each connection `hold` seconds, then
    closes it; counts what it accepted, what is open, and the most open at once."""

    def __init__(self, port, hold):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", port))
        self.sock.listen(256)
        self.sock.settimeout(0.2)
        self.hold = hold
        self.lock = threading.Lock()
        self.accepted = 0
        self.open = 0
        self.most_open = 0
        self.closed_at = []  # when each connection the other side closed was seen closed
        self.running = True
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.accepted += 1
                self.open += 1
                self.most_open = max(self.most_open, self.open)
            thread = threading.Thread(target=self._hold, args=(conn,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _hold(self, conn):
        conn.settimeout(0.1)
        deadline = time.monotonic() + self.hold
        while time.monotonic() < deadline:
            try:
                if conn.recv(65536) == b"":
                    self.closed_at.append(time.monotonic())
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        # Counted as closed before the close is sent: the next accepted is never counted early.
        with self.lock:
            self.open -= 1
        conn.close()

    def accepted_after(self, count, limit):
        """What was accepted, once `count` were or `limit` seconds have passed."""
        deadline = time.monotonic() + limit
        while self.accepted < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.accepted

    def open_after(self, limit):
        """The connections still open, once none is or `limit` seconds have passed."""
        deadline = time.monotonic() + limit
        while self.open and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.open

    def close(self):
        self.running = False
        self.sock.close()
        for thread in self.threads:
            thread.join(self.hold + 2)


class NotANodeListener(HeldListener):
    """Closes a connection that opens with TLS at once, and holds one that asks in plain HTTP
    (a node's "/identify") `hold` seconds unanswered."""

    def _hold(self, conn):
        conn.settimeout(2)
        try:
            first = conn.recv(1)
        except OSError:
            first = b""
        if first[:1] in (b"", b"\x16"):
            with self.lock:
                self.open -= 1
            conn.close()
            return
        self.plain += 1
        super()._hold(conn)

    plain = 0


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class SendCase(unittest.TestCase):
    def setUp(self):
        self.watch = PacketWatch()
        self.home = Home()
        self.app = App(self.home)
        self.nodes = []

    def tearDown(self):
        self.app.close()
        for node in self.nodes:
            node.stop()
        self.home.cleanup()
        self.watch.close()

    def node(self, *args):
        node = StandInNode(*args)
        self.nodes.append(node)
        return node

    def nothing_sent(self, address=None, port=PORT):
        time.sleep(0.2)  # what the kernel still had in hand is seen too
        self.assertEqual(self.watch.sent_to(address, port), [])


class RefusedKinds(SendCase):
    def test_connect_probe_and_pair_refuse_each_kind_naming_it(self):
        for address, refusal in REFUSED:
            route = "%s:%d" % (address, PORT)
            with self.subTest(route):
                answer = self.app.call("connect", {"addresses": [route], "token": "T"})
                self.assertIn("%s: %s (after " % (route, refusal), answer["err"])
                self.assertFalse(self.app.call("probe_node_routes", {
                    "addresses": [route], "token": "T"})["ok"])
                self.assertIn(refusal, self.home.log_with(refusal))
                answer = self.app.call("pair_node", {"addresses": [route], "code": CODE})
                self.assertIn("%s: %s" % (route, refusal), answer["err"])
        self.nothing_sent()

    def test_a_profile_node_of_a_refused_kind_is_not_asked(self):
        node = self.node()
        profile = {"name": "work", "nodes": [{"node_id": "n1", "address": node.address},
                                             {"node_id": "n2", "address": "0.0.0.0:%d" % PORT}],
                   "token": "T", "is_default": False}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))
        self.assertIn("ok", self.app.call("connect", {"addresses": [node.address], "token": "T",
                                                      "profileName": "work"}))
        answer = self.app.call("list_directory", {"path": "/",
                                                  "nodeAddress": "0.0.0.0:%d" % PORT})
        self.assertEqual(answer["err"],
                         "refused to send to 0.0.0.0:%d: an unspecified address" % PORT)
        self.nothing_sent()

    def test_an_update_from_a_refused_address_is_refused_naming_it(self):
        for address, refusal in REFUSED:
            url = "https://%s:%d/manifest.json" % (address, PORT)
            with self.subTest(url):
                answer = self.app.call("update_app_from_url", {"manifestUrl": url})
                self.assertIn(refusal, answer["err"])
        self.nothing_sent()


class RouteLists(SendCase):
    def test_a_long_list_is_tried_within_its_cap_a_few_at_once(self):
        listener = HeldListener(PORT, hold=4)
        try:
            extra = 8
            routes = ["127.0.0.%d:%d" % (k + 2, PORT) for k in range(ROUTES_TRIED + extra)]
            # Four turns of eight held 4 s each: longer than one line's wait.
            answer = self.app.finish(self.app.start("connect", {"addresses": routes,
                                                                "token": "T"}), timeout=60)
            self.assertTrue(answer["err"].endswith(
                "\n%d more routes past the first %d were not tried" % (extra, ROUTES_TRIED)),
                answer["err"][-300:])
            self.assertEqual(len(answer["err"].split("\n")), 2 + ROUTES_TRIED + 1)
            self.assertIn("connect: routes past the cap dropped",
                          self.home.log_with("connect: routes past the cap dropped"))
            self.assertEqual(listener.accepted_after(ROUTES_TRIED, 2), ROUTES_TRIED)
            self.assertLessEqual(listener.most_open, ROUTES_AT_ONCE)
            self.assertGreater(listener.most_open, 1)
        finally:
            listener.close()

    def test_a_pairing_tries_its_routes_as_many_at_once_as_declared(self):
        listener = HeldListener(PORT, hold=4)
        try:
            # Started 300 ms apart and held 4 s each: more than the declared figure would be
            # open at once if each did not wait for a place.
            routes = ["127.0.0.%d:%d" % (k + 2, PORT) for k in range(2 * PAIR_AT_ONCE)]
            answer = self.app.finish(self.app.start("pair_node", {"addresses": routes,
                                                                  "code": CODE}), timeout=60)
            self.assertIn("err", answer)
            self.assertLessEqual(listener.most_open, PAIR_AT_ONCE)
            self.assertGreater(listener.most_open, 1)
        finally:
            listener.close()

    def test_a_list_past_its_declared_bound_is_refused_before_anything_is_dialled(self):
        listener = HeldListener(PORT, hold=1)
        try:
            route = "127.0.0.2:%d" % PORT
            tunnels = [{"id": "%064x" % at} for at in range(70_000)]
            for command, args in (("connect", {"addresses": [route], "token": "T"}),
                                  ("probe_node_routes", {"addresses": [route], "token": "T"}),
                                  ("pair_node", {"addresses": [route], "code": CODE}),
                                  ("connect_background_profile", {"profileName": "p",
                                                                  "addresses": [route],
                                                                  "token": "T"})):
                with self.subTest(command):
                    answer = self.app.call(command, dict(args, irohNodes=tunnels))
                    self.assertEqual(answer.get("err"),
                                     "invalid args `irohNodes` for command `%s`: invalid length "
                                     "70000, expected at most %d items" %
                                     (command, IROH_NODES_MOST))
            time.sleep(0.2)  # a dial still on its way is accepted too
            self.assertEqual(listener.accepted, 0)
        finally:
            listener.close()

    def test_nothing_a_probe_started_outlives_its_answer(self):
        node = self.node()
        listener = HeldListener(PORT, hold=30)
        try:
            held = ["127.0.0.%d:%d" % (k + 2, PORT) for k in range(3)]
            self.assertTrue(self.app.call("probe_node_routes", {
                "addresses": held + [node.address], "token": "T"})["ok"])
            # Closed before the answer: the listener's threads see it within moments, not when
            # a dial's own limit would have ended it.
            self.assertEqual(listener.accepted_after(len(held), 2), len(held))
            self.assertEqual(listener.open_after(2), 0)
            self.assertFalse(self.app.call("is_connected")["ok"])
        finally:
            listener.close()

    def test_a_route_asked_whether_it_is_a_node_holds_back_nothing_and_ends_first(self):
        node = self.node()
        listener = NotANodeListener(PORT, hold=30)
        try:
            # Not loopback, so TLS; refused at once, so the route asks "/identify" in plain HTTP,
            # which goes unanswered while the node's own route wins.
            route = "198.51.100.1:%d" % PORT
            self.assertTrue(self.app.call("probe_node_routes", {
                "addresses": [route, node.address], "token": "T"})["ok"])
            answered = time.monotonic()
            self.assertEqual(listener.plain, 1)
            self.assertEqual(listener.open_after(5), 0)
            # Closed before the answer came (a thread's wake-up later at most).
            self.assertLessEqual(listener.closed_at[-1], answered + 0.25)
            # The question ran beside the race, not on its thread: the node's route won while
            # the other route still waited for its answer.
            log = self.home.log_with("probe_node_routes: node reachable")
            won = log.find("connect race won address=%s" % node.address)
            self.assertGreater(won, 0, log)
            self.assertNotIn("connect route failed address=%s" % route, log[:won])
        finally:
            listener.close()


if __name__ == "__main__":
    unittest.main()
