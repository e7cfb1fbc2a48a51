"""The cluster administration commands of korvel_app --headless against korvel-testnode: the
requests they send (keys in order), how they read node ids and identities, the commands that
wait for the node (local addresses, the pairing secret, watch tokens, adoption), the node update
and relay requests, scheduled sends, change history and read marks, and the events the node's
cluster messages become."""

import unittest

from node_case import FixtureCase

NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
ZONE = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
OTHER = "66666666-7777-8888-9999-aaaaaaaaaaaa"
IDENTITY = "ab" * 32
STATUS = {"state": "active", "kind": "custom", "single_use": False, "created_at": None,
          "expires_at": None, "locked_until": None}
TOKEN = {"id": "t1", "label": "ci", "scopes": ["read"], "created_at": "2026-01-01T00:00:00Z",
         "last_used_at": None, "expires_at": None, "revoked_at": None}

QUIET = ("cluster_status", "trigger_sync", "get_cluster_config", "rename_node", "remove_node",
         "update_cluster_config", "rotate_cluster_token", "trust_peer_identity",
         "watch_cluster_metrics", "get_node_metrics_history", "get_node_controllers",
         "set_node_controllers", "update_node_defaults", "update_node_commands",
         "sign_node_claim", "set_trust_zones", "get_cluster_preferences",
         "set_cluster_preferences", "patch_cluster_preferences", "list_members", "save_member",
         "remove_member", "list_teams", "list_agent_models", "user_active",
         "get_remote_update_settings", "set_remote_update_settings",
         "daemon_self_update_from_url", "relay_daemon_self_update_from_url",
         "cluster_self_update_from_url", "relay_daemon_restart", "relay_enable_tls",
         "relay_tunnel_enable", "schedule_send", "list_scheduled_sends",
         "update_scheduled_send", "send_scheduled_now", "cancel_scheduled_send",
         "list_change_history", "get_change_entry", "restore_change", "list_read_marks",
         "set_read_marks", "adopt_node")


