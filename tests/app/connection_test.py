"""korvel_app --headless connected to korvel-testnode: the connect answer and its events, refused
tokens, routes named twice, the newest of many connects, output batches, messages that do not
read, disconnects and their categories (a failed connect's end of the connection it replaced
included), the liveness of a node that stops answering pings (stale, then given up),
and the probes. TLS, identity pins and pairing run in a network namespace of their own
(connection_namespace_test.py)."""

import base64
import glob
import json
import os
import re
import time
import unittest

from cloud_stand_in import CloudStandIn
from headless_harness import App, Home
from stand_in_node import StandInNode

SESSION = "11111111-2222-3333-4444-555555555555"


def output(seq, data=None, data_base64=None):
    frame = {"session_id": SESSION, "seq": seq}
    if data_base64 is not None:
        frame["data_base64"] = data_base64
    else:
        frame["data"] = data
    return json.dumps({"binary_output": frame})


def record_lines(record):
    """The complete lines of a stand-in node's record: the node may be halfway through writing a
    long one."""
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        text = f.read()
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


class ConnectedCase(unittest.TestCase):
    node_args = ()
    extra_env = {}

    def setUp(self):
        self.home = Home()
        self.record = os.path.join(self.home.root, "record.jsonl")
        self.node = StandInNode("--record", self.record, *self.node_args, push=True)
        self.start_app()

    def start_app(self):
        try:
            self.app = App(self.home, self.extra_env)
        except BaseException:
            # tearDown does not run after a failed setUp: the node must not outlive the test.
            self.node.stop()
            self.home.cleanup()
            raise

    def tearDown(self):
        self.app.close()
        self.node.stop()
        self.home.cleanup()

    def connect(self, addresses=None, token="T", **more):
        args = {"addresses": addresses or [self.node.address], "token": token}
        args.update(more)
        return self.app.call("connect", args)

    def recorded(self, record=None):
        """The record's complete lines (this node's, or the record at `record`): the node may be
        halfway through writing a long one."""
        return record_lines(record or self.record)

    def log_text(self):
        text = ""
        for path in glob.glob(os.path.join(self.home.env["XDG_DATA_HOME"], "**",
                                           "korvel-app.log*"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def log_with(self, line, timeout=10.0):
        """The log once it holds `line` (it is written by a thread of its own), or as it is when
        the limit passes."""
        deadline = time.monotonic() + timeout
        while line not in self.log_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.log_text()

    def events(self, name, count, timeout=20.0):
        """The first `count` events of that name, waiting for them within the limit."""
        deadline = time.monotonic() + timeout
        while True:
            found = [line for line in self.app.other if line.get("event") == name]
            if len(found) >= count:
                return found[:count]
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail("no %d %s events within %ss: %s" % (count, name, timeout, found))
            try:
                self.app.other.append(self.app.line(left))
            except Exception:
                self.fail("no %d %s events: %s" % (count, name, found))


    def frames_until(self, seq, timeout=20.0):
        """Every output frame emitted up to the one with that sequence number."""
        count = 1
        while True:
            batches = self.events("korvel:output-batch", count, timeout)
            frames = [f for b in batches for f in b["payload"]["frames"]]
            if any(f["seq"] == seq for f in frames):
                return frames
            count += 1


class Connect(ConnectedCase):
    def test_answer_event_and_first_requests(self):
        answer = self.connect()
        self.assertIn("ok", answer, answer)
        ok = answer["ok"]
        self.assertEqual(list(ok), ["address", "daemon_version", "platform", "cluster_token",
                                    "connection_id", "identity", "identity_changed", "route",
                                    "identity_refusal"])
        self.assertEqual(ok["address"], self.node.address)
        self.assertEqual(ok["route"], "plain")
        self.assertIsNone(ok["identity"])
        self.assertFalse(ok["identity_changed"])
        self.assertIsNone(ok["identity_refusal"])
        connected = self.events("korvel:connected", 1)[0]
        self.assertEqual(connected, {"event": "korvel:connected", "to": "*", "payload": None})
        self.assertEqual(self.app.call("is_connected")["ok"], True)
        deadline = time.monotonic() + 10
        while len(self.recorded()) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.recorded(), [{"type": "cluster_status"},
                                           {"type": "get_cluster_config"}])
        self.assertEqual(self.app.call("disconnect")["ok"], None)
        self.assertEqual(self.app.call("is_connected")["ok"], False)
        self.assertEqual(self.app.call("disconnect")["ok"], None)

    def test_refused_token_names_every_route_tried(self):
        answer = self.connect(["bad:host:x", self.node.address], token="wrong")
        self.assertRegex(
            answer["err"],
            r"^TOKEN_REFUSED: The nodes that answered refused this profile's token\. Pair the "
            r"profile again or update its token\.\nTried:\nbad:host:x: invalid address format\n" +
            re.escape(self.node.address) + r": authentication failed: .+ \(after \d+ms\)$")
        self.assertEqual(self.app.call("is_connected")["ok"], False)

    def test_one_route_for_every_form_of_an_address(self):
        host, port = self.node.address.rsplit(":", 1)
        forms = [self.node.address, "ws://%s:%s/ws" % (host, port), " WSS://%s:%s/WS/ " % (host, port)]
        self.assertIn("ok", self.connect(forms))
        # The log is written by a thread of its own: wait for the line, then count.
        line = "ws: connecting to %s" % self.node.address
        deadline = time.monotonic() + 10
        while line not in self.log_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.log_text().count(line), 1)

    def test_no_address_leaves_the_connection_alone(self):
        self.assertIn("ok", self.connect())
        answer = self.app.call("connect", {"addresses": [], "token": "T", "irohNodes": []})
        self.assertEqual(answer["err"], "at least one address is required")
        self.assertTrue(self.app.call("is_connected")["ok"])

    def test_a_failed_connect_tells_that_the_connection_it_replaced_is_gone(self):
        self.assertIn("ok", self.connect())
        failed = self.connect(addresses=["127.0.0.1:1"])
        self.assertIn("err", failed)
        ended = self.events("korvel:disconnected", 1)[0]
        self.assertEqual(ended["payload"], {
            "category": "client_close",
            "reason": "connection closed for a connect that failed: " + failed["err"]})
        self.assertFalse(self.app.call("is_connected")["ok"])
        # A connect that replaces a live connection and succeeds, or that fails with none to
        # replace, tells no end.
        self.assertIn("ok", self.connect())
        self.assertIn("ok", self.connect())
        self.app.call("disconnect")
        self.assertIn("err", self.connect(addresses=["127.0.0.1:1"]))
        self.assertFalse(self.app.call("is_connected")["ok"])
        self.assertEqual([e for e in self.app.other if e.get("event") == "korvel:disconnected"],
                         [ended])

    def test_only_the_newest_of_many_connects_is_installed(self):
        count = 200
        first = self.app.next_id
        for _ in range(count):
            self.app.send_raw(json.dumps({"id": self.app.next_id, "cmd": "connect", "args": {
                "addresses": [self.node.address], "token": "T"}}))
            self.app.next_id += 1
        wanted = set(range(first, first + count))
        answers = []
        while wanted:
            line = self.app.line()
            if line.get("id") in wanted:
                wanted.discard(line["id"])
                answers.append(line)
            else:
                self.app.other.append(line)
        ok = [a for a in answers if "ok" in a]
        refused = [a for a in answers if "err" in a]
        self.assertTrue(ok)
        for answer in refused:
            self.assertEqual(answer["err"], "connection attempt superseded")
        self.assertTrue(self.app.call("is_connected")["ok"])
        # Only an installed connection asks for the cluster status (one replaced at once may be
        # stopped before its writer gets to it); the one that stays does.
        deadline = time.monotonic() + 10
        while (not any(r == {"type": "cluster_status"} for r in self.recorded()) and
               time.monotonic() < deadline):
            time.sleep(0.05)
        statuses = sum(1 for r in self.recorded() if r == {"type": "cluster_status"})
        self.assertGreaterEqual(statuses, 1)
        self.assertLessEqual(statuses, len(ok))

    def test_probes(self):
        self.assertFalse(self.app.call("probe_connection", {"timeoutMs": 200})["ok"])
        self.assertTrue(self.app.call("probe_node_routes", {
            "addresses": [self.node.address], "token": "T"})["ok"])
        self.assertFalse(self.app.call("is_connected")["ok"])
        self.assertFalse(self.app.call("probe_node_routes", {
            "addresses": [self.node.address], "token": "wrong"})["ok"])
        self.assertFalse(self.app.call("probe_node_routes", {"addresses": [], "token": "T"})["ok"])
        self.assertIn("ok", self.connect())
        self.assertTrue(self.app.call("probe_connection", {"timeoutMs": 5000})["ok"])


