"""The cases of connection_namespace_test.py; they run only inside its namespace, where
10.99.0.1 is this machine's own address and any host but loopback means TLS."""

import json
import os
import re
import unittest

from headless_harness import App, Home
from stand_in_node import StandInNode

HOST = "10.99.0.1"
OTHER_KEY = "ab" * 32
CODE = "ABCDE-FGHJK-MNPQR-STVWX"


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class NamespaceCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = App(self.home)
        self.nodes = []

    def tearDown(self):
        self.app.close()
        for node in self.nodes:
            node.stop()
        self.home.cleanup()

    def node(self, *args):
        self.record = os.path.join(self.home.root, "record-%d.jsonl" % len(self.nodes))
        node = StandInNode("--record", self.record, *args, host=HOST)
        self.nodes.append(node)
        return node

    def recorded(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def save_profile(self, node, identity, token="T"):
        profile = {"name": "work", "nodes": [{"node_id": "n1", "address": node.address,
                                              "identity": identity}],
                   "token": token, "is_default": False}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))

    def log_with(self, line, timeout=10.0):
        return self.home.log_with(line, timeout)


class Identity(NamespaceCase):
    def test_a_node_without_pin_proves_its_key_over_tls(self):
        node = self.node("--tls")
        ok = self.app.call("connect", {"addresses": [node.address], "token": "T"})["ok"]
        self.assertEqual(ok["route"], "tls")
        self.assertEqual(ok["identity"], node.identity)
        self.assertFalse(ok["identity_changed"])

    def test_the_pinned_key_needs_no_proof(self):
        node = self.node("--tls")
        self.save_profile(node, node.identity)
        ok = self.app.call("connect", {"addresses": [node.address], "token": "T",
                                       "profileName": "work"})["ok"]
        self.assertEqual((ok["identity"], ok["identity_changed"]), (node.identity, False))
        self.assertNotIn("presented a new identity", self.log_with("connect race won"))

    def test_a_changed_key_is_accepted_once_the_node_proves_the_token(self):
        node = self.node("--tls")
        self.save_profile(node, OTHER_KEY)
        ok = self.app.call("connect", {"addresses": [node.address], "token": "T",
                                       "profileName": "work"})["ok"]
        self.assertEqual(ok["identity"], node.identity)
        self.assertTrue(ok["identity_changed"])
        line = ("ws: %s presented a new identity; verifying it before sending the token" %
                node.address)
        self.assertEqual(self.log_with(line).count(line), 1)

    def test_a_changed_key_that_cannot_prove_the_token_gets_nothing(self):
        node = self.node("--tls")
        self.save_profile(node, OTHER_KEY, token="wrong")
        err = self.app.call("connect", {"addresses": [node.address], "token": "wrong",
                                        "profileName": "work"})["err"]
        refusal = ("IDENTITY_CHANGED:%s:%s:%s %s now presents identity " %
                   (OTHER_KEY, node.identity, node.address, node.address))
        self.assertTrue(err.startswith(refusal), err)
        self.assertIn(" instead of abab-abab-abab-abab and could not prove it knows this "
                      "profile's token. Nothing was sent.\nTried:\n" + node.address + ": " +
                      refusal, err)
        self.assertFalse(self.app.call("is_connected")["ok"])
        # The token never reached the node: nothing came after an authentication.
        self.assertEqual(self.recorded(), [])

    def test_a_port_where_no_node_answers_is_diagnosed(self):
        node = self.node("--tls")
        port = node.port
        node.stop()
        self.nodes.remove(node)
        err = self.app.call("connect", {"addresses": ["%s:%d" % (HOST, port)], "token": "T"})["err"]
        self.assertIn("%s:%d: Not a Korvel node or unreachable. (failed to connect to "
                      "wss://%s:%d/ws" % (HOST, port, HOST, port), err)
        # Nothing spoke TLS there: the refusal is the cause, with no word of TLS or releases.
        self.assertIn("wss://%s:%d/ws: Connection refused)" % (HOST, port), err)
        self.assertNotIn("raw-key TLS", err)

    def test_a_node_without_tls_is_told_apart_by_its_version(self):
        older = self.node("--report-version", "1.14.9")
        err = self.app.call("connect", {"addresses": [older.address], "token": "T"})["err"]
        self.assertIn(older.address + ": This node runs Korvel 1.14.9, older than this app. "
                      "Update the node or connect over the Korvel Tunnel.", err)
        same = self.node("--report-version", "1.15.71")
        err = self.app.call("connect", {"addresses": [same.address], "token": "T"})["err"]
        self.assertIn(same.address + ": failed to connect to wss://" + same.address + "/ws", err)


