"""korvel_app --headless reaching korvel-testnode through its QUIC tunnel endpoint: the connect
answer names the route "tunnel" and terminal output, requests and chunked messages flow through
it, directly (the node is its own relay) and through the stand-in relay; frames the node gets
wrong end the stream with the tunnel's own texts."""

import base64
import json
import os
import time
import unittest

from connection_test import ConnectedCase, output
from headless_harness import App, Home
from stand_in_node import StandInNode
from stand_in_relay import StandInRelay


def tunnel_frame(tag, length, payload=b""):
    return {"tunnel_frame": {"tag": tag, "length": length,
                             "payload_base64": base64.b64encode(payload).decode()}}


class TunnelCase(ConnectedCase):
    node_args = ("--tunnel",)
    extra_env = {"KORVEL_LOG": "debug"}

    def relay_url(self):
        return "https://" + self.node.address

    def connect_tunnel(self, token="T", relay_url=None):
        node = {"id": self.node.tunnel, "relay_url": relay_url or self.relay_url()}
        return self.app.call("connect", {"addresses": [], "irohNodes": [node], "token": token})

    def wait_recorded(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.recorded()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.recorded()

    def check_session_traffic(self):
        """The first requests reach the node, terminal output and a chunked message come back."""
        self.assertEqual(self.wait_recorded(2)[:2], [{"type": "cluster_status"},
                                                    {"type": "get_cluster_config"}])
        self.node.push(*[output(seq, "line %d\n" % seq) for seq in range(1, 21)])
        frames = self.frames_until(20)
        self.assertEqual([f["seq"] for f in frames], list(range(1, 21)))
        self.assertEqual("".join(f["data"] for f in frames),
                         "".join("line %d\n" % s for s in range(1, 21)))
        self.node.push(json.dumps({"chunked": {"type": "pairing_secret_set",
                                               "status": {"state": "none"}},
                                   "piece_size": 7}))
        self.assertEqual(self.events("korvel:pairing-secret-set", 1)[0]["payload"]["status"]
                         ["state"], "none")


class Direct(TunnelCase):
    def test_connect_names_the_tunnel_route_and_sessions_flow(self):
        answer = self.connect_tunnel()
        self.assertIn("ok", answer, answer)
        ok = answer["ok"]
        self.assertEqual(ok["route"], "tunnel")
        self.assertEqual(ok["address"], "iroh:" + self.node.tunnel)
        self.assertEqual(ok["identity"], self.node.tunnel)
        self.assertFalse(ok["identity_changed"])
        self.events("korvel:connected", 1)
        self.check_session_traffic()
        self.assertEqual(self.app.call("disconnect")["ok"], None)
        self.assertEqual(self.app.call("is_connected")["ok"], False)

    def test_an_endpoint_named_twice_is_tried_once_with_its_first_relay(self):
        answer = self.app.call("connect", {"addresses": [], "irohNodes": [
            {"id": self.node.tunnel, "relay_url": self.relay_url()},
            {"id": self.node.tunnel, "relay_url": "https://127.0.0.1:1"}], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["route"], "tunnel")
        # The second spelling is dropped without a word, whatever its relay.
        answer = self.app.call("connect", {"addresses": [], "irohNodes": [
            {"id": self.node.tunnel, "relay_url": "https://127.0.0.1:1"},
            {"id": self.node.tunnel, "relay_url": self.relay_url()}], "token": "T"})
        self.assertIn("err", answer)
        self.assertEqual(answer["err"].count("iroh:" + self.node.tunnel), 1, answer)

    def test_the_route_probe_reaches_the_node_through_the_tunnel(self):
        node = {"id": self.node.tunnel, "relay_url": self.relay_url()}
        self.assertEqual(self.app.call("probe_node_routes", {
            "addresses": [], "irohNodes": [node], "token": "T"})["ok"], True)
        self.assertEqual(self.app.call("probe_node_routes", {
            "addresses": [], "irohNodes": [node], "token": "wrong"})["ok"], False)
        self.assertEqual(self.app.call("is_connected")["ok"], False)

    def save_tunnel_profile(self, identity):
        node = {"node_id": "n1", "address": "127.0.0.1:1", "iroh_endpoint_id": self.node.tunnel,
                "iroh_relay_url": self.relay_url(), "identity": identity}
        profile = {"name": "work", "nodes": [node], "token": "T", "is_default": False}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))

    def test_a_tunnel_address_takes_the_relay_and_pin_of_its_profile_node(self):
        self.save_tunnel_profile(self.node.tunnel)
        answer = self.app.call("connect", {"addresses": ["tunnel:" + self.node.tunnel],
                                           "token": "T", "profileName": "work"})
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["address"], "iroh:" + self.node.tunnel)
        self.assertEqual(answer["ok"]["route"], "tunnel")
        self.assertFalse(answer["ok"]["identity_changed"])

    def test_an_endpoint_other_than_the_pin_must_prove_the_token(self):
        self.save_tunnel_profile("ab" * 32)
        answer = self.app.call("connect", {"addresses": ["tunnel:" + self.node.tunnel],
                                           "token": "T", "profileName": "work"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(answer["ok"]["identity_changed"])
        self.assertEqual(answer["ok"]["identity"], self.node.tunnel)
        # Authenticated once the node had proved it holds the token for its endpoint key.
        self.assertEqual(self.wait_recorded(2)[:2], [{"type": "cluster_status"},
                                                    {"type": "get_cluster_config"}])

    def test_a_refused_token_is_the_nodes_refusal(self):
        answer = self.connect_tunnel(token="wrong")
        self.assertIn("err", answer)
        self.assertTrue(answer["err"].startswith("TOKEN_REFUSED:"), answer)
        self.assertIn("iroh:" + self.node.tunnel + ": ", answer["err"])

    def test_bad_endpoint_ids_and_relays_fail_the_route(self):
        cases = [
            ({"id": self.node.tunnel.upper(), "relay_url": self.relay_url()},
             "invalid tunnel endpoint id: failed to decode hex string"),
            ({"id": self.node.tunnel, "relay_url": ""}, "invalid tunnel relay URL"),
            ({"id": self.node.tunnel, "relay_url": "ftp://" + self.node.address},
             "invalid tunnel relay URL"),
        ]
        for node, text in cases:
            with self.subTest(node=node):
                answer = self.app.call("connect", {"addresses": [], "irohNodes": [node],
                                                   "token": "T"})
                self.assertIn("err", answer)
                self.assertIn(text, answer["err"])

    def test_a_failed_attempt_makes_the_next_one_bind_a_fresh_endpoint(self):
        line = "tunnel dialer: rebinding after a possible network change"
        self.assertIn("ok", self.connect_tunnel())
        self.assertNotIn(line, self.log_text())
        bad = self.app.call("connect", {"addresses": [], "irohNodes": [
            {"id": self.node.tunnel, "relay_url": ""}], "token": "T"})
        self.assertIn("invalid tunnel relay URL", bad["err"])
        self.assertIn("ok", self.connect_tunnel())
        self.assertEqual(self.log_with(line).count(line), 1)

    def test_a_network_change_keeps_the_connection_and_rebinds_the_next(self):
        line = "tunnel dialer: rebinding after a possible network change"
        self.assertIn("ok", self.connect_tunnel())
        self.assertEqual(self.app.call("network_changed", {"ignored": 1}), {"id": 2, "ok": None})
        self.node.push(output(1, "still here\n"))
        self.assertEqual(self.frames_until(1)[0]["data"], "still here\n")
        self.assertEqual(self.app.call("is_connected")["ok"], True)
        self.assertNotIn(line, self.log_text())
        self.assertIn("ok", self.connect_tunnel())
        self.assertEqual(self.log_with(line).count(line), 1)

    def test_an_endpoint_answers_for_its_own_id_alone(self):
        # Another node's id at this node's address: nothing answers, no token is sent. (A relay
        # that hands the packets to the wrong node anyway is refused by the QUIC handshake,
        # tests/tunnel/quic_test.cpp.)
        other = StandInNode("--tunnel")
        try:
            answer = self.app.call("connect", {"addresses": [], "irohNodes": [
                {"id": other.tunnel, "relay_url": self.relay_url()}], "token": "T"})
        finally:
            other.stop()
        self.assertIn("err", answer)
        self.assertIn("tunnel connect timed out", answer["err"])
        self.assertIn("the relay did not answer, or the node is not registered with it",
                      answer["err"])
        self.assertEqual(self.recorded(), [])


class Pairing(TunnelCase):
    node_args = ("--tunnel", "--pairing-code", "ABCDE-FGHJK-MNPQR-STVWX")

    def test_pairing_through_the_tunnel_gives_the_token(self):
        node = {"id": self.node.tunnel, "relay_url": self.relay_url()}
        answer = self.app.call("pair_node", {"addresses": [], "irohNodes": [node],
                                             "code": "abcde-fghjk-mnpqr-stvwx"})
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["address"], "iroh:" + self.node.tunnel)
        self.assertEqual(answer["ok"]["identity"], self.node.tunnel)
        self.assertEqual(answer["ok"]["token"], "T")
        # A different expected identity is refused before anything is dialled.
        other = "ab" * 32
        answer = self.app.call("pair_node", {"addresses": [], "irohNodes": [node],
                                             "code": "abcde-fghjk-mnpqr-stvwx",
                                             "expectedIdentity": other})
        self.assertIn("node identity changed: expected abab-abab-abab-abab", answer["err"])


class Relayed(TunnelCase):
    def setUp(self):
        self.relay = StandInRelay()
        self.node_args = ("--tunnel", "--relay", self.relay.url)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.relay.stop()

    def test_the_relayed_path_carries_the_session(self):
        answer = self.connect_tunnel(relay_url=self.relay.url)
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["route"], "tunnel")
        self.check_session_traffic()

    def test_a_relay_without_the_endpoint_times_out(self):
        other = StandInNode("--tunnel")  # registered nowhere
        try:
            answer = self.app.call("connect", {"addresses": [], "irohNodes": [
                {"id": other.tunnel, "relay_url": self.relay.url}], "token": "T"})
            self.assertIn("err", answer)
            self.assertIn("tunnel connect timed out", answer["err"])
            self.assertIn("the relay did not answer", answer["err"])
        finally:
            other.stop()


