"""The cases of partition_namespace_test.py; they run only inside its namespace, where
10.99.0.1 to 10.99.0.12 and 127.0.0.1 to 127.0.0.12 are this machine's own addresses and a route
to one of them can be made a black hole: every packet to that address is dropped, with no close and
no reset, as a node cut off from the network is.

One table of connections, every kind either owner keeps (the current one and a background one,
over a plain WebSocket, TLS and the tunnel), each to a stand-in node of its own at an address of
its own, and each node silenced one of two ways at once: cut off from the network, or frozen
(SIGSTOP: its machine still acknowledges every byte, its program answers nothing). One rule holds
for every row: the current connection is told stale once the silence passes 30 s, and every
connection is given up (told once, with the same reason) once it passes 90 s. The times seen are
printed (KORVEL_PARTITION_TIMES=1), for the notes of a change."""

import json
import os
import queue
import signal
import subprocess
import sys
import time
import unittest

from headless_harness import App, Home
from stand_in_node import StandInNode

STALE = "korvel:connection-stale"
DISCONNECTED = "korvel:disconnected"
PROFILE_DISCONNECTED = "korvel:profile-disconnected"
GIVEN_UP = "connection lost: no answer from the node for 90 s"
# The node is pinged every 15 s, so its last answer came at most 15 s before it was silenced:
# stale 15 to 30 s after, given up 75 to 90 s after. Room for a loaded machine on top.
PING = 15
STALE_AFTER = 30
GIVE_UP_AFTER = 90
SLACK = 8
TOLD_WITHIN = GIVE_UP_AFTER + 4 * SLACK

# (name, owner, route, how the node is silenced): each row a connection of its own.
ROWS = [(owner + " " + route + " " + how, owner, route, how)
        for how in ("cut off", "frozen")
        for owner in ("current", "background")
        for route in ("plain", "tls", "tunnel")]


def cut_off(host):
    subprocess.run(["ip", "route", "replace", "blackhole", host + "/32", "table", "local"],
                   check=True)


def lines_of(app):
    """The lines the program wrote since last asked, each with the moment it was read."""
    out = []
    while True:
        try:
            text = app.lines.get_nowait()
        except queue.Empty:
            return out
        if text is None:
            return out
        out.append((time.monotonic(), json.loads(text)))


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class Partition(unittest.TestCase):
    def setUp(self):
        self.homes, self.apps, self.nodes = [], [], []

    def tearDown(self):
        for app in self.apps:
            app.close()
        for node in self.nodes:
            os.kill(node.proc.pid, signal.SIGCONT)
            node.stop()
        for home in self.homes:
            home.cleanup()

    def app(self):
        home = Home()
        self.homes.append(home)
        app = App(home)
        self.apps.append(app)
        return app

    def node(self, host, route):
        args = {"plain": (), "tls": ("--tls",), "tunnel": ("--tunnel",)}[route]
        node = StandInNode(*args, host=host, own_session=True)
        self.nodes.append(node)
        return node

    @staticmethod
    def routes(node, route):
        if route == "tunnel":
            return {"addresses": [], "irohNodes": [
                {"id": node.tunnel, "relay_url": "https://" + node.address}]}
        return {"addresses": [node.address]}

    def test_every_kind_of_connection_silenced(self):
        background = self.app()
        rows = []
        for n, (name, owner, route, how) in enumerate(ROWS, start=1):
            # A plain route is only taken to a loopback address; any other host means TLS.
            host = ("127.0.0.%d" if route == "plain" else "10.99.0.%d") % n
            node = self.node(host, route)
            if owner == "current":
                app = self.app()
                answer = app.call("connect", dict(self.routes(node, route), token="T"))
                self.assertEqual(answer.get("ok", {}).get("route"), route, (name, answer))
            else:
                app = background
                profile = {"name": name, "nodes": [{"node_id": name, "address": node.address}],
                           "token": "T", "is_default": False}
                self.assertIsNone(app.call("save_profile", {"profile": profile})["ok"])
                answer = app.call("connect_background_profile",
                                  dict(self.routes(node, route), token="T", profileName=name))
                self.assertIn("ok", answer, (name, answer))
            rows.append({"name": name, "owner": owner, "host": host, "how": how, "node": node,
                         "app": app, "seen": []})

        began = time.monotonic()
        for row in rows:
            if row["how"] == "cut off":
                cut_off(row["host"])
            else:
                os.kill(row["node"].proc.pid, signal.SIGSTOP)
        deadline = began + TOLD_WITHIN

        def told(row):
            end = DISCONNECTED if row["owner"] == "current" else PROFILE_DISCONNECTED
            return any(e.get("event") == end for _, e in row["seen"])

        apps = {id(row["app"]): row["app"] for row in rows}
        while not all(told(row) for row in rows) and time.monotonic() < deadline:
            for app in apps.values():
                for at, line in lines_of(app):
                    for row in rows:
                        if row["app"] is not app:
                            continue
                        payload = line.get("payload") or {}
                        if row["owner"] == "background" and payload.get("profileId") not in (
                                None, row["name"]):
                            continue
                        row["seen"].append((at - began, line))
            time.sleep(0.1)

        def first(row, event):
            return next((at for at, e in row["seen"] if e.get("event") == event), None)

        if os.environ.get("KORVEL_PARTITION_TIMES"):
            for row in rows:
                times = {e: first(row, e) for e in (STALE, DISCONNECTED, PROFILE_DISCONNECTED)}
                sys.stderr.write("%-28s %s\n" % (row["name"], json.dumps(
                    {e: None if t is None else round(t, 1) for e, t in times.items()})))

        for row in rows:
            with self.subTest(row["name"]):
                seen = [e for _, e in row["seen"]]
                self.assertTrue(told(row), "not told within %d s: %s" % (TOLD_WITHIN, seen))
                end = DISCONNECTED if row["owner"] == "current" else PROFILE_DISCONNECTED
                ends = [e for e in seen if e.get("event") == end]
                self.assertEqual(len(ends), 1, ends)
                self.assertEqual(ends[0]["payload"]["reason"], GIVEN_UP, ends[0])
                ended = first(row, end)
                self.assertGreater(ended, GIVE_UP_AFTER - PING - SLACK, seen)
                self.assertLess(ended, GIVE_UP_AFTER + SLACK, seen)
                if row["owner"] == "current":
                    # Stale first, once the silence passed its bound, then given up.
                    stale = first(row, STALE)
                    self.assertIsNotNone(stale, seen)
                    self.assertLess(stale, STALE_AFTER + SLACK, seen)
                    self.assertLess(stale, ended)
                    seconds = next(e["payload"]["seconds"] for e in seen
                                   if e.get("event") == STALE)
                    self.assertIn(seconds, (30, 31, 32), seen)
                    self.assertEqual(ends[0]["payload"]["category"], "socket_error")
                    self.assertFalse(row["app"].call("is_connected")["ok"])
        # The places are free again: no background connection is listed.
        self.assertEqual(background.call("list_background_profiles")["ok"], [])
        # Told once: nothing more comes of the ended connections.
        time.sleep(2)
        later = [e for _, e in lines_of(background)] + background.other
        ends = [e for row in rows if row["owner"] == "background" for _, e in row["seen"]]
        ends = [e for e in ends + later if e.get("event") == PROFILE_DISCONNECTED]
        self.assertEqual(sorted(e["payload"]["profileId"] for e in ends),
                         sorted(row["name"] for row in rows if row["owner"] == "background"))


if __name__ == "__main__":
    unittest.main()