class Pairing(NamespaceCase):
    def pair(self, node, code=CODE, **more):
        args = {"addresses": [node.address], "code": code}
        args.update(more)
        return self.app.call("pair_node", args)

    def test_the_right_code_gives_the_token(self):
        node = self.node("--tls", "--pairing-code", CODE, "--cluster-token", "CT")
        ok = self.pair(node, code=" abcde-fghjk-mnpqr-stvwx ", profileName="laptop")["ok"]
        self.assertEqual(list(ok), ["address", "node_id", "identity", "token", "cluster_token"])
        self.assertEqual(ok["address"], node.address)
        self.assertEqual(ok["identity"], node.identity)
        self.assertEqual(ok["token"], "T")
        # Pairing stores nothing and connects nothing.
        self.assertFalse(self.app.call("is_connected")["ok"])
        self.assertEqual(self.app.call("get_profiles")["ok"], [])

    def test_refusals(self):
        node = self.node("--tls", "--pairing-code", CODE)
        self.assertEqual(self.pair(node, code="ABCDE-FGHJK-MNPQR-STVW0")["err"],
                         "wrong pairing code or password")
        self.assertEqual(self.pair(node, code="   ")["err"],
                         "enter the node's pairing code or password")
        self.assertEqual(self.pair(node, code="short")["err"],
                         "the node expects a generated pairing code")
        self.assertEqual(self.pair(node, expectedIdentity=node.identity.upper())["err"],
                         "invalid node identity: identity must be 64 lowercase hex characters")
        err = self.pair(node, expectedIdentity=OTHER_KEY)["err"]
        self.assertRegex(err, r"^could not reach the node to pair with it\.\nTried:\n" +
                         re.escape(node.address) + r": node identity changed: expected "
                         r"abab-abab-abab-abab, the node presented [0-9a-f-]{19}; the connection "
                         r"was refused before any credential was sent$")
        self.assertEqual(self.app.call("pair_node", {"addresses": [], "code": CODE})["err"],
                         "at least one address is required")

    def test_a_challenge_below_the_iteration_floor_is_refused(self):
        node = self.node("--tls", "--pairing-code", CODE, "--pairing-iterations", "1000")
        self.assertEqual(self.pair(node)["err"],
                         "pairing challenge asks for 1000 PBKDF2 iterations, below the required "
                         "600000")

    def test_a_node_that_pairs_but_answers_wrongly_gives_nothing(self):
        for fault, err in [
                ("wrong-server-proof",
                 "the node could not prove it knows the pairing secret; its reply was discarded"),
                ("empty-token", "the node paired but returned no node id or token")]:
            with self.subTest(fault):
                node = self.node("--tls", "--pairing-code", CODE, "--pairing-fault", fault)
                reply = self.pair(node)
                self.assertEqual(reply.get("err"), err, reply)
                self.assertFalse(self.app.call("is_connected")["ok"])
                self.assertEqual(self.app.call("get_profiles")["ok"], [])

    def test_a_node_without_pairing(self):
        node = self.node("--tls")
        self.assertEqual(self.pair(node)["err"], "pairing is not enabled on this node")


class TunnelRelayName(NamespaceCase):
    def test_a_relay_name_that_does_not_resolve_is_named(self):
        # Nothing answers names in here: the lookup fails without a packet leaving.
        node = self.node("--tunnel")
        relay = "relay.korvel-test.invalid"
        err = self.app.call("connect", {"addresses": [], "irohNodes": [
            {"id": node.tunnel, "relay_url": "https://%s:8443" % relay}], "token": "T"})["err"]
        self.assertIn("iroh:%s: tunnel connect " % node.tunnel, err)
        self.assertIn("cannot resolve the relay " + relay, err)
        self.assertEqual(self.recorded(), [])


if __name__ == "__main__":
    unittest.main()