class BadFrames(TunnelCase):
    def disconnected(self):
        return self.events("korvel:disconnected", 1)[0]["payload"]

    def test_an_oversized_first_frame_ends_the_stream_unread(self):
        fixture = os.path.join(self.home.root, "fixture.json")
        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"auth": [tunnel_frame(1, 300000, b"x" * 10)]}, f)
        self.node.stop()
        self.node = StandInNode("--tunnel", "--fixture", fixture, push=True)
        answer = self.connect_tunnel()
        self.assertIn("err", answer)
        text = "tunnel frame of 300000 bytes exceeds the 262144 byte limit"
        self.assertEqual(answer["err"].count(text), 1, answer)

    def test_frames_the_node_gets_wrong_close_the_stream_with_their_texts(self):
        cases = [
            (tunnel_frame(7, 3, b"abc"), "unknown tunnel frame tag 7"),
            (tunnel_frame(1, 300000000), "tunnel frame of 300000000 bytes exceeds the "
                                         "268435456 byte limit"),
            (tunnel_frame(0, 2, b"\xff\xfe"), "stream did not contain valid UTF-8"),
        ]
        for frame, text in cases:
            with self.subTest(text=text):
                self.app.other.clear()
                answer = self.connect_tunnel()
                self.assertIn("ok", answer, answer)
                self.events("korvel:connected", 1)
                self.wait_recorded(2)
                self.node.push(json.dumps(frame))
                self.assertEqual(self.disconnected()["category"], "socket_error")
                self.assertIn(text, self.log_with(text))
                self.assertEqual(self.app.call("is_connected")["ok"], False)


if __name__ == "__main__":
    unittest.main()