class ClusterToken(ConnectedCase):
    node_args = ("--cluster-token", "CT")

    def save_profile(self, cluster_token):
        profile = {"name": "work", "nodes": [{"node_id": "n1", "address": self.node.address}],
                   "token": "T", "is_default": False, "cluster_token": cluster_token}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))

    def saved_cluster_token(self):
        profiles = self.app.call("get_profiles")["ok"]
        return profiles[0].get("cluster_token")

    def test_a_refused_saved_cluster_token_is_retried_once_with_the_node_token(self):
        self.save_profile("stale")
        answer = self.connect(profileName="work")
        self.assertIn("ok", answer, answer)
        line = "connect: the saved cluster token was refused - retrying with the node token"
        self.assertEqual(self.log_with(line).count(line), 1)
        # The node handed out no cluster token, so the saved one stays as it was.
        self.assertEqual(self.saved_cluster_token(), "stale")

    def test_no_retry_when_the_node_token_is_the_refused_one(self):
        self.save_profile("stale")
        err = self.connect(token="stale", profileName="work")["err"]
        self.assertTrue(err.startswith("TOKEN_REFUSED: "), err)
        self.assertNotIn("retrying with the node token", self.log_with("connect: connection failed"))


class TeamMember(ConnectedCase):
    def setUp(self):
        self.cloud = CloudStandIn()
        self.extra_env = {"KORVEL_CLOUD_URL": self.cloud.url + "/"}
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.cloud.close()

    def save_member_profile(self, licence):
        profile = {"name": "team", "nodes": [{"node_id": "n1", "address": self.node.address}],
                   "token": "", "is_default": False, "team_license_id": licence}
        self.assertIn("ok", self.app.call("save_profile", {"profile": profile}))

    def cert_requests(self):
        return [r for r in self.cloud.requests if r["path"] == "/api/team/member-cert"]

    def test_a_member_profile_connects_with_a_certificate_kept_for_the_next_connect(self):
        self.save_member_profile("L-ok")
        for _ in range(2):
            answer = self.connect(token="", profileName="team")
            self.assertIn("ok", answer, answer)
        self.assertEqual([(r["method"], r["body"]) for r in self.cert_requests()],
                         [("POST", '{"licenseId":"L-ok"}')])

    def test_a_refused_sign_in_is_the_connect_error_and_nothing_is_dialled(self):
        self.save_member_profile("L-gone")
        err = self.connect(token="", profileName="team")["err"]
        self.assertEqual(err, "Team member sign-in failed: licence L-gone. "
                              "Sign in to your Korvel account and try again.")
        self.assertEqual(self.recorded(), [])