class Senders(FixtureCase):
    fixture = dict({tag: {"no_reply": True} for tag in QUIET},
                   get_local_addresses=[{"type": "local_addresses",
                                         "addresses": ["10.0.0.1", "192.168.1.5"]}])

    def check(self, cases):
        before = len(self.sent())
        for command, args, _ in cases:
            self.assertEqual(self.app.call(command, args).get("ok", "err"), None, command)
        sent = [r for r in self.sent(before + len(cases))[before:]
                if r["type"] != "get_local_addresses"]
        self.assertEqual(len(sent), len(cases), sent)
        for (command, args, expected), request in zip(cases, sent):
            with self.subTest(command=command, args=args):
                self.assertEqual(list(request.items()), list(expected.items()))

    def test_cluster_commands_send_one_request_each(self):
        self.connected()
        command = {"name": "build", "program": "make"}
        self.check([
            ("cluster_status", {"ignored": 1}, {"type": "cluster_status"}),
            ("trigger_sync", {}, {"type": "trigger_sync"}),
            ("get_cluster_config", {}, {"type": "get_cluster_config"}),
            ("rename_node", {"nodeId": NODE.upper(), "name": " n "},
             {"type": "rename_node", "node_id": NODE, "name": " n "}),
            ("remove_node", {"nodeId": "not a uuid"}, {"type": "remove_node",
                                                       "node_id": "not a uuid"}),
            ("update_cluster_config", {}, {"type": "update_cluster_config", "peers": None,
                                           "advertise_addresses": None, "default_pty_shell": None,
                                           "default_session_user": None,
                                           "keyboard_shortcuts": None, "tunnel_enabled": None}),
            ("update_cluster_config", {"defaultPtyShell": "", "keyboardShortcuts": {"b": "x",
                                                                                    "a": "y"}},
             {"type": "update_cluster_config", "peers": None, "advertise_addresses": None,
              "default_pty_shell": "", "default_session_user": None,
              "keyboard_shortcuts": {"a": "y", "b": "x"}, "tunnel_enabled": None}),
            ("rotate_cluster_token", {"exclude": [" %s " % NODE]},
             {"type": "rotate_cluster_token", "exclude": [NODE]}),
            ("rotate_cluster_token", {"exclude": []}, {"type": "rotate_cluster_token",
                                                       "exclude": []}),
            ("trust_peer_identity", {"nodeId": " %s " % NODE, "identity": " %s " % IDENTITY},
             {"type": "trust_peer_identity", "node_id": NODE, "identity": IDENTITY}),
            ("watch_cluster_metrics", {"enabled": True}, {"type": "watch_cluster_metrics",
                                                          "enabled": True}),
            ("get_node_metrics_history", {"nodeId": NODE}, {"type": "get_node_metrics_history",
                                                            "node_id": NODE}),
            ("get_node_controllers", {"nodeId": None}, {"type": "get_node_controllers",
                                                        "node_id": None}),
            ("set_node_controllers", {"nodeId": NODE, "controllers": []},
             {"type": "set_node_controllers", "node_id": NODE, "controllers": []}),
            ("set_node_controllers", {}, {"type": "set_node_controllers", "node_id": None,
                                          "controllers": None}),
            ("update_node_defaults", {"nodeId": NODE, "defaultAgentDir": "/a"},
             {"type": "update_node_defaults", "node_id": NODE, "default_pty_shell": None,
              "default_session_user": None, "default_agent_dir": "/a",
              "agent_workspaces_dir": None}),
            ("update_node_commands", {"nodeId": NODE, "commands": [command]},
             {"type": "update_node_commands", "node_id": NODE,
              "commands": [dict(command, args=[], enabled=True)]}),
            ("request_node_claim", {"account": " acct ", "nodeId": ""},
             {"type": "sign_node_claim", "account": " acct ", "node_id": None}),
            ("request_node_claim", {"account": "", "nodeId": NODE.upper()},
             {"type": "sign_node_claim", "account": "", "node_id": NODE}),
            ("set_trust_zones", {"zones": [{"id": ZONE, "name": "z"}],
                                 "nodes": {OTHER: ZONE, NODE.upper(): ZONE}},
             {"type": "set_trust_zones", "zones": [{"id": ZONE, "name": "z",
                                                    "controlled_by": []}],
              "nodes": {NODE: ZONE, OTHER: ZONE}}),
            ("request_cluster_preferences", {}, {"type": "get_cluster_preferences"}),
            ("save_cluster_preferences", {"preferences": {"values": {"b": 1, "a": [2]}}},
             {"type": "set_cluster_preferences",
              "preferences": {"values": {"a": [2], "b": 1}, "updated_at": 0}}),
            ("patch_cluster_preferences", {"set": {}, "unset": ["k", "k"]},
             {"type": "patch_cluster_preferences", "set": {}, "unset": ["k", "k"]}),
            ("list_members", {}, {"type": "list_members"}),
            ("save_member", {"member": {"account_id": "a", "display_name": "A"}},
             {"type": "save_member", "member": {"account_id": "a", "display_name": "A",
                                                "role": "member", "os_users": {}}}),
            ("remove_member", {"accountId": ""}, {"type": "remove_member", "account_id": ""}),
            ("list_teams", {}, {"type": "list_teams"}),
            ("list_agent_models", {}, {"type": "list_agent_models", "provider": None,
                                       "refresh": False, "node_id": None}),
            ("list_agent_models", {"refresh": True, "nodeId": "x y"},
             {"type": "list_agent_models", "provider": None, "refresh": True,
              "node_id": "x y"}),
        ])

    def test_update_relay_and_relayed_requests(self):
        self.connected()
        target = {"targetNodeId": " t "}
        self.check([
            ("report_user_activity", {}, {"type": "user_active"}),
            ("report_user_activity", {}, {"type": "user_active"}),
            ("request_remote_update_settings", {}, {"type": "get_remote_update_settings"}),
            ("save_remote_update_settings", {"settings": {}},
             {"type": "set_remote_update_settings", "settings": {
                 "manifest_url": None, "token": None, "auto_check": True, "interval_secs": 21600,
                 "auto_install": True, "fetch_flags": True, "flags_interval_secs": 900}}),
            ("daemon_update_from_url", {"manifestUrl": "u", "token": "", "refreshArtifacts": True},
             {"type": "daemon_self_update_from_url", "manifest_url": "u", "token": "",
              "refresh_artifacts": True}),
            ("relay_daemon_self_update_from_url", dict(target, manifestUrl="u",
                                                       refreshArtifacts=False),
             {"type": "relay_daemon_self_update_from_url", "target_node_id": " t ",
              "manifest_url": "u", "token": None, "refresh_artifacts": False}),
            ("cluster_update_all_from_url", {"refreshArtifacts": False},
             {"type": "cluster_self_update_from_url", "manifest_url": None, "token": None,
              "refresh_artifacts": False, "node_ids": None}),
            ("cluster_update_all_from_url", {"refreshArtifacts": True, "nodeIds": []},
             {"type": "cluster_self_update_from_url", "manifest_url": None, "token": None,
              "refresh_artifacts": True, "node_ids": []}),
            ("relay_daemon_restart", target, {"type": "relay_daemon_restart",
                                              "target_node_id": " t "}),
            ("relay_enable_tls", target, {"type": "relay_enable_tls", "target_node_id": " t ",
                                          "tailscale_name": None}),
            ("relay_tunnel_enable", {"enabled": False}, {"type": "relay_tunnel_enable",
                                                         "enabled": False}),
        ])
        for command, args, key in [("daemon_update_from_url", {"manifestUrl": "u"},
                                    "refreshArtifacts"),
                                   ("relay_tunnel_enable", {}, "enabled")]:
            self.assertTrue(self.app.call(command, args)["err"].startswith(
                "invalid args `%s` for command `%s`: " % (key, command)))

    def test_scheduled_sends_history_and_read_marks(self):
        self.connected()
        trigger = {"kind": "when_exits", "session_id": NODE}
        draft = {"text": "hi", "trigger": trigger}
        full_draft = {"text": "hi", "trigger": trigger, "delay_seconds": 0,
                      "press_enter": True, "wait_idle": True}
        session = {"session_id": NODE, "kind": "session"}
        self.check([
            ("scheduled_send_create", {"target": {"kind": "chat", "chat_id": NODE},
                                       "draft": dict(draft, expires_at=None)},
             {"type": "schedule_send", "target": {"kind": "agent", "agent_id": NODE},
              "draft": full_draft}),
            ("scheduled_send_list", {"target": session},
             {"type": "list_scheduled_sends", "target": {"kind": "session", "session_id": NODE}}),
            ("scheduled_send_update", {"target": session, "id": OTHER, "draft": draft},
             {"type": "update_scheduled_send", "target": {"kind": "session", "session_id": NODE},
              "id": OTHER, "draft": full_draft}),
            ("scheduled_send_now", {"target": session, "id": OTHER},
             {"type": "send_scheduled_now", "target": {"kind": "session", "session_id": NODE},
              "id": OTHER}),
            ("scheduled_send_cancel", {"target": session, "id": OTHER},
             {"type": "cancel_scheduled_send", "target": {"kind": "session", "session_id": NODE},
              "id": OTHER}),
            ("list_change_history", {}, {"type": "list_change_history", "node_id": None,
                                         "kind": None, "limit": 500}),
            ("list_change_history", {"nodeId": "", "kind": "chat_workspace", "limit": 5000},
             {"type": "list_change_history", "node_id": None, "kind": "chat_workspace",
              "limit": 1000}),
            ("list_change_history", {"nodeId": " ", "limit": 0},
             {"type": "list_change_history", "node_id": " ", "kind": None, "limit": 0}),
            ("get_change_entry", {"id": NODE}, {"type": "get_change_entry", "node_id": None,
                                                "id": NODE}),
            ("restore_change", {"nodeId": "n", "id": NODE}, {"type": "restore_change",
                                                             "node_id": "n", "id": NODE}),
            ("read_marks_list", {}, {"type": "list_read_marks"}),
            ("read_marks_set", {"marks": [{"key": "k"}, ["j", "f"]]},
             {"type": "set_read_marks", "marks": [{"key": "k", "fingerprint": None},
                                                  {"key": "j", "fingerprint": "f"}]}),
        ])
        for command, args, key in [
                ("scheduled_send_update", {"target": {"kind": "x"}, "id": "bad", "draft": draft},
                 "target"),
                ("scheduled_send_update", {"target": session, "id": "bad", "draft": draft}, "id"),
                ("scheduled_send_create", {"target": session, "draft": dict(
                    draft, delay_seconds=4294967296)}, "draft"),
                ("list_change_history", {"kind": "Chat_Workspace"}, "kind"),
                ("read_marks_set", {"marks": [{"fingerprint": "f"}]}, "marks")]:
            with self.subTest(command=command, args=args):
                self.assertTrue(self.app.call(command, args)["err"].startswith(
                    "invalid args `%s` for command `%s`: " % (key, command)))

    def test_ids_and_identities_are_read_by_their_rules(self):
        cases = [
            ("rename_node", {}, "invalid args `nodeId` for command `rename_node`: command "
                                "rename_node missing required key nodeId"),
            ("rename_node", {"nodeId": " %s" % NODE, "name": "n"},
             "invalid character: found ` ` at 0"),
            ("get_node_controllers", {"nodeId": ""}, "invalid length: found 0"),
            ("set_node_controllers", {"controllers": [NODE, "1-2"]},
             "invalid group count: expected 5, found 2"),
            ("trust_peer_identity", {"nodeId": NODE, "identity": "   "},
             "enter the node identity to trust"),
            ("trust_peer_identity", {"nodeId": NODE, "identity": IDENTITY.upper()},
             "invalid node identity: identity must be 64 lowercase hex characters"),
            ("trust_peer_identity", {"nodeId": "1", "identity": "y"},
             "invalid node_id: invalid length: found 1"),
            ("update_node_commands", {"nodeId": NODE, "commands": [{"name": "n"}]},
             "missing field `program`"),
            ("request_node_claim", {"account": "a", "nodeId": " " + NODE},
             "invalid node_id: invalid character: found ` ` at 0"),
            ("set_trust_zones", {"zones": [], "nodes": {"b": ZONE, "a ": ZONE}},
             "invalid character: found ` ` at 1"),
            ("adopt_node", {"remoteIp": "h", "remotePort": 1, "credentialKind": "Token",
                            "credential": " c ", "expectedIdentity": "x"},
             "unknown credential kind: Token"),
            ("adopt_node", {"remoteIp": "h", "remotePort": 1, "credentialKind": "nope",
                            "credential": "  "}, "enter the node's pairing code or token"),
            ("adopt_node", {"remoteIp": "h", "remotePort": 1, "credentialKind": "token",
                            "credential": "c", "expectedIdentity": IDENTITY.upper()},
             "invalid node identity: identity must be 64 lowercase hex characters"),
            ("watch_cluster_metrics", {"enabled": None},
             "invalid args `enabled` for command `watch_cluster_metrics`: "),
        ]
        self.connected()
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                self.assertTrue(self.app.call(command, args)["err"].startswith(error))
        self.assertEqual(self.sent(), [])
        self.app.call("disconnect")
        self.assertEqual(self.app.call("rename_node", {"nodeId": NODE, "name": "n"})["err"],
                         "not connected to daemon")

    def test_adoption_works_out_the_address_the_remote_node_reaches_the_cluster_at(self):
        self.connected()
        base = {"remoteIp": " 10.1.1.1 ", "remotePort": 9178, "credentialKind": "token",
                "credential": "  secret  ", "remoteDisplayName": " d "}
        cases = [
            ({}, "10.0.0.1:9179"),
            ({"peerPort": 9200}, "10.0.0.1:9200"),
            ({"ourAdvertiseAddress": ""}, "10.0.0.1:9179"),
            ({"ourAdvertiseAddress": "  "}, "  "),
            ({"ourAdvertiseAddress": "h:1", "expectedIdentity": " %s " % IDENTITY}, "h:1"),
        ]
        total = 0
        for more, advertise in cases:
            with self.subTest(more=more):
                self.assertIsNone(self.app.call("adopt_node", dict(base, **more))["ok"])
                total += 1 if more.get("ourAdvertiseAddress", "").startswith(("h", " ")) else 2
                request = self.sent(total)[-1]
                self.assertEqual(list(request.items()), [
                    ("type", "adopt_node"), ("remote_ip", " 10.1.1.1 "), ("remote_port", 9178),
                    ("credential", {"kind": "token", "token": "secret"}),
                    ("expected_identity", IDENTITY if "expectedIdentity" in more else None),
                    ("our_advertise_address", advertise), ("display_name", " d ")])
        asked = [r for r in self.sent() if r["type"] == "get_local_addresses"]
        self.assertEqual(len(asked), 3)
        self.assertEqual(self.app.call("get_local_addresses")["ok"], ["10.0.0.1", "192.168.1.5"])
        self.assertNotIn("secret", self.log_text())


