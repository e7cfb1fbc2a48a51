#!/usr/bin/env python3
"""The cluster, node, team, pairing, logs, watch-token and agent-hook commands of the built korvel,
each against korvel-testnode: what it prints, its exit status and the requests the node got.
Usage: admin_commands_test.py KORVEL KORVEL_TESTNODE"""

import base64
import calendar
import errno
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (BANNER, HOSTILE, HOSTILE_SHOWN, KORVEL, LEADER, N1, N2, N3, STAMP, TEAM,
                     TOKEN, WORKER, WORKER2, Home, Node, cluster, error, peer, run, run_on_terminal,
                     run_raw, session, team)
import fault_mount
import process_end
import root_needs

IDENTITY = "ab" * 32
# A peer's words with format characters that would reorder the rest of a table's row, as shown.
REORDERING_NAME_SHOWN = "b\\u{202e}q"
REORDERING_ADDRESS_SHOWN = "10.0.0.2:9178\\u{2066}"
CRASH_SHIM = os.environ.get("KORVEL_CRASH_SHIM")
# How long a hook waits for the whole of its payload (client/commands/agent_facing/hook_payload.h).
PAYLOAD_WAIT = 5.0


class CommandCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.close()

    def check(self, fixture, args, out=None, err=None, status=0, sent=None, stdin=b"",
              env=None, tls=False, out_has=None, err_has=None, stdin_path=None):
        node = Node(fixture, tls=tls)
        try:
            code, o, e = run(node.at() + args, self.home.env(**(env or {})), stdin, stdin_path)
            where = f"{args}\nout={o!r}\nerr={e!r}"
            self.assertEqual(code, status, where)
            if out is not None:
                self.assertEqual(o, out, where)
            if err is not None:
                self.assertEqual(e, err, where)
            for part in out_has or ():
                self.assertIn(part, o, where)
            for part in err_has or ():
                self.assertIn(part, e, where)
            requests = node.requests()
            if sent is not None:
                self.assertEqual(requests, sent, where)
            return o, e, requests
        finally:
            node.close()

    def cases(self, table):
        for case in table:
            name = case.pop("name")
            with self.subTest(name):
                self.check(**case)


class NodeTrust(CommandCase):
    def test_controllers(self):
        self.cases([
            dict(name="reading asks for the connected node",
                 fixture={"get_node_controllers": [{"type": "node_controllers", "node_id": N1,
                                                    "controllers": None}]},
                 args=["node", "controllers"],
                 out=f"{N1}: every node of the cluster may control it\n", err=BANNER,
                 sent=[{"type": "get_node_controllers", "node_id": None}]),
            dict(name="a list skips blank pieces and keeps order; a zone comes first",
                 fixture={"set_node_controllers": [{"type": "node_controllers", "node_id": N2,
                                                    "zone": N3, "controllers": [N3, N1]}]},
                 args=["node", "controllers", "--node", N2.upper(), "--set", f"{N3}, ,{N1}"],
                 out=f"{N2}: in trust zone {N3}; its controllers follow the zone rules (korvel "
                     f"node zones)\n{N2}: only these nodes may control it:\n  {N3}\n  {N1}\n",
                 sent=[{"type": "set_node_controllers", "node_id": N2, "controllers": [N3, N1]}]),
            dict(name="an empty list lets no other node",
                 fixture={"set_node_controllers": [{"type": "node_controllers", "node_id": N1,
                                                    "controllers": []}]},
                 args=["node", "controllers", "--set", " , "],
                 out=f"{N1}: no other node may control it\n",
                 sent=[{"type": "set_node_controllers", "node_id": None, "controllers": []}]),
            dict(name="--any sends no list",
                 fixture={"set_node_controllers": [{"type": "node_controllers", "node_id": N1,
                                                    "controllers": None}]},
                 args=["node", "controllers", "--any"],
                 sent=[{"type": "set_node_controllers", "node_id": None, "controllers": None}]),
            dict(name="a bad piece is named as typed and nothing is sent",
                 fixture={}, args=["node", "controllers", "--set", f"{N1}, nope "], status=1,
                 err=BANNER + "Error: invalid node id  nope : must be a UUID\n", sent=[]),
        ])

    def test_members(self):
        record = {"node_id": N2, "identity": IDENTITY, "admitted": True,
                  "updated_at": 1767323045000, "issuer": N1, "issuer_identity": IDENTITY,
                  "signature": "s"}
        revoked = dict(record, admitted=False, identity="not-hex" + HOSTILE)
        self.cases([
            dict(name="no records",
                 fixture={"get_cluster_members": [{"type": "cluster_members", "records": []}]},
                 args=["node", "members"],
                 out="No membership records: this node has not joined a cluster.\n",
                 sent=[{"type": "get_cluster_members"}]),
            dict(name="records, a bad identity shown as stored and made safe",
                 fixture={"get_cluster_members": [{"type": "cluster_members",
                                                   "records": [record, revoked]}]},
                 args=["node", "members"],
                 out=f"member   {N2}  abab-abab-abab-abab  by {N1}  2026-01-02 03:04\n"
                     f"revoked  {N2}  not-hex{HOSTILE_SHOWN}  by {N1}  2026-01-02 03:04\n"),
            dict(name="admit sends the identity in lower case",
                 fixture={"admit_member": [{"type": "cluster_action_ack", "action": "admit_member",
                                            "ok": True, "message": "admitted"}]},
                 args=["node", "members", "admit", f" {N2} ", " " + IDENTITY.upper()],
                 out="admitted\n",
                 sent=[{"type": "admit_member", "node_id": N2, "identity": IDENTITY}]),
            dict(name="a refused admission is an error",
                 fixture={"admit_member": [{"type": "cluster_action_ack", "action": "admit_member",
                                            "ok": False, "message": "unknown node"}]},
                 args=["node", "members", "admit", N2, IDENTITY], status=1,
                 err=BANNER + "Error: error: unknown node\n"),
            dict(name="63 hex characters are refused before anything is asked",
                 fixture={}, args=["node", "members", "revoke", IDENTITY[:63]], status=1,
                 err=BANNER + f"Error: invalid identity {IDENTITY[:63]}: must be 64 hex "
                              "characters\n", sent=[]),
            dict(name="revoke --yes asks nothing",
                 fixture={"revoke_member": [{"type": "cluster_action_ack", "action": "revoke_member",
                                             "ok": True, "message": "revoked"}]},
                 args=["node", "members", "revoke", "--yes", IDENTITY], out="revoked\n",
                 err=BANNER, sent=[{"type": "revoke_member", "identity": IDENTITY}]),
        ])

    def test_confirmations_on_a_terminal(self):
        fixture = {"revoke_member": [{"type": "cluster_action_ack", "action": "revoke_member",
                                      "ok": True, "message": "revoked"}]}
        question = ("Revoking a key cuts its node off from every member and rotates the cluster "
                    "token: devices that hold only the old token must pair again.\n"
                    "Revoke this identity? [y/N] ")
        for answer, goes_on in [(b"y\n", True), (b"Y\n", True), (b"yes\n", True),
                                (b"YES\n", False), (b"Yes\n", False), (b"n\n", False),
                                (b"\n", False), (None, False)]:
            with self.subTest(answer=answer):
                node = Node(fixture)
                try:
                    code, out, err, _ = run_on_terminal(
                        node.at() + ["node", "members", "revoke", IDENTITY], self.home.env(),
                        [answer])
                    self.assertTrue(err.startswith(BANNER + question), err)
                    if goes_on:
                        self.assertEqual((code, out), (0, "revoked\n"))
                        self.assertEqual(node.requests(),
                                         [{"type": "revoke_member", "identity": IDENTITY}])
                    else:
                        self.assertEqual((code, out), (1, ""))
                        self.assertTrue(err.endswith("Error: cancelled\n"), err)
                        self.assertEqual(node.requests(), [])
                finally:
                    node.close()

    def test_rotate_token(self):
        rotated = {"type": "cluster_token_rotated",
                   "updated": [{"node_id": N1, "name": "home"}],
                   "pending": [{"node_id": N2, "name": HOSTILE, "reason": None},
                               {"node_id": N3, "name": "lab", "reason": "offline"}],
                   "revoked": [{"node_id": N3, "name": "old"}]}
        self.cases([
            dict(name="--yes without --exclude sends an empty list",
                 fixture={"rotate_cluster_token": [rotated]},
                 args=["node", "rotate-token", "--yes"],
                 out=f"Cluster token rotated on 1 node(s):\n  {N1}  home\n"
                     "Not updated yet (they take the token when they next connect):\n"
                     f"  {N2}  {HOSTILE_SHOWN}  (not reached)\n  {N3}  lab  (offline)\n"
                     "Revoked and dropped from the cluster (pair them again to rejoin):\n"
                     f"  {N3}  old\n", err=BANNER,
                 sent=[{"type": "rotate_cluster_token", "exclude": []}]),
            dict(name="an empty reply prints the count 0",
                 fixture={"rotate_cluster_token": [{"type": "cluster_token_rotated", "updated": [],
                                                    "pending": [], "revoked": []}]},
                 args=["node", "rotate-token", "--yes", "--exclude", f"{N2},{N2}"],
                 out="Cluster token rotated on 0 node(s):\n",
                 sent=[{"type": "rotate_cluster_token", "exclude": [N2, N2]}]),
            dict(name="end of input cancels before anything is sent",
                 fixture={"rotate_cluster_token": [rotated]}, args=["node", "rotate-token"],
                 status=1, err_has=["Rotate the cluster token? [y/N] Error: cancelled\n"], sent=[]),
        ])

    def test_zones(self):
        z = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
        home_zone = {"id": z, "name": "Home", "controlled_by": [z]}
        layout = {"zones": [home_zone], "nodes": {N1: z}}
        two = cluster(peers=[peer(N2, "lab")], trust_zones=layout)
        same_names = cluster(peers=[peer(N2, "twin"), peer(N3, "TWIN")], display_name="x",
                             trust_zones=layout)
        self.cases([
            dict(name="no layout",
                 fixture={"cluster_status": [cluster()]}, args=["node", "zones"],
                 out="No trust zones. Every node uses its own controller list (korvel node "
                     "controllers).\n", sent=[{"type": "cluster_status"}]),
            dict(name="a layout with a named node and an empty zone",
                 fixture={"cluster_status": [cluster(peers=[peer(N2, HOSTILE)], trust_zones={
                     "zones": [home_zone, {"id": N2, "name": "Work", "controlled_by": []}],
                     "nodes": {N1: z, N2: z, N3: z}})]},
                 args=["node", "zones"],
                 out=f"Home - controlled by: Home\n  home ({N1})\n  {HOSTILE_SHOWN} ({N2})\n"
                     f"  {N3}\nWork - controlled by: no zone\n  (no nodes)\n"),
            dict(name="rules: repeats once, ids in order, the node's answer printed",
                 fixture={"cluster_status": [cluster(trust_zones={
                     "zones": [home_zone, {"id": N2, "name": "Work", "controlled_by": []}],
                     "nodes": {}})],
                     "set_trust_zones": [cluster(trust_zones={"zones": [home_zone], "nodes": {}})]},
                 args=["node", "zones", "rules", " work ", "--controlled-by", f"Home,work,{z}"],
                 out="Home - controlled by: Home\n  (no nodes)\n",
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones",
                        "zones": [home_zone, {"id": N2, "name": "Work", "controlled_by": [N2, z]}],
                        "nodes": {}},
                       ]),
            dict(name="rules with an empty list",
                 fixture={"cluster_status": [two], "set_trust_zones": [cluster()]},
                 args=["node", "zones", "rules", "home", "--controlled-by", ""],
                 out="No trust zones. Every node uses its own controller list (korvel node "
                     "controllers).\n",
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones", "zones": [dict(home_zone, controlled_by=[])],
                        "nodes": {N1: z}}]),
            dict(name="removing the last zone drops its nodes",
                 fixture={"cluster_status": [two], "set_trust_zones": [cluster()]},
                 args=["node", "zones", "remove", "HOME"],
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones", "zones": [], "nodes": {}}]),
            dict(name="assign by display name",
                 fixture={"cluster_status": [two], "set_trust_zones": [two]},
                 args=["node", "zones", "assign", "LAB", "Home"],
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones", "zones": [home_zone],
                        "nodes": {N1: z, N2: z}}]),
            dict(name="none in capitals takes a node out; an unlisted UUID is accepted",
                 fixture={"cluster_status": [two], "set_trust_zones": [two]},
                 args=["node", "zones", "assign", N1, " NONE "],
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones", "zones": [home_zone], "nodes": {}}]),
            dict(name="a node the cluster does not list",
                 fixture={"cluster_status": [two], "set_trust_zones": [two]},
                 args=["node", "zones", "assign", N3, z],
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones", "zones": [home_zone],
                        "nodes": {N1: z, N3: z}}]),
            dict(name="a silent node ends in the reply deadline",
                 fixture={"cluster_status": [two], "set_trust_zones": {"no_reply": True}},
                 args=["node", "zones", "rename", "Home", "Flat"], status=1,
                 env={"KORVEL_REPLY_TIMEOUT_SECS": "1"},
                 sent=[{"type": "cluster_status"},
                       {"type": "set_trust_zones", "zones": [dict(home_zone, name="Flat")],
                        "nodes": {N1: z}}]),
            dict(name="a name two nodes share",
                 fixture={"cluster_status": [same_names]},
                 args=["node", "zones", "assign", "Twin", "Home"], status=1,
                 err=BANNER + "Error: several nodes are named Twin; use its UUID\n",
                 sent=[{"type": "cluster_status"}]),
            dict(name="a second name differing only in case",
                 fixture={"cluster_status": [two]}, args=["node", "zones", "add", "HOME"],
                 status=1, err=BANNER + "Error: two trust zones are named HOME\n",
                 sent=[{"type": "cluster_status"}]),
            dict(name="a new zone cannot name itself",
                 fixture={"cluster_status": [cluster()]},
                 args=["node", "zones", "add", "Lab", "--controlled-by", "Lab"], status=1,
                 err=BANNER + "Error: no trust zone named Lab\n"),
            dict(name="41 characters are too many",
                 fixture={"cluster_status": [cluster()]},
                 args=["node", "zones", "add", "x" * 41], status=1,
                 err=BANNER + "Error: trust zone names are at most 40 characters\n"),
            dict(name="an id in upper case is not a zone's id",
                 fixture={"cluster_status": [two]},
                 args=["node", "zones", "remove", z.upper()], status=1,
                 err=BANNER + f"Error: no trust zone named {z.upper()}\n"),
        ])

    def test_adding_a_zone_sends_it_controlled_by_itself(self):
        _, _, sent = self.check(
            {"cluster_status": [cluster()]}, ["node", "zones", "add", "  " + "é" * 40 + " "],
            status=1, err_has=["set_trust_zones is not supported"])
        self.assertEqual(len(sent), 2)
        zone = sent[1]["zones"][0]
        self.assertEqual(zone["name"], "é" * 40)
        self.assertEqual(zone["controlled_by"], [zone["id"]])
        self.assertEqual(zone["id"][14], "4")  # a random (version 4) id
        self.assertEqual(sent[1]["nodes"], {})


