"""Background profiles of korvel_app --headless: a second stand-in node for a second saved
profile, its messages as "korvel:profile-event", its end as "korvel:profile-disconnected", the
commands that list and close background connections and ask one for notifications, and the
refused-token back-off that keeps the profile from being dialled."""

import json
import os
import time
import unittest

from node_case import FixtureCase
from stand_in_node import StandInNode

SESSION = "11111111-2222-3333-4444-555555555555"


class Background(FixtureCase):
    def setUp(self):
        super().setUp()
        self.work_record = os.path.join(self.home.root, "work.jsonl")
        fixture = os.path.join(self.home.root, "work-fixture.json")
        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"get_notifications": [{"type": "notifications", "items": [],
                                              "now_ms": "{{request.since_ms}}",
                                              "active_clients": 1}]}, f)
        self.work = StandInNode("--record", self.work_record, "--fixture", fixture, token="W",
                                push=True)
        self.addCleanup(self.work.stop)
        for name, node, token in [("home", self.node, "T"), ("work", self.work, "W")]:
            profile = {"name": name, "nodes": [{"node_id": name, "address": node.address}],
                       "token": token, "is_default": False}
            self.assertIsNone(self.app.call("save_profile", {"profile": profile})["ok"])

    def background(self, token="W", **more):
        args = {"profileName": "work", "addresses": [self.work.address], "token": token}
        args.update(more)
        return self.app.call("connect_background_profile", args)

    def work_requests(self, count, timeout=20.0):
        """What the second node recorded, once `count` requests have arrived."""
        deadline = time.monotonic() + timeout
        while True:
            asked = self.recorded(self.work_record)
            if len(asked) >= count or time.monotonic() > deadline:
                return asked
            time.sleep(0.02)

    def profile_event(self, kind, data=lambda d: True, timeout=20.0):
        return self.event("korvel:profile-event",
                          lambda p: p["event"] == kind and data(p["data"]), timeout)

    def test_events_of_the_other_profile_and_its_end(self):
        self.assertIn("ok", self.connect(profileName="home"))
        answer = self.background()
        self.assertEqual(answer["ok"], {"profile": "work", "address": self.work.address,
                                        "daemon_version": answer["ok"]["daemon_version"]})
        self.assertEqual(list(answer["ok"]), ["profile", "address", "daemon_version"])
        listed = self.profile_event("session-list")
        self.assertEqual(listed, {"profileId": "work", "event": "session-list",
                                  "data": {"sessions": []}})
        self.assertEqual(self.app.call("list_background_profiles")["ok"], [answer["ok"]])
        self.work.push(json.dumps({"type": "session_unknown", "session_id": SESSION}),
                       json.dumps({"type": "read_marks_changed", "marks": []}),
                       json.dumps({"type": "auth_result", "success": True}),
                       json.dumps({"type": "agent_idle", "session_id": SESSION,
                                   "working_dir": "/w"}))
        self.assertEqual(self.profile_event("session-killed")["data"], {"session_id": SESSION})
        self.assertEqual(self.profile_event("read-marks")["data"], {"marks": [], "replace": False})
        self.assertEqual(self.profile_event("agent-idle")["data"], {
            "session_id": SESSION, "agent_id": None, "session_name": None, "working_dir": "/w",
            "detail": "", "title": None})
        kinds = [l["payload"]["event"] for l in self.app.other
                 if l.get("event") == "korvel:profile-event"]
        self.assertNotIn("auth_result", str(kinds))
        self.assertIsNone(self.app.call("background_profile_notifications", {
            "profileName": "work", "sinceMs": 1700000000000})["ok"])
        self.assertEqual(self.profile_event("notifications")["data"], {"items": [], "now_ms": 0})
        self.profile_event("notifications", lambda d: d["now_ms"] == 1700000000000)
        asked = self.work_requests(6)
        self.assertEqual(asked, [{"type": "list_sessions"}, {"type": "list_agents"},
                                 {"type": "list_read_marks"},
                                 {"type": "get_notifications", "since_ms": 0},
                                 {"type": "get_factory_board"},
                                 {"type": "get_notifications", "since_ms": 1700000000000}])
        self.work.push(json.dumps({"close": True}))
        gone = self.event("korvel:profile-disconnected")
        self.assertEqual(gone, {"profileId": "work", "reason": "connection closed"})
        self.assertEqual(self.app.call("list_background_profiles")["ok"], [])
        self.assertTrue(self.app.call("is_connected")["ok"])

    def test_a_node_that_goes_away_ends_its_background_connection(self):
        self.assertIn("ok", self.background())
        self.profile_event("session-list")
        # A node killed with requests still unread in its socket resets the connection; let it
        # read the five warm-up requests first, so that its end reaches the app as a closed stream.
        self.work_requests(5)
        self.work.kill()
        # The end of the stream, as a close frame is, reads as a closed connection.
        self.assertEqual(self.event("korvel:profile-disconnected"),
                         {"profileId": "work", "reason": "connection closed"})
        self.assertEqual(self.app.call("list_background_profiles")["ok"], [])
        self.assertIn("background ws: profile disconnected", self.log_with("profile disconnected"))

    def test_closing_a_background_connection(self):
        self.assertEqual(self.app.call("list_background_profiles")["ok"], [])
        self.assertEqual(self.app.call("disconnect_background_profile",
                                       {"profileName": "work"})["ok"], False)
        self.assertIn("ok", self.background())
        self.assertTrue(self.app.call("disconnect_background_profile",
                                      {"profileName": "work"})["ok"])
        self.assertFalse(self.app.call("disconnect_background_profile",
                                       {"profileName": "work"})["ok"])
        self.assertEqual(self.app.call("background_profile_notifications", {
            "profileName": "work", "sinceMs": 0})["err"],
            "profile \"work\" is not connected in the background")
        self.push({"type": "cluster_action_ack", "action": "end", "ok": True, "message": ""})
        self.assertIsNone(self.app.call("network_changed")["ok"])
        self.assertFalse([l for l in self.app.other
                          if l.get("event") == "korvel:profile-disconnected"])

    def test_background_connections_stop_at_their_cap(self):
        names = ["w%02d" % at for at in range(65)]
        for name in names:
            profile = {"name": name, "nodes": [{"node_id": name, "address": self.work.address}],
                       "token": "W", "is_default": False}
            self.assertIsNone(self.app.call("save_profile", {"profile": profile})["ok"])
        for name in names[:64]:
            self.assertIn("ok", self.background(profileName=name))
        refused = ('64 profiles are connected in the background already, the most the '
                   'application keeps at once; disconnect one before connecting "w64" in the '
                   'background')
        self.assertEqual(self.background(profileName="w64")["err"], refused)
        self.assertIn("ok", self.background(profileName="w00"))
        self.assertTrue(self.app.call("disconnect_background_profile",
                                      {"profileName": "w01"})["ok"])
        self.assertIn("ok", self.background(profileName="w64"))
        listed = [c["profile"] for c in self.app.call("list_background_profiles")["ok"]]
        self.assertEqual(listed, [name for name in names if name != "w01"])
        # The refused attempt dialled nothing: 64 connections, w00's second and w64's.
        dial = "ws: connecting to %s" % self.work.address
        deadline = time.monotonic() + 10
        while self.log_text().count(dial) < 66 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.log_text().count(dial), 66)

    def test_refused_token_backs_off_without_dialling(self):
        self.assertEqual(self.app.call("connect_background_profile", {
            "profileName": "nobody", "addresses": [], "token": ""})["err"],
            "at least one address is required")
        self.assertEqual(self.background(profileName="nobody")["err"],
                         'Profile "nobody" not found')
        refused = self.background(token="wrong")
        self.assertTrue(refused["err"].startswith("TOKEN_REFUSED: "), refused)
        backoff = ('TOKEN_REFUSED: The nodes of "work" refused its token. Pair the profile again '
                   'or update its token. Next automatic try in 2 min.')
        self.assertEqual(self.background(token="wrong")["err"], backoff)
        dial = "ws: connecting to %s" % self.work.address
        self.assertEqual(self.log_with(dial).count(dial), 1)
        self.assertIn("wait_s=120", self.log_with("backing off"))
        # Another token is another credential: it is dialled at once.
        self.assertIn("ok", self.background(token="W"))
        self.assertEqual(self.log_with(dial).count(dial), 2)
        self.assertIn("ok", self.background(token="W", force=True))
        self.assertEqual(len(self.app.call("list_background_profiles")["ok"]), 1)


if __name__ == "__main__":
    unittest.main()