class PairingSecretKeyOrder(FixtureCase):
    """The command's answer writes the status in the record's own key order; the event, built
    as a value like every event payload, in sorted order."""
    LOCKED = {"state": "locked", "kind": "generated", "single_use": True, "created_at": -5,
              "expires_at": 7, "locked_until": 9}
    fixture = {"set_pairing_secret": [
        {"when": {"request": {"mode": "clear"}}, "replies": [
            {"type": "pairing_secret_set", "status": STATUS}]},
        {"replies": [{"type": "pairing_secret_set", "code": "C-1", "link": "korvel://p",
                      "status": LOCKED}]}]}

    def test_the_answer_in_record_order_and_the_event_sorted(self):
        self.connected()
        cases = [
            ({"mode": "clear"}, STATUS, '{"code":null,"link":null,"status":'
             '{"state":"active","kind":"custom","single_use":false,"created_at":null,'
             '"expires_at":null,"locked_until":null}}',
             '{"status":{"created_at":null,"expires_at":null,"kind":"custom",'
             '"locked_until":null,"single_use":false,"state":"active"}}'),
            ({"mode": "generate", "single_use": True}, self.LOCKED,
             '{"code":"C-1","link":"korvel://p","status":{"state":"locked","kind":"generated",'
             '"single_use":true,"created_at":-5,"expires_at":7,"locked_until":9}}',
             '{"status":{"created_at":-5,"expires_at":7,"kind":"generated","locked_until":9,'
             '"single_use":true,"state":"locked"}}'),
        ]
        for request, status, answer, payload in cases:
            with self.subTest(request=request):
                call_id = self.app.next_id
                self.assertIn("ok", self.app.call("set_pairing_secret", {"request": request}))
                self.assertEqual(self.app.raw_line(lambda l: l.get("id") == call_id),
                                 '{"id":%d,"ok":%s}' % (call_id, answer))
                self.event("korvel:pairing-secret-set", lambda p: p == {"status": status})
                self.assertEqual(self.app.raw_line(
                    lambda l: l.get("event") == "korvel:pairing-secret-set"
                    and l["payload"]["status"] == status),
                    '{"event":"korvel:pairing-secret-set","to":"*","payload":%s}' % payload)