class Cluster(CommandCase):
    def test_status_rename_and_discovery(self):
        self.cases([
            dict(name="cluster status with a hostile name and a nameless peer",
                 fixture={"cluster_status": [cluster(peers=[peer(N2, None, connected=False)],
                                                     display_name=HOSTILE)]},
                 args=["cluster-status"],
                 out=f"Cluster Status\n==============\n  Node ID:        {N1} ({HOSTILE_SHOWN})\n\n"
                     f"{'PEER ID':<38} {'NAME':<18} {'ADDRESS':<24} {'CONNECTED':<10}\n"
                     f"{N2:<38} {'-':<18} {'10.0.0.2:9178':<24} {'no':<10}\n",
                 sent=[{"type": "cluster_status"}], tls=True),
            dict(name="cluster status with names and an address that would reorder the row",
                 fixture={"cluster_status": [cluster(
                     peers=[peer(N2, "b\u202eq", address="10.0.0.2:9178\u2066")],
                     display_name="home\u202e")]},
                 args=["cluster-status"],
                 out=f"Cluster Status\n==============\n  Node ID:        {N1} (home\\u{{202e}})\n\n"
                     f"{'PEER ID':<38} {'NAME':<18} {'ADDRESS':<24} {'CONNECTED':<10}\n"
                     f"{N2:<38} {REORDERING_NAME_SHOWN:<18} {REORDERING_ADDRESS_SHOWN:<24} "
                     f"{'yes':<10}\n"),
            dict(name="cluster status without peers",
                 fixture={"cluster_status": [cluster(display_name=None)]},
                 args=["cluster-status"],
                 out=f"Cluster Status\n==============\n  Node ID:        {N1}\n\nNo peers.\n"),
            dict(name="rename with an empty name prints the node's answer",
                 fixture={"rename_node": [{"type": "cluster_action_ack", "action": "rename_node",
                                           "ok": False, "message": "name cleared"}]},
                 args=["rename-node", N2, ""], out="name cleared\n",
                 sent=[{"type": "rename_node", "node_id": N2, "name": ""}]),
            dict(name="rename refused by the node",
                 fixture={"rename_node": [error("no such node")]},
                 args=["rename-node", N2, "x"], status=1, out="",
                 err_has=[f"ERROR korvel: server returned error renaming node node_id={N2} "
                          "error=no such node\nerror: no such node\n"]),
            dict(name="a rename the node does not know is reported as an error",
                 fixture={}, args=["rename-node", N2, "x"], status=1, out="",
                 err=BANNER + "Error: error: rename_node is not supported by the test node\n"),
            dict(name="rename of a text that is no UUID sends nothing",
                 fixture={}, args=["rename-node", "nope", "x"], status=1, sent=[],
                 err_has=["Error: invalid node_id - must be a UUID\n\nCaused by:\n"]),
            dict(name="discovery finds nothing",
                 fixture={"discover_nodes": [{"type": "discovered_nodes", "nodes": [],
                                              "message": "tailscale is " + HOSTILE}]},
                 args=["discover"],
                 out="No Korvel nodes discovered on the Tailscale network.\n",
                 err=BANNER + "tailscale is " + HOSTILE_SHOWN + "\n"),
            dict(name="discovery table",
                 fixture={"discover_nodes": [{"type": "discovered_nodes", "nodes": [
                     {"address": "100.64.0.2:9178", "hostname": "lab", "reachable": True,
                      "is_korvel_daemon": True, "daemon_version": None, "display_name": "Lab"}]}]},
                 args=["discover"],
                 out=f"{'ADDRESS':<24} {'HOSTNAME':<20} {'REACHABLE':<10} {'KORVELD':<8} "
                     f"{'VERSION':<10} NAME\n{'100.64.0.2:9178':<24} {'lab':<20} {'yes':<10} "
                     f"{'yes':<8} {'-':<10} Lab\n"),
        ])

    def test_clients(self):
        nodes_table = (f"\nCluster Nodes\n=============\n"
                       f"{'NODE_ID':<38} {'NAME':<18} {'ADDRESS':<24} {'CONNECTED':<10}\n"
                       f"{N1:<38} {'home':<18} {'10.0.0.1:9178':<24} {'yes':<10}\n"
                       f"{N2:<38} {'-':<18} {'10.0.0.2:9178':<24} {'yes':<10}\n"
                       f"{N3:<38} {'far':<18} {'10.0.0.2:9178':<24} {'no':<10}\n")
        status = cluster(peers=[peer(N2, None), peer(N3, "far", connected=False)])
        header = ("Connected Clients\n=================\n"
                  f"{'CONNECTION_ID':<38} {'NODE':<18} {'KIND':<8} {'PLATFORM':<14} {'PEER':<22} "
                  "NAME\n")
        app = {"connection_id": "c1", "kind": {"kind": "app", "platform": "windows"},
               "name": "Desk", "peer": "10.0.0.9:5555", "connected_at": 1}
        cli = {"connection_id": "c2", "kind": {"kind": "cli"}, "peer": "127.0.0.1:1",
               "connected_at": 1}
        self.cases([
            dict(name="the connected node without clients",
                 fixture={"cluster_status": [status],
                          "list_connected_clients": [{"type": "client_list", "clients": []}]},
                 args=["clients", "ls"],
                 out=header + "No identified clients are connected.\n" + nodes_table,
                 sent=[{"type": "cluster_status"},
                       {"type": "list_connected_clients", "node_id": N1}]),
            dict(name="a node that does not know the listing ends it",
                 fixture={"cluster_status": [status]}, args=["clients", "ls"], status=1,
                 err=BANNER + "Error: error: list_connected_clients is not supported by the test "
                              "node\n"),
            dict(name="every connected node; one fails and the others are listed",
                 fixture={"cluster_status": [status], "list_connected_clients": [
                     {"when": {"node_id": N1}, "replies": [{"type": "client_list",
                                                            "clients": [app, cli]}]},
                     {"replies": [error("peer " + HOSTILE)]}]},
                 args=["clients", "ls", "--all"],
                 out=header +
                     f"{'c1':<38} {'home':<18} {'app':<8} {'windows':<14} {'10.0.0.9:5555':<22} Desk\n"
                     f"{'c2':<38} {'home':<18} {'cli':<8} {'':<14} {'127.0.0.1:1':<22} \n"
                     "\nRead an app's log with `korvel logs app --client <id> --node <node id>`; "
                     "node ids are under Cluster Nodes.\n" + nodes_table,
                 err=BANNER + f"{N2} ({N2}): peer {HOSTILE_SHOWN}\n",
                 sent=[{"type": "cluster_status"},
                       {"type": "list_connected_clients", "node_id": N1},
                       {"type": "list_connected_clients", "node_id": N2}]),
        ])

    def test_clients_of_a_cluster_with_a_silent_node(self):
        # Twelve nodes, the fourth answering after the reply bound. A wait that ends unanswered
        # closes its connection and a client list names no node, so the nodes after it are asked
        # on a connection of their own: the fourth's late answer, which would read as the fifth's,
        # never comes there.
        ids = [N1] + ["00000000-0000-4000-8000-%012d" % n for n in range(2, 13)]
        names = ["node%d" % n for n in range(1, 13)]
        status = cluster(display_name=names[0], peers=[
            peer(i, name, address="10.0.0.%d:9178" % n)
            for n, (i, name) in enumerate(zip(ids[1:], names[1:]), start=2)])

        def client(n):
            return {"connection_id": "c%d" % n, "kind": {"kind": "cli"}, "peer": "127.0.0.1:%d" % n,
                    "connected_at": 1}
        answers = [{"when": {"node_id": i}, "replies": [{"type": "client_list",
                                                         "clients": [client(n)]}]}
                   for n, i in enumerate(ids, start=1) if n != 4]
        answers.append({"when": {"node_id": ids[3]}, "replies": [
            {"sleep_ms": 3000}, {"type": "client_list", "clients": [client(4)]}]})
        header = ("Connected Clients\n=================\n"
                  f"{'CONNECTION_ID':<38} {'NODE':<18} {'KIND':<8} {'PLATFORM':<14} {'PEER':<22} "
                  "NAME\n")
        rows = "".join(f"{'c%d' % n:<38} {names[n - 1]:<18} {'cli':<8} {'':<14} "
                       f"{'127.0.0.1:%d' % n:<22} \n" for n in range(1, 13) if n != 4)
        nodes_table = (f"\nCluster Nodes\n=============\n"
                       f"{'NODE_ID':<38} {'NAME':<18} {'ADDRESS':<24} {'CONNECTED':<10}\n" +
                       "".join(f"{i:<38} {name:<18} {'10.0.0.%d:9178' % n:<24} {'yes':<10}\n"
                               for n, (i, name) in enumerate(zip(ids, names), start=1)))
        self.check({"cluster_status": [status], "list_connected_clients": answers},
                   ["clients", "ls", "--all"],
                   env={"KORVEL_REPLY_TIMEOUT_SECS": "2"},
                   out=header + rows +
                       "\nRead an app's log with `korvel logs app --client <id> --node <node id>`; "
                       "node ids are under Cluster Nodes.\n" + nodes_table,
                   # Twelve nodes share the 2 s: the fourth waits its share of what is left.
                   err=BANNER + f"node4 ({ids[3]}): no answer within 1 s\n",
                   sent=[{"type": "cluster_status"}] +
                        [{"type": "list_connected_clients", "node_id": i} for i in ids])
        # The connection lost while the fourth is asked: the listing ends there, naming it and
        # every node it did not reach, after what it has.
        answers[-1] = {"when": {"node_id": ids[3]}, "replies": [{"close": "clean"}]}
        rows = "".join(f"{'c%d' % n:<38} {names[n - 1]:<18} {'cli':<8} {'':<14} "
                       f"{'127.0.0.1:%d' % n:<22} \n" for n in (1, 2, 3))
        not_reached = ", ".join(f"{name} ({i})" for i, name in zip(ids[4:], names[4:]))
        self.check({"cluster_status": [status], "list_connected_clients": answers},
                   ["clients", "ls", "--all"], status=1,
                   out=header + rows +
                       "\nRead an app's log with `korvel logs app --client <id> --node <node id>`; "
                       "node ids are under Cluster Nodes.\n" + nodes_table,
                   err=BANNER + f"Error: stopped at node4 ({ids[3]}): connection closed by "
                                f"server; not reached: {not_reached}\n")

    def test_clients_of_a_large_cluster(self):
        # The node names the nodes to ask: the listing asks every one of them, one at a time;
        # every node silent, the whole listing ends with the reply limit, each node holding at
        # most an eighth of it, and names the nodes it did not reach.
        ids = [N1] + ["00000000-0000-4000-8000-%012d" % n for n in range(2, 102)]
        status = cluster(peers=[peer(i, "p%d" % n) for n, i in enumerate(ids[1:], start=2)])
        answered = [{"type": "client_list", "clients": []}]
        o, e, sent = self.check({"cluster_status": [status], "list_connected_clients": answered},
                                ["clients", "ls", "--all"],
                                out_has=["No identified clients are connected.\n"
                                         "\nRead an app's log with"])
        self.assertEqual([r["node_id"] for r in sent if r["type"] == "list_connected_clients"],
                         ids)
        self.assertNotIn("not asked", o + e)
        self.assertIn(f"{ids[100]:<38} {'p101':<18}", o)  # the cluster's nodes are all shown
        silent = {"no_reply": True}
        o, e, sent = self.check({"cluster_status": [status], "list_connected_clients": silent},
                                ["clients", "ls", "--all"], status=1,
                                env={"KORVEL_REPLY_TIMEOUT_SECS": "2"},
                                err_has=["the listing's 2 s had passed before it was asked; "
                                         "not reached: "])
        asked = [r for r in sent if r["type"] == "list_connected_clients"]
        self.assertLessEqual(len(asked), 9, e)
        self.assertGreaterEqual(len(asked), 2, e)
        # A listing of one node waits for it its whole limit.
        self.check({"cluster_status": [status], "list_connected_clients": silent},
                   ["clients", "ls"], status=1, env={"KORVEL_REPLY_TIMEOUT_SECS": "1"},
                   err_has=["Error: the node did not answer within 1 second\n"])

    def test_daemon_link(self):
        claim = {"type": "node_claim", "node_id": None, "node_name": 'Lab "é"',
                 "endpoint_id": "f" * 64, "account": "*", "issued_at": 1767323045,
                 "signature": "sig"}
        out, err, sent = self.check({"sign_node_claim": [claim]},
                                    ["daemon", "link", "--cloud", " https://cloud.example/// "])
        self.assertEqual(sent, [{"type": "sign_node_claim", "account": "*", "node_id": None}])
        prefix = "https://cloud.example/account/link-node#claim="
        self.assertTrue(out.startswith(prefix) and out.endswith("\n"), out)
        encoded = out[len(prefix):-1]
        self.assertFalse(set(encoded) & set("+/="), encoded)
        decoded = base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4)).decode()
        self.assertEqual(decoded, '{"endpoint_id":"' + "f" * 64 + '","account":"*","issued_at":'
                         '1767323045,"signature":"sig","node_name":"Lab \\"é\\""}')
        self.assertEqual(err, BANNER + 'Open this link in a browser signed in to your Korvel '
                         'account to link node Lab "é" (ffffffffffff) for web access.\nIt expires '
                         'in 10 minutes. Anyone holding it can link this node to their account '
                         'for web relay access, so treat it like a password.\n')
        self.cases([
            dict(name="a claim for another account is refused",
                 fixture={"sign_node_claim": [dict(claim, account="**")]},
                 args=["daemon", "link", "--node", N2], status=1, out="",
                 err=BANNER + "Error: the node signed a claim for another account; refusing to "
                              "print it\n",
                 sent=[{"type": "sign_node_claim", "account": "*", "node_id": N2}]),
            dict(name="a bad --cloud is found after connecting",
                 fixture={"sign_node_claim": [claim]},
                 args=["daemon", "link", "--cloud", "http://localhost.evil"], status=1, out="",
                 err=BANNER + "Error: --cloud must be an https:// URL (plain http only for "
                              "localhost): http://localhost.evil\n", sent=[]),
        ])

    def test_daemon_link_takes_the_admin_token_from_the_node_config(self):
        claim = {"type": "node_claim", "node_id": None, "node_name": "n", "endpoint_id": "e",
                 "account": "*", "issued_at": 1, "signature": "s"}
        node = Node({"sign_node_claim": [claim]})
        try:
            folder = os.path.join(self.home.dir, "config", "korvel")
            os.makedirs(folder)
            config = os.path.join(folder, "config.toml")
            with open(config, "w") as f:
                f.write(f'token = "{TOKEN}"\nbind = "0.0.0.0"\nport = {node.port}\n')
            os.chmod(config, 0o600)
            # The profile's stand-in would be --token; without one the node's file is read, and
            # its port (a wildcard bind names no host) leads to the node.
            code, out, err = run(["daemon", "link"], self.home.env(token=False))
            self.assertEqual(code, 0, err)
            self.assertTrue(out.startswith("https://"), out)
            self.assertEqual(len(node.requests()), 1)
            os.remove(config)
            code, out, err = run(["daemon", "link"], self.home.env(token=False))
            self.assertEqual((code, out), (1, ""))
            self.assertTrue(err.startswith(
                "Error: no admin token: pass --token, use a saved profile, or run `sudo korvel "
                "daemon link` on the node so the daemon config can be read\n\nCaused by:\n"), err)
            self.assertEqual(len(node.requests()), 1)
        finally:
            node.close()