class Output(ConnectedCase):
    extra_env = {"KORVEL_LOG": "debug"}

    def setUp(self):
        super().setUp()
        self.assertIn("ok", self.connect())

    def test_batches_keep_every_frame_in_order(self):
        count = 40
        self.node.push(*[output(seq, "line %d\n" % seq) for seq in range(1, count + 1)])
        frames = self.frames_until(count)
        batches = [e["payload"] for e in self.app.other if e.get("event") == "korvel:output-batch"]
        for batch in batches:
            self.assertEqual(list(batch), ["session_id", "frames"])
            self.assertEqual(batch["session_id"], SESSION)
            for frame in batch["frames"]:
                self.assertEqual(list(frame), ["seq", "data"])
        # The first frame of a session goes out at once, on its own.
        self.assertEqual(batches[0]["frames"], [{"seq": 1, "data": "line 1\n"}])
        self.assertEqual([f["seq"] for f in frames], list(range(1, count + 1)))
        self.assertEqual("".join(f["data"] for f in frames),
                         "".join("line %d\n" % s for s in range(1, count + 1)))

    def test_held_output_goes_before_the_next_message(self):
        self.node.push(output(1, "a"), output(2, "b"),
                       json.dumps({"type": "pairing_secret_set", "status": {"state": "none"}}))
        secret = self.events("korvel:pairing-secret-set", 1)[0]
        order = [line for line in self.app.other if "event" in line]
        seen = [f["seq"] for line in order[:order.index(secret)]
                if line["event"] == "korvel:output-batch" for f in line["payload"]["frames"]]
        self.assertEqual(seen, [1, 2])

    def test_a_character_cut_between_frames_is_kept_whole(self):
        cut = "hé!".encode()
        self.node.push(output(1, data_base64=base64.b64encode(cut[:2]).decode()),
                       output(2, data_base64=base64.b64encode(cut[2:]).decode()),
                       output(3, data_base64=base64.b64encode(b"\xff\xfe").decode()),
                       output(4, "ok"))
        frames = self.frames_until(4)
        self.assertEqual("".join(f["data"] for f in frames), "hé!ok")
        self.assertEqual([f["seq"] for f in frames], [1, 2, 4])
        line = "ws reader: binary output frame has non-UTF-8 payload"
        self.assertIn(line, self.log_with(line))

    def test_what_does_not_read_is_logged_and_the_connection_goes_on(self):
        garbage = "not json " + "x" * 300
        self.node.push(json.dumps({"raw_text": garbage}),
                       json.dumps({"raw_text": "{\"type\":\"pairing_secret_set\""}),
                       json.dumps({"raw_text": "[" * 5000 + "]" * 5000}),
                       json.dumps({"type": "brand_new_message_kind", "x": 1}),
                       json.dumps({"chunked": {"type": "pairing_secret_set",
                                               "status": {"state": "none"}},
                                   "piece_size": 7}),
                       output(1, "still here"))
        self.events("korvel:pairing-secret-set", 1)
        batch = self.events("korvel:output-batch", 1)[0]
        self.assertEqual(batch["payload"]["frames"][0]["data"], "still here")
        self.assertTrue(self.app.call("is_connected")["ok"])
        deadline = time.monotonic() + 10
        while ("ignoring unknown ServerMessage variant" not in self.log_text() and
               time.monotonic() < deadline):
            time.sleep(0.05)
        log = self.log_text()
        self.assertIn("ws reader: invalid server message", log)
        self.assertIn("length=%d" % len(garbage), log)
        # The warning shows the start of the text, not all of it.
        self.assertIn(garbage[:150], log)
        self.assertNotIn(garbage, log)
        self.assertIn("ignoring unknown ServerMessage variant", log)
        self.assertEqual([e for e in self.app.other if e.get("event", "").startswith(
            "korvel:brand")], [])


    def test_the_warning_for_what_does_not_read_masks_every_secret(self):
        planted = ["wt-secret-planted-1", "PAIR-CODE-planted-2", "korvel://pair/planted-3",
                   "cluster-token-planted-4", "invite-link-planted-5", "password-planted-6"]
        cases = [
            # text pushed, its tag in the warning
            (json.dumps({"type": "watch_token_created", "secret": planted[0],
                         "token": {"id": 5}}), "watch_token_created"),
            (json.dumps({"type": "pairing_secret_set", "code": planted[1], "link": planted[2],
                         "status": {"state": "a_state_a_newer_node_adds"}}),
             "pairing_secret_set"),
            # Cut short after a secret, and inside one.
            ('{"type":"node_info","cluster_token":"%s","pairing":' % planted[3], "node_info"),
            ('{"type":"factory_share_created","request_id":"r","link":"%s' % planted[4],
             "factory_share_created"),
            # A secret nested in a record, its key escaped, and a secret object.
            ('{"type":"ssh_connection_list","connections":[{"pass\\u0077ord":"%s",'
             '"private_key":{"k":"%s"}}],"x":' % (planted[5], planted[5]),
             "ssh_connection_list"),
        ]
        self.node.push(*[json.dumps({"raw_text": text}) for text, _ in cases],
                       output(1, "still here"))
        self.events("korvel:output-batch", 1)
        deadline = time.monotonic() + 10
        while True:
            warnings = [l for l in self.log_text().splitlines()
                        if "ws reader: invalid server message" in l]
            if len(warnings) >= len(cases) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(len(warnings), len(cases), warnings)
        for (text, tag), line in zip(cases, warnings):
            with self.subTest(tag=tag):
                self.assertIn(" tag=%s length=%d text=" % (tag, len(text)), line)
                self.assertIn("[redacted]", line)
        log = self.log_text()
        for secret in planted:
            self.assertNotIn(secret, log)