class WaitingCommands(FixtureCase):
    fixture = {
        "set_pairing_secret": [
            {"when": {"request": {"mode": "clear"}}, "replies": [
                {"type": "pairing_secret_set", "status": STATUS}]},
            {"when": {"request": {"mode": "custom", "secret": " p w ", "expires_in_secs": None,
                                  "single_use": True}},
             "replies": [{"type": "pairing_secret_set", "status": STATUS, "code": "C-123",
                          "link": "korvel://pair"}]},
            {"replies": [{"type": "error", "message": "pairing is locked"}]}],
        "create_watch_token": [{"type": "watch_token_created", "token": TOKEN,
                                "secret": "wt-secret"}],
        "list_watch_tokens": [{"type": "watch_token_list", "tokens": [TOKEN]}],
        "revoke_watch_token": [{"type": "watch_token_list", "tokens": []}],
    }

    def test_the_pairing_secret_reaches_only_the_waiting_command(self):
        self.connected()
        self.assertEqual(self.app.call("set_pairing_secret", {"request": {"mode": "clear"}})["ok"],
                         {"code": None, "link": None, "status": STATUS})
        answer = self.app.call("set_pairing_secret", {"request": {
            "mode": "custom", "secret": " p w ", "single_use": True}})["ok"]
        self.assertEqual(list(answer), ["code", "link", "status"])
        self.assertEqual((answer["code"], answer["link"]), ("C-123", "korvel://pair"))
        self.assertEqual(self.app.call("set_pairing_secret", {"request": {
            "mode": "generate", "single_use": False}})["err"], "pairing is locked")
        events = [l["payload"] for l in self.app.other
                  if l.get("event") == "korvel:pairing-secret-set"]
        self.assertEqual(events, [{"status": STATUS}, {"status": STATUS}])
        self.assertEqual(self.sent()[2]["request"], {"mode": "generate", "expires_in_secs": None,
                                                     "single_use": False})
        for request, reason in [({"mode": "generate"}, "missing field `single_use`"),
                                ({"mode": "custom", "single_use": True}, "missing field `secret`")]:
            self.assertEqual(self.app.call("set_pairing_secret", {"request": request})["err"],
                             "invalid args `request` for command `set_pairing_secret`: " + reason)
        self.assertEqual(len(self.sent()), 3)
        log = self.log_with("set_pairing_secret")
        for secret in (" p w ", "C-123", "korvel://pair"):
            self.assertNotIn(secret, log)
        self.assertNotIn("C-123", str(self.app.other))

    def test_watch_tokens(self):
        self.assertEqual(self.app.call("watch_tokens_list")["err"], "not connected to daemon")
        self.connected()
        created = self.app.call("watch_token_create", {"label": "ci", "scopes": ["read"]})["ok"]
        self.assertEqual(created, {"token": TOKEN, "secret": "wt-secret"})
        self.assertEqual(list(created), ["token", "secret"])
        # Each token's keys in the record's own order, not sorted.
        table_order = ["id", "label", "scopes", "created_at", "last_used_at", "expires_at",
                       "revoked_at"]
        self.assertEqual(list(created["token"]), table_order)
        listed = self.app.call("watch_tokens_list")["ok"]
        self.assertEqual(listed, [TOKEN])
        self.assertEqual(list(listed[0]), table_order)
        self.assertEqual(self.app.call("watch_token_revoke", {"tokenId": "t1"})["ok"], [])
        self.assertEqual(self.sent(3), [
            {"type": "create_watch_token", "label": "ci", "scopes": ["read"], "expires_at": None},
            {"type": "list_watch_tokens"}, {"type": "revoke_watch_token", "token_id": "t1"}])
        answer = self.app.call("watch_token_create", {"label": "x", "scopes": [],
                                                      "expiresAt": "tomorrow"})
        self.assertTrue(answer["err"].startswith(
            "invalid args `expiresAt` for command `watch_token_create`: "), answer)
        self.assertEqual(len(self.sent()), 3)