class Teams(CommandCase):
    def test_listing_and_details(self):
        listed = team(workers=[WORKER, WORKER2], agents={WORKER: {"kind": "opencode"}},
                      results={WORKER: {"success": False, "reported_at": STAMP,
                                        "reported_via": "stop_hook_fallback"}}, name=HOSTILE)
        self.cases([
            dict(name="no teams", fixture={"list_teams": [{"type": "team_list", "teams": []}]},
                 args=["team", "ls"], out="No active teams.\n", sent=[{"type": "list_teams"}]),
            dict(name="no teams as JSON",
                 fixture={"list_teams": [{"type": "team_list", "teams": []}]},
                 args=["team", "ls", "--json"], out="[]\n"),
            dict(name="a table row overflows the leader column",
                 fixture={"list_teams": [{"type": "team_list", "teams": [listed]}]},
                 args=["team", "ls"], tls=True,
                 out=f"{'ID':<38} {'LEADER SESSION':<20} {'AGENT':<10} {'STATUS':<10} "
                     f"{'WORKERS':<8} NAME\n{TEAM:<38} {LEADER} {'codex':<10} {'active':<10} "
                     f"{'2':<8} {HOSTILE_SHOWN}\n"),
            dict(name="details; a worker without an agent is claude",
                 fixture={"get_team": [{"type": "team_list", "teams": [listed]}]},
                 args=["team", "get", TEAM],
                 out=f"Team:    {TEAM}\nName:    {HOSTILE_SHOWN}\nStatus:  Active\n"
                     f"Leader:  {LEADER} [codex]\nWorkers: 2\n  - {WORKER} [opencode]\n"
                     f"  - {WORKER2} [claude]\n",
                 sent=[{"type": "get_team", "team_id": TEAM}]),
            dict(name="a missing team",
                 fixture={"get_team": [{"type": "team_list", "teams": []}]},
                 args=["team", "get", TEAM, "--json"], status=1,
                 err=BANNER + f"Error: team {TEAM} not found\n"),
            dict(name="workers and their results",
                 fixture={"get_team": [{"type": "team_list", "teams": [dict(
                     listed, worker_results={
                         WORKER: {"success": False, "reported_at": STAMP,
                                  "reported_via": "stop_hook_fallback"},
                         WORKER2: {"reported_at": STAMP}})]}]},
                 args=["team", "workers", TEAM],
                 out=f"{'ID':<38} {'AGENT':<8} {'ROLE':<10} STATUS\n"
                     f"{LEADER:<38} {'codex':<8} {'leader':<10} active\n"
                     f"{WORKER:<38} {'opencode':<8} {'worker':<10} exited(unverified)\n"
                     f"{WORKER2:<38} {'claude':<8} {'worker':<10} reported(unknown)\n"),
            dict(name="workers of a missing team",
                 fixture={"get_team": [{"type": "team_list", "teams": []}]},
                 args=["team", "workers", TEAM], status=1, err=BANNER + "Error: team not found\n"),
        ])

    def test_a_list_of_other_teams_is_passed_over_and_the_team_asked_for_is_shown(self):
        other = dict(team(workers=[WORKER]), id=N1)
        for args in (["team", "workers", TEAM], ["team", "workers", TEAM, "--json"],
                     ["team", "get", TEAM], ["team", "get", TEAM, "--json"]):
            with self.subTest(args=args):
                # Only the other team, then the other team before the one asked for.
                o, _, _ = self.check({"get_team": [{"type": "team_list", "teams": [other]},
                                                   {"type": "team_list",
                                                    "teams": [other, team(workers=[WORKER2])]}]},
                                     args, out_has=[WORKER2],
                                     sent=[{"type": "get_team", "team_id": TEAM}])
                self.assertNotIn(N1, o)
                self.assertNotIn(WORKER + "\n", o)

    def test_log_events_of_the_lifecycle(self):
        _, err, _ = self.check({"delete_team": [error("busy " + HOSTILE)]},
                               ["team", "delete", TEAM], status=1, env={"KORVEL_LOG": "debug"})
        self.assertIn(f"INFO korvel: deleting team team_id={TEAM}\n", err)
        self.assertIn(f"ERROR korvel: server returned error deleting team team_id={TEAM} "
                      "error=busy evil", err)
        self.assertNotIn("\x1b", err)
        _, err, _ = self.check({"list_teams": [{"type": "team_list", "teams": []}]},
                               ["team", "ls"], out="No active teams.\n",
                               env={"KORVEL_LOG": "debug"})
        self.assertIn("INFO korvel: listing teams\n", err)
        self.assertIn("DEBUG korvel: received team list count=0\n", err)

    def test_get_as_json_prints_the_first_team(self):
        out, _, _ = self.check({"get_team": [{"type": "team_list", "teams": [
            team(final="done"), team(name="second")]}]}, ["team", "get", TEAM, "--json"])
        value = json.loads(out)
        self.assertEqual((value["name"], value["final_result"]), ("builders", "done"))
        self.assertTrue(out.startswith('{\n  "id": "' + TEAM + '",\n'), out)

    def test_lifecycle(self):
        created = {"type": "team_created", "team": team(name="t"), "leader_session": None}
        self.cases([
            dict(name="a headless team started by an agent conversation",
                 fixture={"create_team": [created]},
                 args=["team", "create", "-n", "t", "--headless", "--permission-mode",
                       "accept_edits", "--arg=-v", "--model", "m"],
                 env={"KORVEL_AGENT_ID": LEADER, "KORVEL_SESSION_ID": WORKER},
                 out=f"Team {TEAM} created.\nHeadless team (no leader session). Drive workers "
                     f"with `korvel team assign {TEAM} ...`.\n",
                 sent=[{"type": "create_team", "name": "t", "working_dir": ".",
                        "arguments": None, "project_id": None,
                        "agent": {"kind": "claude", "args": ["-v"], "model": "m"},
                        "headless": True, "permission_mode": "accept_edits", "node_id": None,
                        "origin": {"kind": "agent", "agent_id": LEADER}}]),
            dict(name="an origin from the session when the agent id is no UUID",
                 fixture={"create_team": [dict(created, leader_session=session(LEADER))]},
                 args=["team", "create", "-n", "t", "--agent", "custom", "--custom-cmd", "my",
                       "--model", "ignored"],
                 env={"KORVEL_AGENT_ID": "nope", "KORVEL_SESSION_ID": WORKER},
                 out=f"Team {TEAM} created.\nLeader session: {LEADER} [codex]\n",
                 sent=[{"type": "create_team", "name": "t", "working_dir": ".",
                        "arguments": None, "project_id": None,
                        "agent": {"kind": "custom", "command": "my", "args": None}, "headless": False,
                        "permission_mode": None, "node_id": None,
                        "origin": {"kind": "session", "session_id": WORKER}}]),
            dict(name="a worker with a tier word",
                 fixture={"spawn_worker": [{"type": "worker_spawned", "team": team(
                     workers=[WORKER], agents={WORKER: {"kind": "codex"}}),
                     "worker_session": session(WORKER)}]},
                 args=["team", "spawn-worker", TEAM, "--agent", "codex", "--tier", " Smart "],
                 out=f"Worker {WORKER} spawned [codex] under team {TEAM}.\n",
                 sent=[{"type": "spawn_worker", "team_id": TEAM, "working_dir": ".",
                        "arguments": None, "name": None, "agent": {"kind": "codex", "args": None, "model": None},
                        "role": None, "tier": "deep", "permission_mode": None}]),
            dict(name="an unknown tier sends nothing",
                 fixture={}, args=["team", "spawn-worker", TEAM, "--tier", "turbo"], status=1,
                 err=BANNER + "Error: unknown tier 'turbo' (expected fast, balanced, or deep)\n",
                 sent=[]),
            dict(name="delete passes over another team's deletion",
                 fixture={"delete_team": [{"type": "team_deleted", "team_id": WORKER},
                                          {"type": "team_deleted", "team_id": TEAM}]},
                 args=["team", "delete", TEAM], out=f"Team {TEAM} deleted.\n",
                 sent=[{"type": "delete_team", "team_id": TEAM}]),
            dict(name="status outside a team",
                 fixture={}, args=["team", "status"], status=1, out="",
                 err=BANNER + "not running inside a Korvel team session\n", sent=[]),
            dict(name="status inside a team",
                 fixture={"get_team": [{"type": "team_list", "teams": [team(workers=[WORKER])]}]},
                 args=["team", "status"],
                 env={"KORVEL_TEAM_ID": TEAM, "OLMET_SESSION_ID": WORKER,
                      "KORVEL_TEAM_ROLE": "worker"},
                 out=f"team_id:    {TEAM}\nsession_id: {WORKER}\nrole:       worker\n"
                     "name:       builders\nstatus:     Active\nworkers:    1\n"),
        ])

    def test_roster_models_merge(self):
        member = {"session_id": WORKER, "is_leader": False, "name": "w1", "agent": {"kind": "claude"},
                  "state": "working", "branch": "feat/x", "usage": {
                      "context_tokens": 1, "context_pct": 42, "total_input_tokens": 1,
                      "total_output_tokens": 1, "turns": 1},
                  "result": {"success": True, "reported_at": STAMP}}
        leader = {"session_id": LEADER, "is_leader": True, "agent": {"kind": "claude"},
                  "state": "idle"}
        queued = {"id": WORKER2, "prompt": "p", "queued_at": STAMP}
        self.cases([
            dict(name="roster",
                 fixture={"get_team_roster": [{"type": "team_roster", "team_id": TEAM,
                                               "members": [member, leader],
                                               "queued_assignments": [queued]}]},
                 args=["team", "roster", TEAM],
                 out=f"{'ID':<38} {'NAME':<14} {'ROLE':<10} {'STATE':<9} {'CTX':<7} "
                     f"{'BRANCH':<34} RESULT\n"
                     f"{WORKER:<38} {'w1':<14} {'-':<10} {'working':<9} {'42%':<7} "
                     f"{'feat/x':<34} success\n"
                     f"{LEADER:<38} {'-':<14} {'-':<10} {'idle':<9} {'-':<7} {'-':<34} -\n"
                     f"queued #1: unnamed ({WORKER2})\n"),
            dict(name="models: the node's error",
                 fixture={"list_agent_models": [{"type": "agent_model_list", "models": [],
                                                 "provider": "claude", "node_id": N2,
                                                 "fetched_at": STAMP, "error": "probe failed"}]},
                 args=["team", "models", "--provider", "claude", "--node", N2.upper()],
                 status=1, out="", err=BANNER + "Error: error: probe failed\n",
                 sent=[{"type": "list_agent_models", "provider": "claude", "refresh": False,
                        "node_id": N2}]),
            dict(name="models: none",
                 fixture={"list_agent_models": [{"type": "agent_model_list", "models": [],
                                                 "fetched_at": STAMP}]},
                 args=["team", "models", "--refresh"], out="no models available\n",
                 sent=[{"type": "list_agent_models", "provider": None, "refresh": True,
                        "node_id": None}]),
            dict(name="models: a table",
                 fixture={"list_agent_models": [{"type": "agent_model_list", "fetched_at": STAMP,
                                                 "models": [{"provider": "claude", "id": "opus",
                                                             "label": "Opus", "tier": "deep",
                                                             "source": "curated",
                                                             "recommended": True}]}]},
                 args=["team", "models"], out=f"* {'claude':<10} {'opus':<28} {'deep':<9} curated\n"),
            dict(name="merge preview",
                 fixture={"team_merge": [{"type": "team_merge_result", "team_id": TEAM,
                                          "target_branch": "main", "dry_run": True, "entries": [
                     {"worker_session_id": WORKER, "branch": "b1", "ahead_commits": 3,
                      "changed_files": ["a", "b"], "conflicts": ["a", "b"], "error": "boom"},
                     {"worker_session_id": WORKER2, "branch": "b2", "ahead_commits": 1,
                      "conflicts": ["x", "y"]}]}]},
                 args=["team", "merge", TEAM],
                 out=f"Preview into main\n  {'b1':<34} +{3:<4} {2:<3} files  error: boom\n"
                     f"  {'b2':<34} +{1:<4} {0:<3} files  conflicts: x, y\n",
                 sent=[{"type": "team_merge", "team_id": TEAM, "worker_session_ids": None,
                        "target_branch": None, "dry_run": True}]),
        ])

    def test_orchestration(self):
        spawned = {"type": "worker_spawned", "team": team(), "worker_session": session(WORKER)}
        other = {"type": "worker_spawned", "team": team(), "worker_session": session(WORKER2)}
        noise = {"type": "session_updated", "session": session(WORKER)}
        self.cases([
            dict(name="handoff completes",
                 fixture={"handoff": [other, spawned, {"type": "handoff_result", "team_id": TEAM,
                                                       "worker_session_id": WORKER,
                                                       "completed": True}]},
                 args=["team", "handoff", TEAM, "--prompt", "go", "--timeout", "5"],
                 out=f"Worker {WORKER} reported success=? result=\n",
                 err=BANNER + f"Worker spawned: {WORKER2}\nWorker spawned: {WORKER}\n",
                 sent=[{"type": "handoff", "team_id": TEAM, "worker_name": None,
                        "working_dir": None, "prompt": "go", "agent": {"kind": "claude", "args": None, "model": None},
                        "role": None, "tier": None, "permission_mode": None,
                        "timeout_ms": 5000}]),
            dict(name="a refusal after the worker started ends the handoff",
                 fixture={"handoff": [spawned, error("worker died")]},
                 args=["team", "handoff", TEAM, "--prompt", "go"], status=1, out="",
                 err=BANNER + f"Worker spawned: {WORKER}\nError: error: worker died\n"),
            dict(name="handoff times out and succeeds",
                 fixture={"handoff": [{"type": "handoff_result", "team_id": TEAM,
                                       "worker_session_id": WORKER, "completed": False,
                                       "wait_id": N3}]},
                 args=["team", "handoff", TEAM, "--prompt", "go"],
                 out=f"Handoff timed out for worker {WORKER}; resume with --wait-id {N3}\n"),
            dict(name="assign queued",
                 fixture={"assign": [{"type": "worker_assigned", "team_id": TEAM, "queued": True,
                                      "queue_position": 2}]},
                 args=["team", "assign", TEAM, "--prompt", "go"], out="",
                 err=BANNER + "Queued at position 2 (assignment ?); starts when a worker slot "
                              "frees.\n"),
            dict(name="assign gives the worker id alone",
                 fixture={"assign": [spawned, {"type": "worker_assigned", "team_id": TEAM,
                                               "worker_session_id": WORKER}]},
                 args=["team", "assign", TEAM, "--prompt", "go"], out=f"{WORKER}\n"),
            dict(name="wait",
                 fixture={"team_wait": [{"type": "team_wait_result", "team_id": TEAM,
                                         "completed_workers": [WORKER],
                                         "pending_workers": [WORKER2], "timed_out": True}]},
                 args=["team", "wait", TEAM, "--for", f"{WORKER},{WORKER2}", "--timeout", "0"],
                 out=f"completed {WORKER}\npending {WORKER2}\ntimed out; resume with --wait-id ?\n",
                 sent=[{"type": "team_wait", "team_id": TEAM, "for_session_ids": [WORKER, WORKER2],
                        "timeout_ms": 0, "wait_id": None}]),
            dict(name="a direct message that did not arrive",
                 fixture={"relay_team_message": [{"type": "team_message_delivery", "team_id": TEAM,
                                                  "message_id": N1, "delivered": [],
                                                  "undelivered": [WORKER2]}]},
                 args=["team", "send", TEAM, "--to", WORKER2, "--message", "hi"],
                 env={"KORVEL_SESSION_ID": WORKER}, status=1, out="",
                 err=BANNER + f"Error: message was not delivered to {WORKER2}\n",
                 sent=[{"type": "relay_team_message", "team_id": TEAM, "from_session_id": WORKER,
                        "to_session_id": WORKER2, "payload": "hi"}]),
            dict(name="a broadcast that missed members warns",
                 fixture={"relay_team_message": [{"type": "team_message_delivery", "team_id": TEAM,
                                                  "message_id": N1, "delivered": [],
                                                  "undelivered": [WORKER, WORKER2]}]},
                 args=["team", "send", TEAM, "--from", LEADER, "--message", "hi"], out="ok\n",
                 err=BANNER + f"warning: not delivered to 2 member(s): {WORKER}, {WORKER2}\n"),
            dict(name="no sender", fixture={}, args=["team", "send", TEAM, "--message", "hi"],
                 status=1, sent=[],
                 err=BANNER + "Error: session id is required (pass --from or set "
                              "KORVEL_SESSION_ID/OLMET_SESSION_ID)\n"),
            dict(name="report needs exactly one outcome",
                 fixture={}, args=["team", "report", TEAM, "--session", WORKER], status=1,
                 sent=[], err=BANNER + "Error: exactly one of --success or --failure is "
                                       "required\n"),
            dict(name="report passes over the team update",
                 fixture={"report_worker_result": [
                     {"type": "team_updated", "team": team()}, noise,
                     {"type": "worker_result_received", "team_id": TEAM,
                      "worker_session_id": WORKER, "reported_count": 2, "total_workers": 3}]},
                 args=["team", "report", TEAM, "--failure", "--result", "r"],
                 env={"KORVEL_SESSION_ID": WORKER}, out="reported 2/3\n",
                 sent=[{"type": "report_worker_result", "team_id": TEAM,
                        "worker_session_id": WORKER, "success": False, "result": "r",
                        "reported_via": "explicit"}]),
            dict(name="summary without a text",
                 fixture={"update_team": [{"type": "team_updated", "team": team()}]},
                 args=["team", "summary", TEAM], out=f"Summary recorded for team {TEAM}.\n",
                 sent=[{"type": "update_team", "team_id": TEAM, "name": None,
                        "leader_instructions": None, "worker_instructions": None,
                        "permission_mode": None, "summary": None}]),
            dict(name="refresh-context rounds the delay down",
                 fixture={"refresh_team_leader": [{"type": "team_leader_refresh_scheduled",
                                                   "team_id": TEAM, "leader_session_id": LEADER,
                                                   "delay_ms": 999}]},
                 args=["team", "refresh-context", TEAM, "--carryover", "c"],
                 out=f"Leader {LEADER} restarts with a fresh context in 0s.\n",
                 sent=[{"type": "refresh_team_leader", "team_id": TEAM, "carryover": "c"}]),
        ])

    def test_timeouts_past_the_range_are_the_largest(self):
        most = 2**64 - 1
        waited = {"team_wait": [{"type": "team_wait_result", "team_id": TEAM,
                                 "completed_workers": [], "pending_workers": [],
                                 "timed_out": False}]}
        handed = {"handoff": [{"type": "handoff_result", "team_id": TEAM,
                               "worker_session_id": WORKER, "completed": True}]}
        for seconds, ms in [("18446744073709551", 18446744073709551000),
                            ("18446744073709552", most), (str(most), most)]:
            for fixture, words in [(waited, ["team", "wait", TEAM]),
                                   (handed, ["team", "handoff", TEAM, "--prompt", "go"])]:
                with self.subTest(command=words[1], seconds=seconds):
                    _, _, sent = self.check(fixture, words + ["--timeout", seconds])
                    self.assertEqual([r["timeout_ms"] for r in sent], [ms])

    def test_inbox_watch_polls_with_the_cursor(self):
        entry = {"seq": 7, "from_session_id": LEADER, "payload": "hi \"there\"\n" + HOSTILE,
                 "delivered_at": "2026-01-02T03:04:05.120Z"}
        fixture = {"get_team_inbox": {"sequence": [
            [{"type": "team_inbox", "team_id": TEAM, "session_id": WORKER, "messages": [entry],
              "next_seq": 8}],
            [{"type": "team_inbox", "team_id": TEAM, "session_id": WORKER, "messages": [],
              "next_seq": 8}],
            [error("team gone")]]}}
        out, err, sent = self.check(fixture, ["team", "inbox", TEAM, "--watch", "--since", "3"],
                                    env={"KORVEL_SESSION_ID": WORKER}, status=1)
        line = json.dumps({"delivered_at": "2026-01-02T03:04:05.120Z", "from": LEADER,
                           "payload": entry["payload"], "seq": 7}, separators=(",", ":"))
        self.assertEqual(json.loads(out), json.loads(line))
        self.assertNotIn("\x1b", out)
        self.assertEqual(err, BANNER + "Error: error: team gone\n")
        self.assertEqual([r["since_seq"] for r in sent], [3, 8, 8])


