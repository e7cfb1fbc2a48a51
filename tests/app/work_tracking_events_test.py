"""The node's factory, plugin, time, usage, note, vault, SSH, team and forge messages as the
front-end events korvel_app --headless emits for them; a factory share's creation, which waits
for the node's reply; and report attachments and notes brought onto this machine window by
window, against korvel-testnode's fixtures and its record."""

import base64
import json
import os
import re
import time
import unittest

from fixture_case import FixtureCase, b64

NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
ACCOUNT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
CARD = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
REPORT = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
ATTACHMENT = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"
MIB = 1048576
SHARE = {"id": CARD, "role": "home", "name": "with Ann",
         "home": {"label": "Bob", "node_id": NODE, "identity": "ab" * 32, "addresses": [],
                  "tunnel_endpoint_id": None, "relay_url": None},
         "guest": None, "account_ids": [ACCOUNT], "project_ids": [], "partner_users": [],
         "created_at": "2026-01-02T03:04:05Z", "invite_expires_at": None, "accepted_at": None,
         "revoked_at": None, "connected": False, "last_error": None,
         "updated_at": "2026-01-02T03:04:05Z"}
LINK = "korvel://share/invite-secret-5f1c"


CONNECTION_START_EVENTS = ("korvel:connected", "korvel:cluster-config", "korvel:cluster-status")


def from_pushed(lines):
    """The events among `lines`, without those of the connection's own start (its greeting and
    the node's answers to the two requests a connection begins with, which may come late on a
    busy machine)."""
    return [line for line in lines if "event" in line
            and line["event"] not in CONNECTION_START_EVENTS
            and not (line["event"] == "korvel:error" and line["payload"].get("request_type")
                     in ("cluster_status", "get_cluster_config"))]


class PushCase(FixtureCase):
    connect_first = True

    def marker(self):
        """Pushes a message whose event follows every event of what was pushed before it, and
        gives the events that came before that one."""
        self.node.push(json.dumps({"type": "vaults_changed"}))
        marker = self.events("korvel:vaults-changed", 1)[0]
        before = self.app.other[:self.app.other.index(marker)]
        self.app.other.remove(marker)
        return from_pushed(before)

    def events_of(self, *messages):
        """The events that the messages, pushed now, become."""
        self.marker()  # whatever came before is behind us
        self.app.other.clear()
        self.node.push(*(json.dumps(m) for m in messages))
        return self.marker()


