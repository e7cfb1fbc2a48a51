"""korvel_app --headless and the node's port: a port another account holds (uid 65534, while the
node is down) gets no byte of a connect, and a node whose identity the profile pins gets no token
over a plain connection that cannot show that key; this account's own node answers as before."""

import os
import sys
import unittest

from headless_harness import App, AppCase
from stand_in_node import StandInNode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from other_account_port import CannotPlayAnotherAccount, OtherAccountPort  # noqa: E402

PINNED = "ab" * 32


def authenticated(record):
    """The stand-in node's line for each connection that authenticated."""
    if not os.path.exists(record):
        return ""
    with open(record) as f:
        return f.read()


class NodePort(AppCase):
    def test_a_port_another_account_holds_gets_nothing(self):
        self.app = App(self.home)
        try:
            squatter = OtherAccountPort()
        except CannotPlayAnotherAccount as why:
            self.skipTest(str(why))
        try:
            reply = self.app.call("connect", {"addresses": [squatter.address],
                                              "token": "Secret-Profile-Tok"})
        finally:
            received = squatter.finish()
        self.assertEqual(received, b"")
        self.assertIn("err", reply, reply)
        self.assertIn("%s: refused a plain connection to ws://%s/ws: port %d on this machine is "
                      "held by uid 65534 (nobody), another account than this one, so the token "
                      "was not sent" % (squatter.address, squatter.address, squatter.port),
                      reply["err"])
        self.assertFalse(self.app.call("is_connected")["ok"])

    def test_a_pinned_node_gets_no_token_over_a_plain_connection(self):
        connections = os.path.join(self.home.root, "connections.jsonl")
        node = StandInNode("--record-connections", connections)
        try:
            self.app = App(self.home)
            profile = {"name": "work", "nodes": [{"node_id": "n1", "address": node.address,
                                                  "identity": PINNED}],
                       "token": "T", "is_default": False}
            self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))
            reply = self.app.call("connect", {"addresses": [node.address], "token": "T",
                                              "profileName": "work"})
            self.assertIn("err", reply, reply)
            self.assertIn("%s: %s presents no identity on a plain connection, so the identity "
                          "abab-abab-abab-abab pinned for this node cannot be checked there. "
                          "Nothing was sent." % (node.address, node.address), reply["err"])
            self.assertEqual(authenticated(connections), "")
            # Without the pin, this account's own node answers the same connect.
            ok = self.app.call("connect", {"addresses": [node.address], "token": "T"})["ok"]
            self.assertEqual(ok["route"], "plain")
            self.assertEqual(authenticated(connections), '{"authenticated":1}\n')
        finally:
            node.stop()


if __name__ == "__main__":
    unittest.main()