class Pairing(CommandCase):
    STATUS = {"state": "active", "kind": "custom", "single_use": False}
    PASSWORD = "correct horse battery staple"

    def test_generate_clear_status(self):
        self.cases([
            dict(name="generate with the defaults",
                 fixture={"set_pairing_secret": [{"type": "pairing_secret_set", "code": "ABCDE-FGHJK",
                                                  "status": {"state": "active",
                                                             "kind": "generated",
                                                             "single_use": True}}]},
                 args=["pairing", "generate"], tls=True,
                 out="Pairing code: ABCDE-FGHJK\nExpires: never (single use)\nWhoever uses this "
                     "code gets full control of this node and the cluster.\n",
                 sent=[{"type": "set_pairing_secret", "request": {
                     "mode": "generate", "expires_in_secs": 86400, "single_use": True}}]),
            dict(name="a code the node kept to itself",
                 fixture={"set_pairing_secret": [{"type": "pairing_secret_set",
                                                  "link": "korvel://pair", "status": self.STATUS}]},
                 args=["pairing", "generate", "--expires", "Never", "--reusable"], status=1,
                 out="", err=BANNER + "Error: the node generated a pairing code but did not "
                                      "return it\n",
                 sent=[{"type": "set_pairing_secret", "request": {
                     "mode": "generate", "expires_in_secs": None, "single_use": False}}]),
            dict(name="clear", fixture={"set_pairing_secret": [{"type": "pairing_secret_set",
                                                                "status": self.STATUS}]},
                 args=["pairing", "clear"], out="Pairing code cleared.\n",
                 sent=[{"type": "set_pairing_secret", "request": {"mode": "clear"}}]),
            dict(name="status of a node without a secret",
                 fixture={"get_cluster_config": [{"type": "cluster_config", "node_id": "n",
                                                  "peer_port": 1, "peers": [], "identity": "x",
                                                  "pairing": {"state": "none"}}]},
                 args=["pairing", "status"], out="No pairing code set.\n",
                 sent=[{"type": "get_cluster_config"}]),
        ])

    def test_password_from_a_pipe(self):
        fixture = {"set_pairing_secret": [{"type": "pairing_secret_set", "link": "korvel://p",
                                           "status": self.STATUS}]}
        self.cases([
            dict(name="a password piped in with a Windows line end",
                 fixture=fixture, args=["pairing", "set", "--expires", "7d", "--single-use"],
                 stdin=(" " + self.PASSWORD + " \r\n").encode(),
                 out="Pairing password set.\nPairing link: korvel://p\nActive - custom password, "
                     "reusable, expires never.\n",
                 sent=[{"type": "set_pairing_secret", "request": {
                     "mode": "custom", "secret": self.PASSWORD, "expires_in_secs": 604800,
                     "single_use": True}}]),
            dict(name="too short", fixture=fixture, args=["pairing", "set"], stdin=b"short\n",
                 status=1, sent=[], err_has=["Error: Use at least 16 characters.\n"]),
        ])

    def test_expiry_at_the_ends_of_the_clock(self):
        low, high = -2**63, 2**63 - 1

        def days(start, end):
            return f"{(end - start) // 86_400_000} days"

        def status(state, at):
            return {"state": state, "kind": "generated", "single_use": True, "expires_at": at}

        def asked(state, at):
            return {"get_cluster_config": [{"type": "cluster_config", "node_id": "n",
                                            "peer_port": 1, "peers": [], "identity": "x",
                                            "pairing": status(state, at)}]}

        generated = {"set_pairing_secret": [{"type": "pairing_secret_set", "code": "ABCDE-FGHJK",
                                             "status": status("active", low)}]}
        table = [
            ("active, expiring at the earliest instant", asked("active", low), ["pairing", "status"],
             lambda now: "Active - generated code, single use, expires in less than a minute "
                         f"(unix ms {low}).\n"),
            ("active, expiring at the latest instant", asked("active", high), ["pairing", "status"],
             lambda now: f"Active - generated code, single use, expires in {days(now, high)} "
                         f"(unix ms {high}).\n"),
            ("expired at the earliest instant", asked("expired", low), ["pairing", "status"],
             lambda now: f"Expired {days(low, now)} ago. Generate a new code.\n"),
            ("expired at the latest instant", asked("expired", high), ["pairing", "status"],
             lambda now: "Expired less than a minute ago. Generate a new code.\n"),
            ("the Expires line of a new code", generated, ["pairing", "generate"],
             lambda now: "Pairing code: ABCDE-FGHJK\nExpires: unix ms "
                         f"{low} (in less than a minute, single use)\nWhoever uses this code gets "
                         "full control of this node and the cluster.\n"),
        ]
        for name, fixture, args, text in table:
            with self.subTest(name):
                before = int(time.time() * 1000)
                out, _, _ = self.check(fixture, args)
                after = int(time.time() * 1000)
                self.assertIn(out, {text(before), text(after)})

    def test_expiry_words(self):
        generated = {"set_pairing_secret": [{"type": "pairing_secret_set", "code": "ABCDE-FGHJK",
                                             "status": {"state": "active", "kind": "generated",
                                                        "single_use": True}}]}

        def sent(expiry):
            return [{"type": "set_pairing_secret", "request": {
                "mode": "generate", "expires_in_secs": expiry, "single_use": True}}]

        def refused(typed, quoted):
            return (f"error: invalid value '{typed}' for '--expires <EXPIRES>': invalid expiry "
                    f"`{quoted}`: use a number with m, h or d (30m, 24h, 7d), or never\n\n"
                    "For more information, try '--help'.\n")

        self.cases([
            dict(name="blanks around an amount", fixture=generated,
                 args=["pairing", "generate", "--expires", " 7d "], sent=sent(604800),
                 out_has=["Pairing code: ABCDE-FGHJK\n"]),
            dict(name="blanks around never", fixture=generated,
                 args=["pairing", "generate", "--expires", " never "], sent=sent(None)),
            dict(name="Unicode blanks around capitals", fixture=generated,
                 args=["pairing", "generate", "--expires", "\u00a07D\u2003"], sent=sent(604800)),
            dict(name="a refusal quotes the trimmed, lower-cased text", fixture=generated,
                 args=["pairing", "generate", "--expires", " 7X "], status=2, sent=[], out="",
                 err=refused(" 7X ", "7x")),
            dict(name="a negative amount as its own word", fixture=generated,
                 args=["pairing", "generate", "--expires", "-1h"], status=2, sent=[], out="",
                 err=refused("-1h", "-1h")),
            dict(name="a negative amount for a password", fixture={},
                 args=["pairing", "set", "--expires", "-1d"], status=2, sent=[], out="",
                 err=refused("-1d", "-1d")),
        ])

    def test_password_on_a_terminal_is_not_echoed(self):
        fixture = {"set_pairing_secret": [{"type": "pairing_secret_set", "status": self.STATUS}]}
        for second, ok in [(self.PASSWORD, True), (self.PASSWORD + " ", False)]:
            with self.subTest(ok=ok):
                node = Node(fixture)
                try:
                    code, out, err, shown = run_on_terminal(
                        node.at() + ["pairing", "set"], self.home.env(),
                        [(self.PASSWORD + "\n").encode(), (second + "\n").encode()],
                        hidden=True)
                    self.assertNotIn(self.PASSWORD.encode(), shown)
                    self.assertNotIn(self.PASSWORD, out + err)
                    self.assertIn("Pairing password (at least 16 characters): ", err)
                    self.assertIn("Repeat the password: ", err)
                    self.assertNotIn("(input is visible)", err)
                    if ok:
                        self.assertEqual(code, 0, err)
                        self.assertEqual(len(node.requests()), 1)
                    else:
                        self.assertEqual(code, 1)
                        self.assertTrue(err.endswith("Error: the passwords do not match\n"), err)
                        self.assertEqual(node.requests(), [])
                finally:
                    node.close()