class Events(PushCase):

    def check_events(self, cases):
        for message, event, payload in cases:
            with self.subTest(message=message["type"]):
                self.app.other.clear()
                self.node.push(json.dumps(message))
                got = self.events(event, 1)[0]["payload"]
                self.assertEqual(got, payload)
                self.assertEqual(list(got), sorted(payload) if isinstance(payload, dict)
                                 and "type" not in payload else list(payload))

    def test_messages_become_their_events_with_their_fields(self):
        self.check_events([
            ({"type": "factory_action_result", "request_id": "r", "project_id": ACCOUNT,
              "item_id": CARD, "ok": True, "message": "moved"},
             "korvel:factory-action-result",
             {"request_id": "r", "account_id": None, "project_id": ACCOUNT, "card_id": None,
              "item_id": CARD, "ok": True, "message": "moved"}),
            ({"type": "factory_error", "card_id": CARD.upper(), "message": "no"},
             "korvel:factory-error",
             {"account_id": None, "project_id": None, "card_id": CARD, "message": "no"}),
            ({"type": "factory_repos", "request_id": "r", "account_id": ACCOUNT, "repos": []},
             "korvel:factory-repos",
             {"request_id": "r", "account_id": ACCOUNT, "repos": [], "error": None}),
            ({"type": "note_error", "node_id": None, "message": "gone"}, "korvel:note-error",
             {"node_id": None, "vault_id": None, "path": None, "request_id": None,
              "message": "gone"}),
            ({"type": "note_binary", "node_id": "n", "vault_id": "v", "path": "a.png",
              "data": b64(b"\x01"), "mime": "image/png", "sha256": "s"}, "korvel:note-binary",
             {"node_id": "n", "vault_id": "v", "path": "a.png", "data_base64": "AQ==",
              "mime": "image/png", "sha256": "s"}),
            ({"type": "note_binary", "node_id": "n", "vault_id": "v", "path": "e", "data": "",
              "mime": "m", "sha256": "s"}, "korvel:note-binary",
             {"node_id": "n", "vault_id": "v", "path": "e", "data_base64": "", "mime": "m",
              "sha256": "s"}),
            ({"type": "note_list", "vault_id": "v", "vault_dir": "/v", "entries": [],
              "folder_colors": {}}, "korvel:note-list",
             {"node_id": None, "vault_id": "v", "vault_dir": "/v", "entries": [],
              "folder_colors": {}, "last_sync_unix": None}),
            ({"type": "notes_sync_result", "node_id": "n", "vault_id": "v", "direction": "both",
              "pulled": 2, "pushed": 0, "last_sync_unix": -5}, "korvel:notes-sync-result",
             {"node_id": "n", "vault_id": "v", "direction": "both", "pulled": 2, "pushed": 0,
              "last_sync_unix": -5, "error": None}),
            ({"type": "notes_settings_error", "message": "bad"}, "korvel:notes-settings-error",
             {"node_id": None, "vault_id": None, "message": "bad"}),
            ({"type": "open_router_settings", "settings": {"api_key_set": True}},
             "korvel:openrouter-settings", {"api_key_set": True, "api_key_source": None}),
            ({"type": "open_router_settings_error", "message": "m"},
             "korvel:openrouter-settings-error", {"message": "m"}),
            ({"type": "ssh_connect_failed", "node_id": "n", "connection_id": CARD.upper(),
              "reason": "host_key_changed", "detail": "d"}, "korvel:ssh-connect-failed",
             {"node_id": "n", "connection_id": CARD, "reason": "host_key_changed", "detail": "d",
              "public_key": None, "fingerprint": None}),
            ({"type": "ssh_credentials", "node_id": "n", "credentials": []},
             "korvel:ssh-credentials", {"node_id": "n", "credentials": []}),
            ({"type": "worker_result_received", "team_id": ACCOUNT, "worker_session_id": CARD,
              "reported_via": "stop_hook_fallback", "reported_count": 3, "total_workers": 2},
             "korvel:team-worker-result-received",
             {"team_id": ACCOUNT, "worker_session_id": CARD, "success": None, "result": None,
              "reported_via": "stop_hook_fallback", "reported_count": 3, "total_workers": 2}),
            ({"type": "agent_model_list", "models": [],
              "fetched_at": "2026-01-02T03:04:05.000001Z"}, "korvel:agent-model-list",
             {"provider": None, "node_id": None, "models": [], "defaults": [],
              "fetched_at": "2026-01-02T03:04:05.000001Z", "error": None}),
            ({"type": "team_deleted", "team_id": ACCOUNT}, "korvel:team-deleted",
             {"team_id": ACCOUNT}),
            ({"type": "github_error", "message": "rate limited"}, "korvel:github-error",
             {"account_id": None, "request_id": None, "message": "rate limited"}),
            ({"type": "github_project_item_moved", "request_id": "r", "account_id": ACCOUNT,
              "project_id": "p", "item_id": "i", "ok": False, "message": "m",
              "missing_scope": None}, "korvel:github-project-item-moved",
             {"request_id": "r", "account_id": ACCOUNT, "project_id": "p", "item_id": "i",
              "ok": False, "message": "m", "missing_scope": None}),
            ({"type": "azure_devops_build_log", "account_id": ACCOUNT, "project": "p",
              "build_id": 7, "log_id": 2, "log": "", "truncated": True},
             "korvel:azure-devops-build-log",
             {"account_id": ACCOUNT, "project": "p", "build_id": 7, "log_id": 2, "log": "",
              "truncated": True}),
            ({"type": "gitlab_error", "message": "m"}, "korvel:gitlab-error",
             {"account_id": None, "message": "m"}),
            ({"type": "vaults_changed"}, "korvel:vaults-changed", {}),
        ])

    def test_plugin_time_and_usage_messages_go_in_their_wire_form(self):
        self.check_events([
            ({"type": "plugin_view_rendered", "node_id": "n", "plugin_id": "p", "view_id": "v",
              "reply": {}}, "korvel:plugin-view",
             {"type": "plugin_view_rendered", "node_id": "n", "plugin_id": "p", "view_id": "v",
              "reply": {}}),
            ({"type": "plugin_error", "message": "broken", "plugin_id": "p"},
             "korvel:plugin-error", {"type": "plugin_error", "plugin_id": "p",
                                     "message": "broken"}),
            ({"type": "time_data", "from": "2026-01-01T00:00:00+01:00",
              "to": "2026-01-02T00:00:00Z", "projects": [], "entries": [], "syncs": []},
             "korvel:time-data",
             {"type": "time_data", "from": "2025-12-31T23:00:00Z", "to": "2026-01-02T00:00:00Z",
              "projects": [], "entries": [], "syncs": []}),
            ({"type": "usage_error", "message": "m"}, "korvel:usage-error",
             {"type": "usage_error", "message": "m"}),
        ])

    def test_the_settings_of_a_vault_are_its_record_and_the_node(self):
        settings = {"vault_id": "v", "name": "Notes", "held": True, "nodes": ["n"],
                    "configured": True, "enabled": True, "local_dir": None, "user": None,
                    "resolved_dir": "/v", "bucket": "b", "prefix": None, "endpoint": None,
                    "region": None, "access_key_set": True, "secret_key_set": False,
                    "sync_interval_secs": 60, "sync_enabled": True}
        self.node.push(json.dumps({"type": "notes_settings", "node_id": None,
                                   "settings": settings}))
        got = self.events("korvel:notes-settings", 1)[0]["payload"]
        self.assertEqual(got, dict(settings, node_id=None))
        self.assertEqual(len(got), 18)

    def test_messages_without_an_event(self):
        self.assertEqual(self.events_of(
            {"type": "factory_share_created", "request_id": "nobody", "share": SHARE,
             "link": LINK},
            {"type": "usage_rows", "rows": [], "request_id": "r"},
            {"type": "team_roster", "team_id": ACCOUNT, "members": []}), [])
        self.assertNotIn(LINK, self.log_text())