class Disconnects(ConnectedCase):
    def test_a_close_frame_is_a_server_close(self):
        self.assertIn("ok", self.connect())
        # A pushed close drops the connection unless it asks for the closing handshake.
        self.node.push(json.dumps({"close": "clean"}))
        event = self.events("korvel:disconnected", 1)[0]
        self.assertEqual(event["payload"], {"category": "server_close",
                                            "reason": "connection closed"})
        self.assertFalse(self.app.call("is_connected")["ok"])

    def test_a_node_that_goes_away_is_a_socket_error(self):
        self.assertIn("ok", self.connect())
        self.node.kill()
        event = self.events("korvel:disconnected", 1)[0]
        self.assertEqual(event["payload"]["category"], "socket_error")
        self.assertTrue(event["payload"]["reason"].startswith("connection"))
        self.assertEqual(self.app.call("probe_connection", {"timeoutMs": 100})["ok"], False)


class ServerClose(ConnectedCase):
    """The node closes with a close frame after answering a request."""

    def setUp(self):
        self.fixture_home = Home()
        fixture = os.path.join(self.fixture_home.root, "fixture.json")
        with open(fixture, "w") as f:
            json.dump({"get_cluster_config": [{"close": True}]}, f)
        self.node_args = ("--fixture", fixture)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.fixture_home.cleanup()

    def test_close_frame_category(self):
        self.assertIn("ok", self.connect())
        event = self.events("korvel:disconnected", 1)[0]
        self.assertEqual(event["payload"], {"category": "server_close",
                                            "reason": "connection closed"})