class Logs(CommandCase):
    def test_logs(self):
        self.cases([
            dict(name="daemon log, node text passed on unchecked",
                 fixture={"get_daemon_log": [{"type": "daemon_log", "node_id": "n" + HOSTILE,
                                              "lines": []}]},
                 args=["logs", "daemon", "--node", "lab"], out="",
                 err=BANNER + f"[daemon log - node n{HOSTILE_SHOWN}]\n",
                 sent=[{"type": "get_daemon_log", "lines": 500, "node_id": "lab"}]),
            dict(name="an app log that failed prints none of its lines",
                 fixture={"get_app_log": [{"type": "app_log", "client_id": "c1",
                                           "lines": ["secret line"], "error": "gone"}]},
                 args=["logs", "app", "--client", "c1", "--lines", "0", "--node", N2],
                 status=1, out="", err=BANNER + "Error: app log fetch failed for c1: gone\n",
                 sent=[{"type": "get_app_log", "client_id": "c1", "lines": 0, "node_id": N2}]),
            dict(name="frontend diagnostics",
                 fixture={"get_frontend_diagnostics": [{"type": "frontend_diagnostics",
                                                        "client_id": "c1", "lines": ["a", "b"]}]},
                 args=["logs", "frontend", "--client", "c1"], out="a\nb\n",
                 err=BANNER + "[frontend diagnostics - client c1]\n",
                 sent=[{"type": "get_frontend_diagnostics", "client_id": "c1", "lines": 1500}]),
            dict(name="a recorder with nothing to say",
                 fixture={"app_perf": [{"type": "app_perf", "client_id": "c1"}]},
                 args=["logs", "perf", "stop", "--client", "c1"], out="",
                 err=BANNER + "[performance recorder - client c1] done, no data returned\n",
                 sent=[{"type": "app_perf", "client_id": "c1", "action": "stop"}]),
            dict(name="a recorder report to standard output, keys sorted",
                 fixture={"app_perf": [{"type": "app_perf", "client_id": "c1",
                                        "json": '{"b":1,"a":[2]}'}]},
                 args=["logs", "perf", "report", "--client", "c1", "--minutes", "5"],
                 out='{\n  "a": [\n    2\n  ],\n  "b": 1\n}\n',
                 sent=[{"type": "app_perf", "client_id": "c1", "action": "report",
                        "minutes": 5}]),
        ])

    def test_a_report_whose_folder_cannot_be_synced_is_not_answered_as_written(self):
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        path = os.path.join(self.home.dir, "perf.json")
        unsynced = {"LD_PRELOAD": CRASH_SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                    "KORVEL_CRASH_PROGRAM": "korvel", "KORVEL_CRASH_UNDER": self.home.dir,
                    "KORVEL_FOLDER_SYNC_ERRNO": str(errno.EIO)}
        self.check({"app_perf": [{"type": "app_perf", "client_id": "c1", "json": "{}"}]},
                   ["logs", "perf", "status", "--client", "c1", "--out", path], out="",
                   status=1, env=unsynced,
                   err_has=[f"Error: writing {path}", "the new file is in place but its folder "
                            "could not be synced, so a power loss may undo it"])

    def test_log_lines_reach_a_pipe_byte_for_byte(self):
        lines = [HOSTILE, "tab\there", "ünïcode"]
        node = Node({"get_daemon_log": [{"type": "daemon_log", "node_id": N1, "lines": lines}]})
        try:
            code, out, err = run_raw(node.at() + ["logs", "daemon"], self.home.env())
            self.assertEqual(code, 0, err)
            self.assertEqual(out, ("\n".join(lines) + "\n").encode())
        finally:
            node.close()

    def test_perf_report_to_a_file(self):
        path = os.path.join(self.home.dir, "perf.json")
        self.check({"app_perf": [{"type": "app_perf", "client_id": "c1", "json": "not json"}]},
                   ["logs", "perf", "status", "--client", "c1", "--out", path], out="",
                   err=BANNER + f"[performance recorder - client c1] wrote 9 bytes to {path}\n")
        with open(path) as f:
            self.assertEqual(f.read(), "not json\n")

    def test_a_report_file_that_cannot_be_written_asks_the_recorder_nothing(self):
        answered = {"app_perf": [{"type": "app_perf", "client_id": "c1", "json": "{}"}]}
        missing = os.path.join(self.home.dir, "missing", "perf.json")
        folder = os.path.join(self.home.dir, "perf.json")
        os.mkdir(folder)
        for what, path, cause in [("a folder that is not there", missing, "No such file"),
                                  ("a folder at the name", folder, "it is a folder")]:
            for action in ("start", "stop", "report"):
                with self.subTest(what, action=action):
                    self.check(answered, ["logs", "perf", action, "--client", "c1", "--out", path],
                               status=1, sent=[], out="",
                               err_has=[f"Error: writing {path}\n", cause])
        self.assertEqual(os.listdir(self.home.dir).count("missing"), 0)
        self.assertEqual(os.listdir(folder), [])

    def test_a_stopped_recording_whose_report_cannot_be_written_says_it_was_stopped(self):
        """stop --out into a folder on the tests' FUSE file system whose syncs or renames fail:
        the recording has ended all the same, and the error says so and how to read the report
        again; another action's failure keeps its words."""
        missing = fault_mount.fault_fuse_missing()
        if missing:
            self.skipTest(missing)
        answered = {"app_perf": [{"type": "app_perf", "client_id": "c1", "json": "{}"}]}
        node_id = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
        for mode in (fault_mount.EIO_FSYNC, fault_mount.EIO_RENAME):
            for action, node_args, again in (
                    ("stop", [], "`korvel logs perf report --client c1`"),
                    ("stop", ["--node", node_id],
                     f"`korvel logs perf report --client c1 --node {node_id}`"),
                    ("status", [], None)):
                with self.subTest(mode=mode, action=action, node=node_args), \
                        tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "perf.json")
                    node = Node(answered)
                    try:
                        proc = subprocess.run(
                            [*fault_mount.launcher(folder, mode), KORVEL, *node.at(), "logs",
                             "perf", action, "--client", "c1", *node_args, "--out", path],
                            capture_output=True, env=self.home.env(), timeout=30)
                        sent = node.requests()
                    finally:
                        node.close()
                    process_end.no_signal(proc, "korvel logs perf")
                    err = proc.stderr.decode()
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertEqual([(m["type"], m["action"]) for m in sent],
                                     [("app_perf", action)])
                    if again:
                        self.assertIn(f"Error: writing {path} (the recording was stopped; "
                                      f"{again} prints its report again)\n\nCaused by:\n", err)
                    else:
                        self.assertIn(f"Error: writing {path}\n\nCaused by:\n", err)
                        self.assertNotIn("stopped", err)
                    self.assertFalse(os.path.lexists(path))