class ShareCreation(PushCase):
    fixture = {"create_factory_share": [
        {"when": {"name": "refused"},
         "replies": [{"type": "factory_action_result", "request_id": None, "ok": True,
                      "message": "sharing is off on this node"}]},
        {"when": {"name": "silent"}, "replies": []},
        {"replies": [{"type": "factory_share_created", "request_id": None, "share": SHARE,
                      "link": LINK}]}]}
    args = {"name": "with Ann", "label": "Bob", "accountIds": [ACCOUNT.upper()],
            "projectIds": [], "partnerUsers": ["ann"], "requestId": "share-1"}

    def test_the_share_and_its_link(self):
        answer = self.app.call("factory_create_share", self.args)
        self.assertEqual(list(answer["ok"]), ["share", "link"])
        self.assertEqual(answer["ok"], {"share": SHARE, "link": LINK})
        request = self.requests(1, kind="create_factory_share")[0]
        self.assertEqual(request, {"type": "create_factory_share", "name": "with Ann",
                                   "label": "Bob", "account_ids": [ACCOUNT], "project_ids": [],
                                   "partner_users": ["ann"], "expires_secs": None,
                                   "node_id": None, "request_id": "share-1"})
        self.assertEqual(list(request), ["type", "name", "label", "account_ids", "project_ids",
                                         "partner_users", "expires_secs", "node_id",
                                         "request_id"])
        # A second reply under the same request id, after the command ended, changes nothing.
        self.assertEqual(self.events_of({"type": "factory_share_created",
                                         "request_id": "share-1", "share": SHARE,
                                         "link": LINK}), [])
        self.assertNotIn(LINK, self.log_text())

    def test_a_refusal_answers_its_text_and_emits_nothing(self):
        self.assertEqual(self.err("factory_create_share", dict(self.args, name="refused",
                                                               expiresSecs=0)),
                         "sharing is off on this node")
        self.assertEqual(self.requests(1, kind="create_factory_share")[0]["expires_secs"], 0)
        self.assertFalse([l for l in self.app.other + self.marker()
                          if l.get("event") == "korvel:factory-action-result"])

    def test_the_connection_ending_ends_the_wait_and_the_one_waiting_for_its_turn(self):
        first = self.start("factory_create_share", dict(self.args, name="silent"))
        self.requests(1, kind="create_factory_share")
        # The same request id: the second waits for the first one's answer before it goes out.
        second = self.start("factory_create_share", dict(self.args, name="silent"))
        time.sleep(0.3)
        self.assertEqual(len(self.requests(kind="create_factory_share")), 1)
        self.assertIsNone(self.app.call("disconnect")["ok"])
        for call in (first, second):
            self.assertEqual(self.finish(call, timeout=2)["err"],
                             "connection lost before the share was created")
        self.assertEqual(self.err("factory_create_share", self.args), "not connected to daemon")

    def test_no_reply_within_thirty_seconds(self):
        call = self.start("factory_create_share", dict(self.args, name="silent"))
        self.assertEqual(self.finish(call, timeout=45)["err"],
                         "timed out waiting for the node to create the share")
        # The waiter is gone: a late reply reaches neither a command nor the front end.
        self.assertEqual(self.events_of({"type": "factory_share_created",
                                         "request_id": "share-1", "share": SHARE,
                                         "link": LINK}), [])