class Staleness(ConnectedCase):
    node_args = ("--no-pong",)

    def test_a_node_that_stops_answering_pings_is_stale_then_given_up(self):
        connected = time.monotonic()
        self.assertIn("ok", self.connect())
        # Stale the moment the silence passes 30 s, not at the next ping after it.
        stale = self.events("korvel:connection-stale", 1, timeout=60.0)[0]
        self.assertEqual(list(stale["payload"]), ["seconds"])
        self.assertIn(stale["payload"]["seconds"], (30, 31, 32))
        # Stale is held: the connection stays until the silence passes the end's bound.
        self.assertTrue(self.app.call("is_connected")["ok"])
        line = "ws: pong gap exceeds threshold - connection stale (holding)"
        self.assertIn(line, self.log_with(line))
        ended = self.events("korvel:disconnected", 1, timeout=120.0)[0]
        self.assertGreater(time.monotonic() - connected, 85)
        self.assertEqual(ended["payload"], {
            "category": "socket_error",
            "reason": "connection lost: no answer from the node for 90 s"})
        self.assertFalse(self.app.call("is_connected")["ok"])
        # Told at every ping while stale, and the end told once.
        seconds = [e["payload"]["seconds"] for e in self.app.other
                   if e.get("event") == "korvel:connection-stale"]
        self.assertEqual(seconds, sorted(seconds))
        self.assertGreaterEqual(len(seconds), 3, seconds)
        self.assertEqual(sum(1 for e in self.app.other
                             if e.get("event") == "korvel:disconnected"), 1)


if __name__ == "__main__":
    unittest.main()