class WatchTokens(CommandCase):
    SECRET = "wt_secret_0123456789"

    def token(self, **fields):
        base = {"id": "t1", "label": "watch", "scopes": ["read"], "created_at": STAMP}
        base.update(fields)
        return base

    def created(self, label="w"):
        return {"create_watch_token": [{"type": "watch_token_created",
                                        "token": self.token(label=label), "secret": self.SECRET}],
                "revoke_watch_token": [{"type": "watch_token_list",
                                        "tokens": [self.token(revoked_at=STAMP)]}]}

    REVOKED = "; the token t1 the node made for it was revoked\n\nCaused by:\n"

    def test_create_prints_the_secret_once(self):
        before = int(time.time())
        out, err, sent = self.check(
            self.created(HOSTILE), ["watch-token", "create", "--label", HOSTILE, "--scopes",
                                    "read, act", "--scopes", "read", "--expires", " 12h "],
            env={"KORVEL_SESSION_ID": ""}, tls=True)
        self.assertEqual(out, self.SECRET + "\n")
        self.assertEqual(err, BANNER + "Warning: this terminal is a Korvel session, so the token "
                         "stays in its scrollback and recordings. Prefer --out <file>.\nWatch token "
                         f"t1 ({HOSTILE_SHOWN}) created. It is shown once; store it in the watch "
                         "companion now:\n")
        self.assertEqual(sent[0]["label"], HOSTILE)
        self.assertEqual(sent[0]["scopes"], ["read", "act", "read"])
        expires = sent[0]["expires_at"]
        at = calendar.timegm(time.strptime(expires, "%Y-%m-%dT%H:%M:%SZ"))
        self.assertTrue(before + 43200 <= at <= int(time.time()) + 43200, expires)

    def test_secrets_stay_out_of_the_most_verbose_log(self):
        out, err, _ = self.check(self.created(), ["watch-token", "create", "--label", "w"],
                                 env={"KORVEL_LOG": "trace"})
        self.assertEqual(out, self.SECRET + "\n")
        self.assertNotIn(self.SECRET, err)
        self.assertNotIn(TOKEN, err)
        password = "planted pairing password 42"
        out, err, sent = self.check(
            {"set_pairing_secret": [{"type": "pairing_secret_set",
                                     "status": {"state": "active", "kind": "custom"}}]},
            ["pairing", "set"], stdin=(password + "\n").encode(), env={"KORVEL_LOG": "trace"})
        self.assertEqual(sent[0]["request"]["secret"], password)
        self.assertNotIn(password, out + err)
        self.assertNotIn(TOKEN, out + err)

    def test_create_into_a_new_file(self):
        path = os.path.join(self.home.dir, "token")
        out, err, sent = self.check(self.created(), ["watch-token", "create", "--label", "w",
                                                     "--expires", "never", "--out", path])
        self.assertEqual(out, "")
        self.assertNotIn(self.SECRET, err)
        self.assertEqual(sent[0]["expires_at"], None)
        with open(path) as f:
            self.assertEqual(f.read(), self.SECRET + "\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def test_a_file_system_that_takes_no_rename_flag_gets_the_token_all_the_same(self):
        """Where renameat2 takes no flag (EINVAL: sshfs and every FUSE file system; ENOSYS: a
        kernel or a sandbox without the call), the token takes its name by a second name, or,
        where no file takes a second name either (exFAT, FAT), by a claim of the name: whole, with
        nothing of the run's left beside it."""
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        folder = os.path.join(self.home.dir, "tokens")
        os.mkdir(folder, 0o700)
        path = os.path.join(folder, "token")
        for refusal in (errno.EINVAL, errno.ENOSYS):
            for links in (True, False):
                with self.subTest(errno=errno.errorcode[refusal], links=links):
                    # The run's first rename under the folder is the move onto the name.
                    refused = {"LD_PRELOAD": CRASH_SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                               "KORVEL_CRASH_PROGRAM": "korvel", "KORVEL_CRASH_UNDER": folder,
                               "KORVEL_CRASH_CALLS": "rename", "KORVEL_CRASH_AT": "1",
                               "KORVEL_CRASH_DO": str(refusal)}
                    if not links:
                        refused["KORVEL_CRASH_NO_LINKS"] = "1"
                    self.check(self.created(), ["watch-token", "create", "--label", "w",
                                                "--out", path], out="", env=refused)
                    with open(path) as f:
                        self.assertEqual(f.read(), self.SECRET + "\n")
                    self.assertEqual(os.listdir(folder), ["token"])
                    os.unlink(path)

    def test_a_long_name_gets_the_token_through_a_claim_the_file_system_takes(self):
        """A name near the most a file system takes (255 bytes) has a claim beside it cut to fit,
        at a character's start: the token is written under the name as given."""
        folder = os.path.join(self.home.dir, "long")
        os.mkdir(folder, 0o700)
        for what, name in (("ASCII", "t" * 250), ("two bytes a character", "\u00e9" * 127)):
            with self.subTest(what):
                path = os.path.join(folder, name)
                self.check(self.created(), ["watch-token", "create", "--label", "w", "--out",
                                            path], out="")
                with open(path) as f:
                    self.assertEqual(f.read(), self.SECRET + "\n")
                self.assertEqual(os.listdir(folder), [name])
                os.unlink(path)

    def claims(self, folder, name="token"):
        """The claims of a run beside `name` in `folder`."""
        return sorted(n for n in os.listdir(folder)
                      if n.startswith("." + name + ".") and n.endswith(".claim"))

    def while_asked(self, fixture, path, meanwhile):
        """watch-token create --out PATH against a node that answers `fixture`, with `meanwhile`
        called once the node has been asked (with the folder's claims then): answers the ended
        process, its standard error and the node's requests."""
        node = Node(fixture)
        try:
            proc = subprocess.Popen([KORVEL, *node.at(), "watch-token", "create", "--label", "w",
                                     "--out", path], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=self.home.env())
            try:
                deadline = time.monotonic() + 20
                while not node.requests() and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(node.requests(), "the node was not asked")
                meanwhile(self.claims(os.path.dirname(path), os.path.basename(path)))
                _, err = proc.communicate(timeout=30)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            return proc, err.decode(), node.requests()
        finally:
            node.close()

    def test_the_file_is_made_before_the_node_is_asked_and_goes_when_it_refuses(self):
        """While the node is asked the name is left alone: the token's file is a claim of the
        run beside it, new, owner-only and empty, and only the whole token takes the name, while
        nothing holds it. What another program puts at the name or in the claim's place
        meanwhile is kept, whether the node refuses or makes the token (then revoked), and a
        claim moved away is given no token."""
        path = os.path.join(self.home.dir, "token")
        refused = {"create_watch_token": [{"type": "error", "message": "no more tokens"}]}
        _, err, sent = self.check(refused, ["watch-token", "create", "--label", "w", "--out",
                                            path], status=1, err_has=["no more tokens"])
        self.assertEqual([m["type"] for m in sent], ["create_watch_token"])
        self.assertNotIn("revoke", err)
        self.assertEqual(os.listdir(self.home.dir), [])
        slow = self.created()
        slow["create_watch_token"] = [{"sleep_ms": 3000}] + slow["create_watch_token"]
        slow_refusal = {"create_watch_token": [{"sleep_ms": 3000},
                                               {"type": "error", "message": "no more tokens"}]}
        theirs = "another program's\n"
        for fixture, taken in ((slow, None), (slow, "name"), (slow, "claim"),
                               (slow_refusal, "name"), (slow_refusal, "claim")):
            made = fixture is slow
            with self.subTest(token_made=made, taken=taken):
                for entry in os.listdir(self.home.dir):
                    os.remove(os.path.join(self.home.dir, entry))
                seen = {}

                def meanwhile(claims):
                    self.assertFalse(os.path.lexists(path), "the name was taken before the token")
                    self.assertEqual(len(claims), 1, claims)
                    claim = os.path.join(self.home.dir, claims[0])
                    found = os.lstat(claim)
                    self.assertTrue(stat.S_ISREG(found.st_mode))
                    self.assertEqual(stat.S_IMODE(found.st_mode), 0o600)
                    self.assertEqual(found.st_size, 0)
                    seen["claim"] = claim
                    if taken == "claim":
                        os.rename(claim, os.path.join(self.home.dir, "moved-away"))
                    if taken:
                        with open(claim if taken == "claim" else path, "w") as f:
                            f.write(theirs)

                proc, err, sent = self.while_asked(fixture, path, meanwhile)
                process_end.no_signal(proc, "korvel watch-token create")
                left = sorted(os.listdir(self.home.dir))
                if taken == "claim":
                    # The other program's file in the claim's place is kept, never removed, and
                    # the claim it moved away is given no token.
                    self.assertEqual(left, sorted([os.path.basename(seen["claim"]),
                                                   "moved-away"]))
                    with open(seen["claim"]) as f:
                        self.assertEqual(f.read(), theirs)
                    with open(os.path.join(self.home.dir, "moved-away")) as f:
                        self.assertEqual(f.read(), "")
                elif taken == "name":
                    self.assertEqual(left, ["token"])
                    with open(path) as f:
                        self.assertEqual(f.read(), theirs)
                else:
                    self.assertEqual(proc.returncode, 0, err)
                    self.assertEqual(left, ["token"])
                    with open(path) as f:
                        self.assertEqual(f.read(), self.SECRET + "\n")
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                    continue
                self.assertEqual(proc.returncode, 1, err)
                self.assertNotIn(self.SECRET, err)
                if not made:
                    self.assertIn("no more tokens", err)
                    self.assertEqual([m["type"] for m in sent], ["create_watch_token"])
                    continue
                self.assertIn(f"Error: failed to write {path}{self.REVOKED}", err)
                self.assertIn(f"{seen['claim']} is no longer the file this run made"
                              if taken == "claim" else
                              f"{path} was made by another program while the node was asked, "
                              "and is kept as it is", err)
                self.assertEqual([(m["type"], m.get("token_id")) for m in sent],
                                 [("create_watch_token", None), ("revoke_watch_token", "t1")])

    def test_a_run_ended_while_the_node_is_asked_leaves_nothing_a_rerun_refuses(self):
        """Killed while the node does not answer, a run leaves its claim beside the name, never
        at it, and the next run for the name takes the name and removes the claim of the run
        that ended; ended by SIGTERM or SIGUSR1, it leaves nothing."""
        path = os.path.join(self.home.dir, "token")
        silent = {"create_watch_token": {"no_reply": True}}
        for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGUSR1):
            with self.subTest(signal=sig.name):
                for entry in os.listdir(self.home.dir):
                    os.remove(os.path.join(self.home.dir, entry))
                claimed = []
                node = Node(silent)
                try:
                    proc = subprocess.Popen([KORVEL, *node.at(), "watch-token", "create",
                                             "--label", "w", "--out", path],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            env=self.home.env())
                    try:
                        deadline = time.monotonic() + 20
                        while not node.requests() and time.monotonic() < deadline:
                            time.sleep(0.02)
                        self.assertTrue(node.requests(), "the node was not asked")
                        claimed = self.claims(self.home.dir)
                        proc.send_signal(sig)
                        _, err = proc.communicate(timeout=30)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                finally:
                    node.close()
                self.assertEqual(len(claimed), 1, claimed)
                if sig == signal.SIGKILL:
                    self.assertEqual(proc.returncode, -signal.SIGKILL)
                    self.assertEqual(os.listdir(self.home.dir), claimed)
                else:
                    process_end.no_signal(proc, "korvel watch-token create")
                    self.assertEqual(os.listdir(self.home.dir), [], err)
                self.assertFalse(os.path.lexists(path))
                out, err, _ = self.check(self.created(), ["watch-token", "create", "--label",
                                                          "w", "--out", path])
                self.assertEqual(os.listdir(self.home.dir), ["token"], err)
                with open(path) as f:
                    self.assertEqual(f.read(), self.SECRET + "\n")

    def test_a_failed_write_leaves_no_part_of_the_token(self):
        """The node made the token, then the file could not be written: the token is revoked at
        once, or, where the node will not revoke it, the words name it."""
        path = os.path.join(self.home.dir, "token")
        unrevoked = self.created()
        unrevoked["revoke_watch_token"] = [{"type": "error", "message": "the node is busy"}]
        for fixture, words in ((self.created(), self.REVOKED),
                               (unrevoked, " (the token exists on the node: revoke it with "
                                "`korvel watch-token revoke t1`)\n\nCaused by:\n")):
            with self.subTest(words=words):
                node = Node(fixture)
                try:
                    # Files may not grow at all, and the signal that would end the program is
                    # ignored, so the write itself fails.
                    script = "trap '' XFSZ; ulimit -f 0; exec \"$@\""
                    proc = subprocess.run(["sh", "-c", script, "sh", KORVEL, *node.at(),
                                           "watch-token", "create", "--label", "w", "--out",
                                           path], capture_output=True, env=self.home.env(),
                                          timeout=30)
                    sent = node.requests()
                finally:
                    node.close()
                process_end.no_signal(proc, "korvel watch-token create")
                err = proc.stderr.decode()
                self.assertEqual(proc.returncode, 1, err)
                self.assertEqual(proc.stdout, b"")
                self.assertIn(f"Error: failed to write {path}{words}", err)
                if fixture is unrevoked:
                    self.assertIn("revoking it: ", err)
                    self.assertIn("the node is busy", err)
                self.assertEqual([(m["type"], m.get("token_id")) for m in sent],
                                 [("create_watch_token", None), ("revoke_watch_token", "t1")])
                self.assertNotIn(self.SECRET, err)
                self.assertFalse(os.path.lexists(path))

    def test_a_token_file_the_mount_fails_is_told_before_or_revoked(self):
        """--out into a full tmpfs (a mount namespace of its own), and onto the tests' FUSE file
        system whose syncs or renames fail: a full disk or a sync that fails is told while the
        claim is made, before the node is asked; a rename that fails once the node made the
        token has it revoked. No file is left, and the words say which."""
        cases = []
        if shutil.which("unshare") and os.geteuid() == 0:
            cases.append("a full tmpfs")
        missing = fault_mount.fault_fuse_missing()
        if not missing:
            cases += [fault_mount.EIO_FSYNC, fault_mount.EIO_RENAME]
        if not cases:
            self.skipTest(missing or "no mount namespace here")
        for case in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "token")
                node = Node(self.created())
                try:
                    command = [KORVEL, *node.at(), "watch-token", "create", "--label", "w",
                               "--out", path]
                    if case == "a full tmpfs":
                        # The listing is taken inside the namespace, where the mount is.
                        script = ('mount -t tmpfs -o size=16k,mode=0755 tmpfs "$0" || exit 99; '
                                  'dd if=/dev/zero of="$0/fill" bs=4k count=100 2>/dev/null; '
                                  '"$@"; status=$?; rm "$0/fill"; ls -A "$0"; exit $status')
                        proc = subprocess.run(["unshare", "-m", "sh", "-c", script, folder,
                                               *command], capture_output=True,
                                              env=self.home.env(), timeout=30)
                        self.assertNotEqual(proc.returncode, 99, proc.stderr)
                        left = proc.stdout.decode().split()
                    else:
                        proc = subprocess.run([*fault_mount.launcher(folder, case), *command],
                                              capture_output=True, env=self.home.env(),
                                              timeout=30)
                        left = os.listdir(folder)
                    sent = node.requests()
                finally:
                    node.close()
                process_end.no_signal(proc, "korvel watch-token create")
                err = proc.stderr.decode()
                self.assertEqual(proc.returncode, 1, err)
                if case == fault_mount.EIO_RENAME:
                    self.assertIn(f"Error: failed to write {path}{self.REVOKED}", err)
                    self.assertEqual([(m["type"], m.get("token_id")) for m in sent],
                                     [("create_watch_token", None), ("revoke_watch_token", "t1")])
                else:
                    self.assertIn(f"Error: failed to create {path}; no token was made", err)
                    self.assertNotIn("revoke", err)
                    self.assertEqual(sent, [])
                self.assertEqual(left, [])
                self.assertNotIn(self.SECRET, err)

    def test_the_token_file_on_mounts_that_refuse_renameat2s_flags_and_links(self):
        """--out into a folder on the tests' FUSE file system (support/fault_fuse.cpp): written
        whole where no flag of renameat2 nor any hard link is taken, refused in words where no
        owner-only mode is kept or where every entry shows another account (as exFAT mounted
        with uid=65534), and nothing left there but the token."""
        missing = fault_mount.fault_fuse_missing()
        if missing:
            self.skipTest(missing)
        for modes, words in (((fault_mount.NO_RENAME_FLAGS,), None),
                             ((fault_mount.NO_RENAME_FLAGS, fault_mount.NO_LINKS), None),
                             ((fault_mount.ONE_MODE,), "does not keep the owner-only mode 0600"),
                             ((fault_mount.NO_RENAME_FLAGS, fault_mount.NO_LINKS,
                               fault_mount.OWNED_BY_NOBODY, "one-mode=0600"),
                              "the file system there (fuse) shows what is made there as another "
                              "account's (uid 65534")):
            with self.subTest(modes=modes), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "token")
                node = Node(self.created())
                try:
                    proc = subprocess.run(
                        [*fault_mount.launcher(folder, *modes), KORVEL, *node.at(),
                         "watch-token", "create", "--label", "w", "--out", path],
                        capture_output=True, env=self.home.env(), timeout=30)
                    sent = node.requests()
                finally:
                    node.close()
                process_end.no_signal(proc, "korvel watch-token create")
                err = proc.stderr.decode()
                self.assertNotIn(self.SECRET, err)
                if words is None:
                    self.assertEqual(proc.returncode, 0, err)
                    with open(path) as f:
                        self.assertEqual(f.read(), self.SECRET + "\n")
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                else:
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertIn(f"Error: failed to create {path}; no token was made", err)
                    self.assertIn(words, err)
                    self.assertEqual(sent, [])
                self.assertEqual(os.listdir(folder), ["token"] if words is None else [])

    def test_the_token_file_on_an_exfat_volume_whose_entries_show_another_account(self):
        """--out onto a real exFAT volume (Debian's exfat-fuse, a loop device of an image the test
        makes, a mount namespace of its own) mounted so that every entry shows the account 65534:
        refused in words before the node is asked, nothing left on the volume, and so every
        later try is refused alike, never "already exists"."""
        missing = fault_mount.exfat_volume_missing()
        if missing:
            self.skipTest(missing)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "volume", "token")
            node = Node(self.created())
            try:
                for attempt in (1, 2):
                    proc = subprocess.run(
                        fault_mount.on_exfat(work, "uid=65534,gid=65534,umask=077", KORVEL,
                                             *node.at(), "watch-token", "create", "--label", "w",
                                             "--out", path),
                        capture_output=True, env=self.home.env(), timeout=60)
                    if proc.returncode == fault_mount.NO_LOOP_DEVICE:
                        self.skipTest("no loop device could be set up here: " +
                                      proc.stderr.decode(errors="replace"))
                    process_end.no_signal(proc, "korvel watch-token create")
                    err = proc.stderr.decode()
                    with self.subTest(attempt=attempt):
                        self.assertEqual(proc.returncode, 1, err)
                        self.assertIn(f"Error: failed to create {path}; no token was made", err)
                        self.assertIn("the file system there (fuse) shows what is made there "
                                      "as another account's (uid 65534", err)
                        self.assertIn("Mount it for this account (uid 0)", err)
                        self.assertNotIn("already exists", err)
                        self.assertEqual(proc.stdout.decode().split("--\n", 1)[1], "")
                self.assertEqual(node.requests(), [])
            finally:
                node.close()

    def create_under_fault(self, path, **crash):
        """watch-token create --out PATH with the crash point library preloaded (see
        tests/support/crash_point_shim.cpp): the calls on paths in PATH's folder are counted.
        Answers the finished process, which a kill ends by SIGKILL."""
        if not CRASH_SHIM:
            self.skipTest("KORVEL_CRASH_SHIM names no crash point library")
        settings = {"LD_PRELOAD": CRASH_SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                    "KORVEL_CRASH_PROGRAM": "korvel",
                    "KORVEL_CRASH_UNDER": os.path.dirname(path),
                    "KORVEL_CRASH_CALLS": "create,rename,link,unlink,fsync,fchmod,write"}
        settings.update({"KORVEL_CRASH_" + name.upper(): str(value)
                         for name, value in crash.items() if name != "folder_sync_errno"})
        if "folder_sync_errno" in crash:
            settings["KORVEL_FOLDER_SYNC_ERRNO"] = str(crash["folder_sync_errno"])
        node = Node(self.created())
        try:
            return subprocess.run([KORVEL, *node.at(), "watch-token", "create", "--label", "w",
                                   "--out", path], capture_output=True,
                                  env=self.home.env(**settings), timeout=30)
        finally:
            node.close()

    def test_the_file_is_claimed_then_whole_at_every_step_and_created_only_once_durable(self):
        folder = os.path.join(self.home.dir, "out")
        path = os.path.join(folder, "token")
        os.mkdir(folder)
        log = os.path.join(self.home.dir, "calls.log")
        proc = self.create_under_fault(path, log=log)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(log) as f:
            steps = [line.split()[1:3] for line in f]
        calls = [call for call, _ in steps]
        # The folder's sync is the last step before the answer.
        self.assertEqual(calls[-1], "fsync", calls)
        # The first steps make the claim beside the name, synced with its folder, before the
        # node is asked; the token is then written into it, and the name is first touched when
        # the claim holding the whole token is moved onto it.
        claim = steps[0][1]
        self.assertEqual(calls[0], "create", steps)
        self.assertTrue(os.path.basename(claim).startswith(".token."), steps)
        self.assertTrue(claim.endswith(".claim"), steps)
        claim_steps = calls.index("write")
        self.assertIn(["fsync", claim], steps[:claim_steps])
        self.assertIn(["fsync", folder], steps[:claim_steps])
        placed = next(n for n, (call, at) in enumerate(steps) if call == "rename")
        self.assertEqual([at for _, at in steps[:placed]].count(path), 0, steps)
        for at, call in enumerate(calls, start=1):
            for action in ("kill", errno.EIO, errno.ENOSPC):
                with self.subTest(at=at, call=call, action=action):
                    shutil.rmtree(folder)
                    os.mkdir(folder)
                    proc = self.create_under_fault(path, at=at, do=action)
                    err = proc.stderr.decode()
                    before_the_node = at <= claim_steps
                    if action == "kill":
                        self.assertEqual(proc.returncode, -signal.SIGKILL, err)
                    else:
                        process_end.no_signal(proc, "korvel watch-token create")
                        self.assertEqual(proc.returncode, 1, err)
                        if before_the_node:
                            self.assertIn(f"failed to create {path}; no token was made", err)
                            self.assertNotIn("revoke", err)
                        elif os.path.lexists(path):
                            # Moved onto the name, its folder not synced: the token is there.
                            self.assertIn(f"Error: {path} holds the token, but its folder "
                                          "could not be synced", err)
                            self.assertNotIn("was revoked", err)
                            self.assertIn("the token exists on the node: revoke it with `korvel "
                                          "watch-token revoke`", err)
                        else:
                            self.assertIn(f"Error: failed to write {path}{self.REVOKED}", err)
                    self.assertNotIn(b"created and written", proc.stderr)
                    # The name holds nothing or the whole token, never an empty file or a part.
                    if os.path.lexists(path):
                        with open(path) as f:
                            self.assertEqual(f.read(), self.SECRET + "\n")
                    if action != "kill":
                        # A failure removes the claim: only a token in place is left.
                        self.assertEqual([n for n in os.listdir(folder) if n != "token"], [])
                        continue
                    # A rerun takes the name where the token is not there yet, and removes the
                    # claim the killed run left; nothing else is left.
                    if not os.path.lexists(path):
                        rerun = self.create_under_fault(path)
                        self.assertEqual(rerun.returncode, 0, rerun.stderr)
                    self.assertEqual(os.listdir(folder), ["token"])
        # A folder whose every sync fails: told while the claim is made, before the node is asked.
        shutil.rmtree(folder)
        os.mkdir(folder)
        proc = self.create_under_fault(path, folder_sync_errno=errno.EIO)
        err = proc.stderr.decode()
        process_end.no_signal(proc, "korvel watch-token create")
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn(f"Error: failed to create {path}; no token was made", err)
        self.assertFalse(os.path.lexists(path))

    def test_refusals_send_nothing(self):
        existing = os.path.join(self.home.dir, "existing")
        with open(existing, "w") as f:
            f.write("keep")
        link = os.path.join(self.home.dir, "link")
        os.symlink(os.path.join(self.home.dir, "nowhere"), link)
        missing = os.path.join(self.home.dir, "missing", "token")
        under_a_file = os.path.join(existing, "token")
        self.cases([
            dict(name="an existing file", fixture=self.created(),
                 args=["watch-token", "create", "--label", "w", "--out", existing], status=1,
                 sent=[], err=BANNER + f"Error: {existing} already exists\n"),
            dict(name="a dangling symbolic link", fixture=self.created(),
                 args=["watch-token", "create", "--label", "w", "--out", link], status=1,
                 sent=[], err=BANNER + f"Error: {link} already exists\n"),
            dict(name="a folder that is not there", fixture=self.created(),
                 args=["watch-token", "create", "--label", "w", "--out", missing], status=1,
                 sent=[], err_has=[f"Error: failed to create {missing}; no token was made\n"]),
            dict(name="a folder that is a file", fixture=self.created(),
                 args=["watch-token", "create", "--label", "w", "--out", under_a_file],
                 status=1, sent=[],
                 err_has=[f"Error: failed to create {under_a_file}; no token was made\n"]),
            dict(name="commas only", fixture=self.created(),
                 args=["watch-token", "create", "--label", "w", "--scopes", ", ,"], status=1,
                 sent=[], err=BANNER + "Error: name at least one scope: read, act, message or "
                                       "terminal\n"),
            dict(name="an unknown scope", fixture=self.created(),
                 args=["watch-token", "create", "--label", "w", "--scopes", "read,bogus,other"],
                 status=1, sent=[],
                 err=BANNER + 'Error: unknown scope "bogus": use read, act, message or terminal\n'),
        ])
        self.assertFalse(os.path.lexists(os.path.join(self.home.dir, "nowhere")))
        for lifetime in ["Never", "12H", "0d", "-1d", "d", "+", "1.5h"]:
            with self.subTest(lifetime=lifetime):
                self.check(self.created(), ["watch-token", "create", "--label", "w",
                                            "--expires=" + lifetime], status=1, sent=[],
                           err=BANNER + f'Error: invalid lifetime "{lifetime}": use a number with '
                                        "d, h or m, or never\n")
        with open(existing) as f:
            self.assertEqual(f.read(), "keep")

    def test_list_and_revoke(self):
        tokens = [self.token(scopes=["read", "act", "message", "terminal"],
                             expires_at="2020-01-01T00:00:00Z", last_used_at=STAMP),
                  self.token(id="t2", label=HOSTILE, scopes=[], revoked_at=STAMP),
                  self.token(id="t3", expires_at="2999-01-01T00:00:00Z")]
        listing = (f"t1  expired  {'watch':<20} read,act,message,terminal expires 2020-01-01 "
                   f"00:00  last used 2026-01-02 03:04\n"
                   f"t2  revoked  {HOSTILE_SHOWN:<20} {'':<18} expires -  last used -\n"
                   f"t3  active   {'watch':<20} {'read':<18} expires 2999-01-01 00:00  last used -\n")
        self.cases([
            dict(name="list", fixture={"list_watch_tokens": [{"type": "watch_token_list",
                                                              "tokens": tokens}]},
                 args=["watch-token", "list"], out=listing, err=BANNER,
                 sent=[{"type": "list_watch_tokens"}]),
            dict(name="revoke trims the id",
                 fixture={"revoke_watch_token": [{"type": "watch_token_list", "tokens": []}]},
                 args=["watch-token", "revoke", "  t1 "], out="No watch tokens.\n",
                 err=BANNER + "Revoked.\n",
                 sent=[{"type": "revoke_watch_token", "token_id": "t1"}]),
        ])