def attachment_chunk(offset, data, total):
    return {"type": "report_attachment_chunk", "request_id": None, "offset": offset,
            "total": total, "mime": "application/pdf", "data": b64(data)}


def by_offset(*windows):
    return [{"when": {"offset": offset}, "replies": [reply]} for offset, reply in windows]


class Downloads(FixtureCase):
    connect_first = True
    big = bytes(range(256)) * (MIB // 256) * 2 + b"tail"
    fixture = {
        "read_report_attachment_chunk": [
            {"when": {"attachment_id": ATTACHMENT, "offset": 0},
             "replies": [attachment_chunk(0, big[:MIB], len(big))]},
            {"when": {"attachment_id": ATTACHMENT, "offset": MIB},
             "replies": [attachment_chunk(MIB, big[MIB:2 * MIB], len(big))]},
            {"when": {"attachment_id": ATTACHMENT, "offset": 2 * MIB},
             "replies": [attachment_chunk(2 * MIB, big[2 * MIB:], len(big))]},
            {"when": {"attachment_id": CARD},
             "replies": [attachment_chunk(0, b"x" * MIB, MIB)]},
            {"when": {"attachment_id": ACCOUNT},
             "replies": [attachment_chunk(0, b"", 0)]},
            {"replies": [{"type": "report_attachment_chunk_error", "request_id": None,
                          "message": "attachment not found"}]}],
        "read_note_chunk": [
            {"when": {"path": "stalls.md"},
             "replies": [{"type": "fs_chunk", "request_id": None, "node_id": "n", "data": "",
                          "offset": 0, "total_size": 9, "eof": False}]},
            {"replies": [{"type": "fs_chunk", "request_id": None, "node_id": "n",
                          "data": b64(b"# Notes\n"), "offset": 0, "total_size": 8,
                          "eof": True}]}],
    }

    def setUp(self):
        super().setUp()
        self.write_user_dirs()

    def part_files(self, folder):
        return [n for n in self.listing(folder) if n.endswith(".part")]

    def test_an_attachment_in_windows_of_one_mebibyte(self):
        saved = self.ok("download_report_attachment_to_downloads",
                        {"reportId": REPORT.upper(), "attachmentId": "{%s}" % ATTACHMENT,
                         "filename": "../../report.pdf"})
        self.assertEqual(saved, os.path.join(self.downloads, "report.pdf"))
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), self.big)
        sent = self.requests(3, kind="read_report_attachment_chunk")
        self.assertEqual([(r["offset"], r["len"]) for r in sent],
                         [(0, MIB), (MIB, MIB), (2 * MIB, MIB)])
        self.assertEqual(list(sent[0]), ["type", "request_id", "report_id", "attachment_id",
                                         "offset", "len", "node_id"])
        self.assertEqual((sent[0]["report_id"], sent[0]["attachment_id"], sent[0]["node_id"]),
                         (REPORT, ATTACHMENT, None))
        self.assertEqual(self.progress(), [
            {"path": ATTACHMENT, "received": n, "total": len(self.big)}
            for n in (MIB, 2 * MIB, len(self.big))])
        again = self.ok("download_report_attachment_to_downloads",
                        {"reportId": REPORT, "attachmentId": ATTACHMENT, "filename": "report.pdf",
                         "nodeId": "n2"})
        self.assertEqual(again, os.path.join(self.downloads, "report (1).pdf"))
        self.assertEqual(self.requests(6, kind="read_report_attachment_chunk")[-1]["node_id"], "n2")

    def test_exactly_one_window_and_an_empty_attachment(self):
        dest = os.path.join(self.home.root, "one.bin")
        self.assertIsNone(self.ok("download_report_attachment_to_path",
                                  {"reportId": REPORT, "attachmentId": CARD, "destPath": dest}))
        self.assertEqual(os.path.getsize(dest), MIB)
        self.assertEqual(len(self.requests(1, kind="read_report_attachment_chunk")), 1)
        empty = os.path.join(self.home.root, "empty.bin")
        self.assertIsNone(self.ok("download_report_attachment_to_path",
                                  {"reportId": REPORT, "attachmentId": ACCOUNT,
                                   "destPath": empty}))
        self.assertEqual(os.path.getsize(empty), 0)
        self.assertEqual(self.progress()[-1], {"path": ACCOUNT, "received": 0, "total": 0})
        self.assertEqual(len(self.requests(2, kind="read_report_attachment_chunk")), 2)

    def test_a_failed_download_leaves_the_destination_as_it_was(self):
        dest = os.path.join(self.home.root, "kept.pdf")
        with open(dest, "wb") as f:
            f.write(b"old")
        self.assertEqual(self.err("download_report_attachment_to_path",
                                  {"reportId": REPORT, "attachmentId": REPORT, "destPath": dest}),
                         "attachment not found")
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(self.part_files(self.home.root), [])
        missing = os.path.join(self.home.root, "no", "such", "x.pdf")
        # The partial file's path once, then the words of the folder's refusal after its path.
        self.assertRegex(self.err("download_report_attachment_to_path",
                                  {"reportId": REPORT, "attachmentId": CARD, "destPath": missing}),
                         r"^failed to create %s\.x\.pdf\.[^/]+\.part: "
                         r"No such file or directory \(os error 2\)$"
                         % re.escape(os.path.join(self.home.root, "no", "such") + os.sep))

    def test_one_window_for_the_front_end(self):
        answer = self.ok("read_report_attachment_chunk",
                         {"reportId": REPORT, "attachmentId": ATTACHMENT, "offset": MIB})
        self.assertEqual(list(answer), ["data_base64", "total"])
        self.assertEqual(base64.b64decode(answer["data_base64"]), self.big[MIB:2 * MIB])
        self.assertEqual(answer["total"], len(self.big))
        self.assertEqual(self.err("read_report_attachment_chunk",
                                  {"reportId": REPORT, "attachmentId": REPORT, "offset": 0}),
                         "attachment not found")
        self.assertEqual(self.err("read_report_attachment_chunk",
                                  {"reportId": "abc", "attachmentId": ATTACHMENT, "offset": 0}),
                         "invalid length: found 3")
        self.assertIsNone(self.app.call("disconnect")["ok"])
        # Without a node the connection is reported before the identifiers are looked at; the
        # downloads judge the identifiers first.
        self.assertEqual(self.err("read_report_attachment_chunk",
                                  {"reportId": "abc", "attachmentId": ATTACHMENT, "offset": 0}),
                         "not connected to daemon")
        for cmd, extra in [("download_report_attachment_to_downloads", {"filename": "f"}),
                           ("download_report_attachment_to_path", {"destPath": "/tmp/x"})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.err(cmd, dict({"reportId": REPORT, "attachmentId": "abc"},
                                                    **extra)), "invalid length: found 3")
                self.assertEqual(self.err(cmd, dict({"reportId": REPORT,
                                                     "attachmentId": ATTACHMENT}, **extra)),
                                 "not connected to daemon")

    def test_notes(self):
        saved = self.ok("note_download_to_downloads",
                        {"path": "daily/today.md", "filename": "today.md", "vaultId": "work"})
        self.assertEqual(saved, os.path.join(self.downloads, "today.md"))
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), b"# Notes\n")
        request = self.requests(1, kind="read_note_chunk")[0]
        self.assertEqual(list(request), ["type", "request_id", "path", "offset", "len", "node_id",
                                         "vault_id"])
        self.assertEqual((request["path"], request["len"], request["node_id"],
                          request["vault_id"]), ("daily/today.md", 8 * MIB, None, "work"))
        self.assertEqual(self.progress(), [{"path": "daily/today.md", "received": 8, "total": 8}])
        dest = os.path.join(self.home.root, "copy.md")
        self.assertIsNone(self.ok("note_download_to_path",
                                  {"path": "a.md", "destPath": dest, "nodeId": "n"}))
        self.assertEqual(self.requests(2, kind="read_note_chunk")[-1]["node_id"], "n")
        self.assertEqual(self.err("note_download_to_downloads",
                                  {"path": "stalls.md", "filename": "stalls.md"}),
                         "download stalled: empty chunk before end of file")
        self.assertEqual(self.part_files(self.downloads), [])
        self.assertNotIn("stalls.md", self.listing(self.downloads))


if __name__ == "__main__":
    unittest.main()