class ClusterEvents(FixtureCase):
    def test_cluster_messages_become_their_events(self):
        self.connected()
        ack = {"node_id": None, "ok": True, "message": "m"}
        cases = [
            ({"type": "daemon_restart_ack", "ok": True, "message": "m"},
             "korvel:cluster-action-ack", dict(ack, action="restart_node_daemon")),
            ({"type": "tls_setup_ack", "node_id": "n", "ok": True, "message": "m"},
             "korvel:cluster-action-ack", dict(ack, action="enable_tls", node_id="n")),
            ({"type": "tunnel_setup_ack", "ok": True, "message": "m"},
             "korvel:cluster-action-ack", {"action": "enable_tunnel_cluster", "ok": True,
                                           "message": "m"}),
            ({"type": "node_claim", "node_id": None, "node_name": "n", "endpoint_id": "e",
              "account": "a", "issued_at": -5, "signature": "s"}, "korvel:node-claim",
             {"node_id": None, "node_name": "n", "endpoint_id": "e", "account": "a",
              "issued_at": -5, "signature": "s"}),
            ({"type": "node_controllers", "node_id": NODE, "controllers": None},
             "korvel:node-controllers", {"node_id": NODE, "controllers": None, "zone": None}),
            ({"type": "unsupported_request", "request_type": "x", "message": "m"},
             "korvel:error", {"request_type": "x", "message": "m"}),
            ({"type": "client_artifact_error", "kind": "cli", "platform": "linux",
              "message": "m"}, "korvel:client-artifact-error",
             {"kind": "cli", "platform": "linux", "message": "m"}),
        ]
        for message, event, payload in cases:
            with self.subTest(message=message["type"]):
                self.push(message)
                self.assertEqual(self.event(event, lambda p: p == payload), payload)
        self.push({"type": "daemon_update_ack", "ok": False, "message": "m"},
                  {"type": "watch_token_list", "tokens": []},
                  {"type": "client_artifact_chunk", "kind": "cli", "platform": "linux",
                   "version": "1", "sha256": "00", "filename": "f", "total_size": 4, "offset": 0,
                   "data": "AAAA", "last": True},
                  {"type": "cluster_action_ack", "action": "end", "ok": True, "message": ""})
        self.event("korvel:cluster-action-ack", lambda p: p["action"] == "end")
        names = [l["event"] for l in self.app.other if "event" in l][-3:]
        self.assertEqual(names, ["korvel:daemon-update-ack", "korvel:cluster-action-ack",
                                 "korvel:cluster-action-ack"])
        self.assertIn("dropping a client artifact stream no verified download asked for",
                      self.log_with("no verified download"))


if __name__ == "__main__":
    unittest.main()