class NegativeAmounts(CommandCase):
    """A word of "-" and a digit after an option of a number or an amount of time is its value,
    refused in the value's own words; after any other option it stays what it was."""

    def test_negative_amounts_as_their_own_words(self):
        created = {"create_watch_token": [{"type": "watch_token_created",
                                           "token": {"id": "t1", "label": "w", "scopes": ["read"],
                                                     "created_at": STAMP},
                                           "secret": "wt_secret"}]}
        self.cases([
            dict(name="a lifetime", fixture=created,
                 args=["watch-token", "create", "--label", "w", "--expires", "-1d"], status=1,
                 sent=[], out="",
                 err=BANNER + 'Error: invalid lifetime "-1d": use a number with d, h or m, or '
                              "never\n"),
            dict(name="a number", fixture={}, args=["team", "wait", TEAM, "--timeout", "-5"],
                 status=2, sent=[], out="",
                 err="error: invalid value '-5' for '--timeout <TIMEOUT>': invalid digit found in "
                     "string\n\nFor more information, try '--help'.\n"),
            dict(name="a duration", fixture={}, args=["task", "pause", N1, "--for", "-2h"],
                 status=1, sent=[], out="",
                 err=BANNER + "Error: invalid duration '-2h': use a number with s, m, h, d or w, "
                              "e.g. 2h\n"),
            dict(name="a text keeps its parse", fixture=created,
                 args=["watch-token", "create", "--label", "-1d"], status=2, sent=[], out="",
                 err_has=["error: unexpected argument '-1' found\n"]),
        ])


class Hooks(CommandCase):
    """The internal commands, which find the session's node themselves."""

    def hook(self, node, args, payload=b"", **env):
        socket = f"127.0.0.1:{node.port}" if node else "127.0.0.1:1"
        env.setdefault("KORVEL_DAEMON_SOCKET", socket)
        return run(["internal", *args], self.home.env(**env), payload)

    def test_notify_state(self):
        payload = json.dumps({"message": "  ", "session_id": " conv-1 ", "tool_input": {
            "questions": [{"question": " Which one? "}, {"question": ""}, {"question": "Why?"}]}})
        cases = [
            (["notify-state"], payload.encode(),
             {"type": "set_session_attention", "session_id": WORKER, "waiting": True,
              "reason": None, "prompt": "Which one?\nWhy?", "conversation_id": "conv-1"}),
            (["notify-state", "--idle", "--prompt", "p", "--reason", "r"], b"not json",
             {"type": "set_session_attention", "session_id": WORKER, "waiting": False,
              "reason": None, "prompt": None, "conversation_id": None}),
            (["notify-state", "--waiting", "--reason", "question", "--prompt", ""], b"\xff{}",
             {"type": "set_session_attention", "session_id": WORKER, "waiting": True,
              "reason": "question", "prompt": "", "conversation_id": None}),
            (["notify-state", "--failed"],
             b'{"error":" overloaded ","last_assistant_message":"  "}',
             {"type": "agent_turn_failed", "session_id": WORKER, "error": "overloaded",
              "message": None}),
            (["notify-state", "--subagent"],
             b'{"hook_event_name":"PreToolUse","tool_name":"Agent","tool_use_id":"t1",'
             b'"tool_input":{"name":"n","subagent_type":" ","run_in_background":"true"}}',
             {"type": "report_session_subagent", "session_id": WORKER,
              "event": {"kind": "spawned", "tool_use_id": "t1", "name": "n",
                        "background": False}}),
        ]
        for args, stdin, request in cases:
            with self.subTest(args=args):
                node = Node({})
                try:
                    code, out, err = self.hook(node, args, stdin, KORVEL_SESSION_ID=WORKER)
                    self.assertEqual((code, out, err), (0, "", ""))
                    for _ in range(100):
                        if node.requests():
                            break
                        time.sleep(0.05)
                    self.assertEqual(node.requests(), [request])
                finally:
                    node.close()

    def test_nothing_to_report_needs_no_node(self):
        for args, stdin, env in [
            (["notify-state"], b"{}", {}),
            (["notify-state"], b"{}", {"KORVEL_SESSION_ID": "not-a-uuid"}),
            (["notify-state", "--subagent"], b'{"hook_event_name":"Other"}',
             {"KORVEL_SESSION_ID": WORKER}),
            (["notify-state", "--failed"], b'{"error":"  "}', {"KORVEL_SESSION_ID": WORKER}),
            (["name-session", "--name", "x"], b"", {}),
            (["stop"], b"", {"KORVEL_SESSION_ID": WORKER}),
            (["stop"], b"", {"KORVEL_TEAM_ID": TEAM, "KORVEL_TEAM_ROLE": "leader"}),
        ]:
            with self.subTest(args=args, env=env):
                code, out, err = run(["internal", *args], self.home.env(token=False, **env), stdin)
                self.assertEqual((code, out, err), (0, "", ""))

    def test_payloads_past_the_limit_or_on_a_terminal_are_no_payload(self):
        node = Node({})
        try:
            big = b"{" + b" " * (16 << 20) + b'"session_id":"c"}'
            code, out, err = self.hook(node, ["notify-state"], big, KORVEL_SESSION_ID=WORKER)
            self.assertEqual((code, out, err), (0, "", ""))
            code, out, err, _ = run_on_terminal(
                ["internal", "notify-state", "--subagent"],
                self.home.env(KORVEL_SESSION_ID=WORKER,
                              KORVEL_DAEMON_SOCKET=f"127.0.0.1:{node.port}"), [])
            self.assertEqual((code, out, err), (0, "", ""))
            for _ in range(100):
                if node.requests():
                    break
                time.sleep(0.05)
            self.assertEqual(node.requests(), [
                {"type": "set_session_attention", "session_id": WORKER, "waiting": True,
                 "reason": None, "prompt": None, "conversation_id": None}])
        finally:
            node.close()

    def test_an_input_that_never_ends_is_given_up_at_its_deadline(self):
        """A hook runner that keeps the hook's input open: the hooks that can go without the
        payload report without it, those that cannot fail in words; /dev/null ends at once."""
        note = ("note: the hook's payload on standard input did not end within 5 s; the hook "
                "goes on without it\n")
        refused = "Error: the hook's payload on standard input did not end within 5 s\n"
        attention = {"type": "set_session_attention", "session_id": WORKER, "waiting": True,
                     "reason": None, "prompt": None, "conversation_id": None}
        whole = json.dumps({"message": "Allow?", "session_id": "c"}).encode()
        team = {"KORVEL_TEAM_ID": TEAM}
        cases = [
            # (arguments, written before the input is left open, environment, status, err, sent)
            (["notify-state", "--idle"], b"", {}, 0, note, [dict(attention, waiting=False)]),
            (["notify-state", "--waiting"], whole, {}, 0, note, [attention]),
            (["notify-state", "--subagent"], b'{"hook_event_name":"SessionEnd"}', {}, 1, refused,
             []),
            (["notify-state", "--failed"], b"", {}, 1, refused, []),
            (["stop"], b"", team, 0, note,
             [{"type": "report_worker_result", "team_id": TEAM, "worker_session_id": WORKER,
               "success": None, "result": None, "reported_via": "stop_hook_fallback"}]),
        ]
        for args, written, env, status, err, sent in cases:
            with self.subTest(args=args, written=written):
                node = Node({"report_worker_result": [error("team is gone")]})
                try:
                    since = time.monotonic()
                    code, out, e = self.hook_with_open_input(node, args, written,
                                                             KORVEL_SESSION_ID=WORKER, **env)
                    took = time.monotonic() - since
                    self.assertEqual((code, out, e), (status, "", err))
                    self.assertGreater(took, PAYLOAD_WAIT - 0.5)
                    self.assertLess(took, PAYLOAD_WAIT + 5)
                    for _ in range(100):
                        if len(node.requests()) >= len(sent):
                            break
                        time.sleep(0.05)
                    self.assertEqual(node.requests(), sent)
                finally:
                    node.close()
        for args in (["notify-state", "--subagent"], ["notify-state", "--failed"]):
            with self.subTest(args=args, input="/dev/null"):
                since = time.monotonic()
                code, out, e = run(["internal", *args], self.home.env(KORVEL_SESSION_ID=WORKER),
                                   stdin_path=os.devnull)
                self.assertEqual((code, out, e), (0, "", ""))
                self.assertLess(time.monotonic() - since, PAYLOAD_WAIT)

    def hook_with_open_input(self, node, args, written, **env):
        """The hook with `written` on an input whose writer stays open until the hook ended."""
        env.setdefault("KORVEL_DAEMON_SOCKET", f"127.0.0.1:{node.port}")
        read_end, write_end = os.pipe()
        try:
            os.write(write_end, written)
            proc = subprocess.run([KORVEL, "internal", *args], stdin=read_end,
                                  capture_output=True, env=self.home.env(**env),
                                  timeout=PAYLOAD_WAIT + 20)
        finally:
            os.close(read_end)
            os.close(write_end)
        process_end.no_signal(proc, "korvel internal " + args[0])
        return (proc.returncode, proc.stdout.decode("utf-8", "replace"),
                proc.stderr.decode("utf-8", "replace"))

    def test_a_stopped_node_never_fails_the_hook_but_a_missing_token_does(self):
        code, out, err = self.hook(None, ["notify-state", "--session-id", WORKER])
        self.assertEqual((code, out, err), (0, "", ""))
        code, out, err = run(["internal", "notify-state", "--session-id", WORKER],
                             self.home.env(token=False), b"")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "error: a daemon token is required for internal notify-state: set "
                              "KORVEL_TOKEN (or OLMET_TOKEN), or pass --token (no token found in "
                              "the local korveld config)\n")

    def test_name_session_waits_for_its_own_session(self):
        fixture = {"rename_session": [{"type": "session_updated", "session": session(LEADER)},
                                      {"type": "session_updated",
                                       "session": session(WORKER, "fix")}]}
        node = Node(fixture)
        try:
            code, out, err = self.hook(node, ["name-session", "--name", "  fix "],
                                       KORVEL_SESSION_ID=WORKER)
            self.assertEqual((code, out, err), (0, "", ""))
            self.assertEqual(node.requests(), [{"type": "rename_session", "session_id": WORKER,
                                                "name": "fix"}])
        finally:
            node.close()
        node = Node({"rename_session": [error("no such session")]})
        try:
            code, out, err = self.hook(node, ["name-session", "--name", "x"],
                                       KORVEL_SESSION_ID=WORKER)
            self.assertEqual((code, out, err), (1, "", "Error: error: no such session\n"))
        finally:
            node.close()
        code, out, err = run(["internal", "name-session", "--name", " ", "--session-id", WORKER],
                             self.home.env(), b"")
        self.assertEqual((code, err), (1, "Error: session name cannot be empty\n"))

    def test_stop_reports_the_last_answer_of_the_transcript(self):
        transcript = os.path.join(self.home.dir, "t.jsonl")
        big = "x" * 20000
        with open(transcript, "w") as f:
            f.write(json.dumps({"type": "assistant", "message": {"content": [
                {"type": "text", "text": big}]}}) + "\r\n")
            f.write("{broken\n")
            f.write(json.dumps({"type": "user", "text": "later"}) + "\n")
            f.write(json.dumps({"type": "assistant", "message": {"content": [{"x": 1}]}}) + "\n")
        fixture = {"report_worker_result": [error("team is gone")]}
        for payload, args, result in [
            (json.dumps({"transcript_path": " " + transcript + " "}).encode(), [], big),
            (b"", ["--transcript", transcript + ".missing", "--failure"], None),
        ]:
            with self.subTest(args=args):
                node = Node(fixture)
                try:
                    code, out, err = self.hook(node, ["stop", *args], payload,
                                               KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=WORKER,
                                               KORVEL_TEAM_ROLE="Leader")
                    self.assertEqual((code, out, err), (0, "", ""))
                    self.assertEqual(node.requests(), [{
                        "type": "report_worker_result", "team_id": TEAM,
                        "worker_session_id": WORKER, "success": False if args else None,
                        "result": result, "reported_via": "stop_hook_fallback"}])
                finally:
                    node.close()
        code, _, err = run(["internal", "stop", "--team-id", TEAM], self.home.env(), b"")
        self.assertEqual((code, err), (1, "Error: missing --session-id and "
                                          "KORVEL_SESSION_ID/OLMET_SESSION_ID env\n"))

    def test_stop_says_why_a_transcript_was_not_read_and_sends_none_of_it(self):
        """Another account (uid 65534) holds the transcript, or the folder a link of the user's
        leads into: nothing of it is sent, and the hook says why on stderr."""
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        line = json.dumps({"type": "assistant", "message": {"content": [
            {"type": "text", "text": "PLANTED-TEXT"}]}}) + "\n"
        theirs = os.path.join(self.home.dir, "theirs")
        os.mkdir(theirs)
        os.chown(theirs, 65534, 65534)
        os.chmod(theirs, 0o777)
        mine = os.path.join(self.home.dir, "mine")
        os.mkdir(mine, 0o700)

        def file_at(path, owner):
            with open(path, "w") as f:
                f.write(line)
            os.chown(path, owner, owner)
            return path

        other_file = file_at(os.path.join(theirs, "other.jsonl"), 65534)
        own_file_there = file_at(os.path.join(theirs, "own.jsonl"), os.getuid())
        link_to_other = os.path.join(mine, "l1.jsonl")
        os.symlink(other_file, link_to_other)
        link_to_own_there = os.path.join(mine, "l2.jsonl")
        os.symlink(own_file_there, link_to_own_there)
        fifo = os.path.join(mine, "fifo")
        os.mkfifo(fifo)
        for path, why in [
            (other_file, "belongs to another user (uid 65534)"),
            (link_to_other, "lies in a folder another account may change, so the link is not "
                            "followed"),
            (link_to_own_there, "lies in a folder another account may change, so the link is "
                                "not followed"),
            (fifo, "is not a regular file: it is a FIFO"),
        ]:
            with self.subTest(path=path):
                node = Node({})
                try:
                    code, out, err = self.hook(node, ["stop", "--transcript", path], b"",
                                               KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=WORKER)
                    self.assertEqual((code, out), (0, ""), err)
                    self.assertIn("note: the transcript %s was not read: " % path, err)
                    self.assertIn(why, err)
                    self.assertEqual([r["result"] for r in node.requests()], [None])
                finally:
                    node.close()

    def test_plugin_exec_runs_the_command_with_its_environment(self):
        code, out, err = run(["internal", "plugin-exec", "--env", "A=1", "--env", "B=x=y", "--",
                              "sh", "-c", 'printf "%s %s" "$A" "$B"; exit 3'],
                             self.home.env(token=False), b"")
        self.assertEqual((code, out, err), (3, "1 x=y", ""))
        # Its standard streams are the wrapper's, and a signal that ends it ends the wrapper.
        proc = subprocess.run([KORVEL, "internal", "plugin-exec", "--", "sh", "-c",
                               "cat; kill -TERM $$"], input=b"given", capture_output=True,
                              env=self.home.env(token=False), timeout=60)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (-signal.SIGTERM, b"given", b""))
        code, _, err = run(["internal", "plugin-exec", "--", "/nonexistent/prog"],
                           self.home.env(token=False), b"")
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("Error: failed to start /nonexistent/prog\n"), err)


class Processes(CommandCase):
    def claude(self):
        """A running program named claude, as the process list finds one."""
        folder = os.path.join(self.home.dir, "agents", "bin")
        os.makedirs(folder)
        program = os.path.join(folder, "claude")
        shutil.copy(shutil.which("sleep"), program)
        return program, subprocess.Popen([program, "30"])

    def test_ps_and_adopt_find_a_claude_program(self):
        program, proc = self.claude()
        folder = os.path.dirname(program)
        try:
            code, out, err = run(["ps"], self.home.env(token=False))
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(out.startswith(f"{'PID':<8} {'WORKING DIR':<30} COMMAND\n" + "-" * 80),
                            out)
            shown = folder if len(folder) <= 28 else "..." + folder[-25:]
            self.assertIn(f"{proc.pid:<8} {shown:<30} {program} 30\n", out)

            fixture = {"adopt_session": [{"type": "session_created",
                                          "session": dict(session(WORKER), mode="adopted")}]}
            rows = [line for line in out.splitlines()[2:]]
            number = next(i for i, line in enumerate(rows, 1) if line.startswith(str(proc.pid)))
            adopted, _, requests = self.check(fixture, ["adopt"], stdin=f"{number}\n".encode())
            self.assertIn("Running Claude processes:\n", adopted)
            self.assertIn(f"Enter number to adopt (1-{len(rows)}): Session adopted: {WORKER}\n",
                          adopted)
            self.assertEqual(requests[0]["pid"], proc.pid)
        finally:
            process_end.kill_on_purpose(proc, "the stand-in claude program")
        code, out, _ = run(["ps"], self.home.env(token=False))
        self.assertNotIn(str(proc.pid) + " ", out)

    def test_an_answer_that_cannot_be_read_ends_the_command_with_its_reason(self):
        """Standard input a directory: every read fails (EISDIR), which is not the end of input."""
        cause = "\n\nCaused by:\n    Is a directory\n"
        rotated = {"rotate_cluster_token": [{"type": "cluster_token_rotated", "updated": [],
                                             "pending": [], "revoked": []}]}
        adopted = {"adopt_session": [{"type": "session_created",
                                      "session": dict(session(WORKER), mode="adopted")}]}
        password = {"set_pairing_secret": [{"type": "pairing_secret_set", "status": {
            "state": "active", "kind": "custom", "single_use": False}}]}
        _, proc = self.claude()
        try:
            self.cases([
                dict(name="the confirmation", fixture=rotated, args=["node", "rotate-token"],
                     stdin_path=self.home.dir, status=1, sent=[],
                     err_has=["Rotate the cluster token? [y/N] Error: reading the confirmation" +
                              cause]),
                dict(name="a pairing password", fixture=password, args=["pairing", "set"],
                     stdin_path=self.home.dir, status=1, sent=[], out="",
                     err=BANNER + "Error: reading the pairing password from stdin" + cause),
                dict(name="the adopt picker", fixture=adopted, args=["adopt"],
                     stdin_path=self.home.dir, status=1, sent=[],
                     out_has=["Running Claude processes:\n"],
                     err=BANNER + "Error: reading the selection failed" + cause),
            ])
        finally:
            process_end.kill_on_purpose(proc, "the stand-in claude program")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
