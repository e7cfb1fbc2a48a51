"""Agents, their documents and assets through korvel_app --headless against korvel-testnode: the
request each command sends as the node records it, the checks that send nothing, and the node's
agent messages as the events they become, in the order the node sent them."""

import base64
import json
import unittest

from fixture_case import FixtureCase

AGENT = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
OTHER = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
RUN = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
NODE = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
SESSION = {"id": OTHER, "name": None, "mode": "pty", "working_dir": "/w", "model": None,
           "created_at": "2026-01-02T03:04:05Z", "last_active": "2026-01-02T03:04:05Z",
           "attached_clients": 0}
DOC = {"id": RUN, "scope": {"kind": "user"}, "targets": [],
       "created_at": "2026-01-02T03:04:05Z", "updated_at": "2026-01-02T03:04:05Z"}


class Agents(FixtureCase):
    connect_first = True

    def refused(self, cases):
        for cmd, args, text in cases:
            with self.subTest(cmd=cmd, args=args):
                self.nothing_sent(cmd, args, text)

    def test_lifecycle_requests(self):
        a = {"agentId": "{%s}" % AGENT.upper()}
        self.check_requests([
            ("agent_list", {}, {"type": "list_agents"}),
            ("agent_create", {"title": "", "provider": "codex", "settings": {},
                              "workspaceKind": "common"},
             {"type": "create_agent", "pinned_node_id": None, "title": "", "provider": "codex",
              "model": None, "permission_mode": None, "effort": None, "mcp_servers": None,
              "run_as_user": None, "workspace_kind": "common", "workspace_dir": None,
              "attachments": []}),
            ("agent_create", {"title": "t", "projectId": OTHER.upper(), "provider": "claude",
                              "settings": {"model": "m", "accept_agent_messages": False,
                                           "pinned_node_id": NODE},
                              "workspaceKind": "project", "workspaceDir": "/w",
                              "attachments": [[None, None, "/a", "dir"]],
                              "owner": {"user": "u"}, "factoryProjectId": RUN,
                              "resumeConversation": "c", "layoutSlot": RUN},
             {"type": "create_agent", "pinned_node_id": NODE, "title": "t", "project_id": OTHER,
              "provider": "claude", "model": "m", "permission_mode": None, "effort": None,
              "mcp_servers": None, "run_as_user": None, "workspace_kind": "project",
              "workspace_dir": "/w",
              "attachments": [{"node_id": None, "node_label": None, "path": "/a", "kind": "dir"}],
              "owner": {"user": "u", "team_shared": False}, "factory_project_id": RUN,
              "resume_conversation": "c", "layout_slot": RUN}),
            ("agent_open", a, {"type": "open_agent", "agent_id": AGENT}),
            ("agent_preload", dict(a, since={"seq": 4, "entry_id": RUN}),
             {"type": "preload_agent", "agent_id": AGENT, "since": {"seq": 4, "entry_id": RUN}}),
            ("agent_close", a, {"type": "close_agent", "agent_id": AGENT}),
            ("agent_rename", dict(a, title="n"), {"type": "rename_agent", "agent_id": AGENT,
                                                  "title": "n"}),
            ("agent_mark_read", dict(a, readAt="2026-03-04 03:04:05+02:00"),
             {"type": "mark_agent_read", "agent_id": AGENT, "read_at": "2026-03-04T01:04:05Z"}),
            ("agent_mark_read", dict(a, readAt="2026-03-04T23:30:00.5-01:00"),
             {"type": "mark_agent_read", "agent_id": AGENT, "read_at": "2026-03-05T00:30:00.500Z"}),
            ("agent_open_tui", a, {"type": "open_agent_in_tui", "agent_id": AGENT, "cols": None,
                                   "rows": None}),
            ("agent_retry", a, {"type": "retry_agent_turn", "agent_id": AGENT}),
            ("agent_start_fresh", dict(a, handoff=True), {"type": "start_fresh_agent",
                                                          "agent_id": AGENT, "handoff": True}),
            ("agent_stop_subagent", dict(a, taskId=" T-1 "),
             {"type": "stop_agent_subagent", "agent_id": AGENT, "task_id": " T-1 "}),
            ("agent_interrupt", a, {"type": "interrupt_agent", "agent_id": AGENT}),
            ("agent_stop", a, {"type": "stop_agent", "agent_id": AGENT}),
            ("agent_delete", a, {"type": "delete_agent", "agent_id": AGENT}),
        ])
        self.refused([
            ("agent_retry", {"agentId": "nope"}, "invalid agent id: ..."),
            ("agent_mark_read", {"agentId": "bad", "readAt": "yesterday"},
             "invalid read time: ..."),
            ("agent_mark_read", {"agentId": AGENT, "readAt": "2026-03-04T03:04:05"},
             "invalid read time: ..."),
            ("agent_mark_read", {"agentId": "bad"},
             "invalid args `readAt` for command `agent_mark_read`: command agent_mark_read "
             "missing required key readAt"),
            ("agent_create", {"title": "t", "projectId": "", "provider": "codex", "settings": {},
                              "workspaceKind": "common"},
             "invalid project id: invalid length: found 0"),
            ("agent_create", {"title": "t", "provider": "copilot"},
             "invalid args `provider` for command `agent_create`: unknown variant `copilot`..."),
            ("agent_open_tui", {"agentId": AGENT, "cols": 70000}, "invalid args `cols`..."),
        ])

    def test_conversation_shell_and_workspace_requests(self):
        a = {"agentId": AGENT}
        self.check_requests([
            ("agent_send", dict(a, text="hi", linkedNotes=[], files=[{"upload_id": RUN, "name": "f.txt"}]),
             {"type": "send_agent_message", "agent_id": AGENT, "text": "hi", "linked_notes": [],
              "files": [{"name": "f.txt", "upload_id": RUN}], "view_context": None}),
            ("agent_approve_permissions", dict(a, requestIds=[], remember=False),
             {"type": "approve_agent_permissions", "agent_id": AGENT, "request_ids": [],
              "answers": {}, "remember": False}),
            ("agent_resolve_assistant_action", dict(a, actionId=RUN,
                                                    outcome={"status": "declined"}),
             {"type": "resolve_assistant_action", "agent_id": AGENT, "action_id": RUN,
              "outcome": {"status": "declined", "detail": None}}),
            ("agent_set_report_tags", dict(a, tags=["x"], autoDeliver=True),
             {"type": "set_agent_report_tags", "agent_id": AGENT, "tags": ["x"],
              "auto_deliver": True}),
            ("agent_add_attachments", dict(a, items=[], workspaceDefault=None),
             {"type": "add_agent_attachments", "agent_id": AGENT, "items": [],
              "workspace_default": False}),
            ("agent_remove_attachments", dict(a, attachmentIds=[RUN.upper()]),
             {"type": "remove_agent_attachments", "agent_id": AGENT, "attachment_ids": [RUN]}),
            ("agent_attachment_statuses", dict(a, refresh=True),
             {"type": "get_agent_attachment_statuses", "agent_id": AGENT, "refresh": True}),
            ("agent_shell_run", dict(a, command="", cols=0, rows=0),
             {"type": "run_agent_shell", "agent_id": AGENT, "command": "", "cols": 0, "rows": 0}),
            ("agent_shell_input", dict(a, runId=RUN, data="\u0003"),
             {"type": "agent_shell_input", "agent_id": AGENT, "run_id": RUN, "data": "\u0003"}),
            ("agent_shell_cancel", dict(a, runId=RUN),
             {"type": "cancel_agent_shell", "agent_id": AGENT, "run_id": RUN}),
            ("agent_list_workspaces", {}, {"type": "list_agent_workspaces"}),
            ("agent_create_workspace", {"name": "w"},
             {"type": "create_agent_workspace", "name": "w", "node_id": None,
              "project_id": None}),
            ("agent_save_workspace", {"name": " w ", "nodeId": NODE, "dir": "/d"},
             {"type": "save_agent_workspace", "id": None, "name": " w ", "node_id": NODE,
              "dir": "/d", "project_id": None}),
            ("agent_delete_workspace", {"id": RUN}, {"type": "delete_agent_workspace", "id": RUN}),
            ("agent_move_to_workspace", dict(a, target={"kind": "with_chat", "agent_id": OTHER}),
             {"type": "move_agent_to_workspace", "agent_id": AGENT,
              "target": {"kind": "with_agent", "agent_id": OTHER}}),
            ("agent_relocate_workspace", dict(a, dir="/n", copySettings=False),
             {"type": "relocate_agent_workspace", "agent_id": AGENT, "dir": "/n",
              "copy_settings": False}),
            ("agent_set_workspace_instructions", dict(a, content=""),
             {"type": "set_agent_workspace_instructions", "agent_id": AGENT, "content": ""}),
            ("agent_start_conversations", {"requestId": RUN.upper(), "nodeId": "",
                                           "provider": "codex", "workspaceKind": "dedicated",
                                           "workspaceDir": "   ", "runAsUser": " bob "},
             {"type": "list_agent_start_conversations", "request_id": RUN, "node_id": None,
              "project_id": None, "provider": "codex", "workspace_kind": "dedicated",
              "run_as_user": " bob "}),
            ("agent_account", a, {"type": "get_agent_account", "agent_id": AGENT}),
            ("mcp_servers_list", {}, {"type": "list_mcp_servers", "node_id": None,
                                      "agent_id": None, "working_dir": None}),
        ])
        self.refused([
            ("agent_remove_attachments", {"agentId": "bad", "attachmentIds": ["x"]},
             "invalid attachment id: invalid character: found `x` at 0"),
            ("agent_resolve_assistant_action", dict(a, actionId="1", outcome={"status": "applied"}),
             "invalid action id: invalid length: found 1"),
            ("agent_shell_input", dict(a, runId="9", data="d"), "invalid run id: invalid length: "
                                                                "found 1"),
            ("agent_shell_cancel", {"agentId": "bad"}, "invalid args `runId`..."),
            ("agent_start_conversations", {"requestId": "1", "nodeId": "2", "provider": "codex",
                                           "workspaceKind": "common"}, "invalid length: found 1"),
            ("agent_start_conversations", {"requestId": RUN, "nodeId": " ", "provider": "codex",
                                           "workspaceKind": "common"}, "invalid character: ..."),
            ("mcp_servers_list", {"agentId": ""}, "invalid args `agentId` for command "
                                                  "`mcp_servers_list`: UUID parsing failed: ..."),
            ("agent_create_workspace", {"name": "w", "nodeId": ""}, "invalid args `nodeId`..."),
        ])

    def test_document_and_asset_requests(self):
        asset = {"id": RUN, "scope": {"kind": "project", "project_id": OTHER}, "kind": "skill",
                 "name": "s", "files": [], "providers": ["claude"],
                 "created_at": "2026-01-02T03:04:05Z", "updated_at": "2026-01-02T03:04:05Z"}
        self.check_requests([
            ("agent_docs_list", {}, {"type": "list_agent_docs"}),
            ("agent_docs_save", {"doc": DOC}, {"type": "save_agent_doc", "doc": dict(
                DOC, shared="")}),
            ("agent_docs_delete", {"id": RUN.replace("-", "")},
             {"type": "delete_agent_doc", "id": RUN}),
            ("agent_docs_discover", {"scope": {"kind": "user"}, "nodeId": "", "user": ""},
             {"type": "discover_agent_docs", "scope": {"kind": "user"}, "node_id": None}),
            ("agent_docs_preview", {"doc": DOC, "user": " "},
             {"type": "preview_agent_doc", "doc": dict(DOC, shared=""), "node_id": None,
              "user": " "}),
            ("agent_docs_apply", {"docId": RUN, "nodeId": NODE.upper()},
             {"type": "apply_agent_doc", "doc_id": RUN, "node_id": NODE, "overwrite": False,
              "bulk": False}),
            ("agent_docs_apply", {"docId": RUN, "targets": [], "user": "ann", "bulk": True},
             {"type": "apply_agent_doc", "doc_id": RUN, "targets": [], "node_id": None,
              "user": "ann", "overwrite": False, "bulk": True}),
            ("agent_vars_get", {}, {"type": "get_agent_vars"}),
            ("agent_vars_save", {"vars": {"updated_at": "2026-01-02T03:04:05Z"}},
             {"type": "save_agent_vars", "vars": {"defaults": {}, "nodes": {},
                                                  "title_instructions": "",
                                                  "project_title_instructions": {},
                                                  "updated_at": "2026-01-02T03:04:05Z"}}),
            ("agent_users_list", {}, {"type": "list_agent_users", "node_id": None}),
            ("agent_providers_list", {}, {"type": "list_agent_providers"}),
            ("agent_prune", {"scope": {"kind": "user"}, "apply": False},
             {"type": "prune_agent_files", "scope": {"kind": "user"}, "node_id": None,
              "apply": False}),
            ("agent_assets_list", {}, {"type": "list_agent_assets"}),
            ("agent_assets_delete", {"id": RUN}, {"type": "delete_agent_asset", "id": RUN}),
            ("agent_assets_status", {"scope": {"kind": "user"}, "user": ""},
             {"type": "get_agent_asset_status", "scope": {"kind": "user"}, "node_id": None}),
            ("agent_assets_apply", {"ids": [RUN, RUN], "overwrite": True},
             {"type": "apply_agent_assets", "ids": [RUN, RUN], "node_id": None,
              "overwrite": True, "bulk": False}),
        ])
        sent = self.sent_one("agent_assets_save", {"asset": asset})
        self.assertEqual(list(sent["asset"]), ["id", "scope", "kind", "name", "files",
                                               "providers", "applies_to", "created_at",
                                               "updated_at", "deleted"])
        self.assertEqual((sent["asset"]["applies_to"], sent["asset"]["deleted"]), ({}, False))
        self.refused([
            ("agent_docs_status", {"docId": "bad", "nodeId": "abc"}, "invalid doc_id: ..."),
            ("agent_docs_status", {"docId": RUN, "nodeId": "123"},
             "invalid node_id: invalid length: found 3"),
            ("agent_docs_delete", {"id": ""}, "invalid id: invalid length: found 0"),
            ("agent_docs_delete", {"id": 5}, "invalid args `id`..."),
            ("agent_assets_apply", {"ids": [RUN, "2"]}, "invalid id: invalid length: found 1"),
            ("agent_assets_apply", {"ids": [1]}, "invalid args `ids`..."),
            ("agent_prune", {"scope": {"kind": "user"}}, "invalid args `apply`..."),
            ("agent_docs_save", {"doc": {"id": RUN, "scope": {"kind": "user"}}},
             "invalid args `doc`..."),
        ])

    def test_events_in_the_order_the_node_sent_them(self):
        shell = [
            {"type": "agent_shell_started", "agent_id": AGENT, "run_id": RUN, "command": "ls"},
            {"type": "agent_shell_output", "agent_id": AGENT, "run_id": RUN, "data": "a\r\n"},
            {"type": "agent_shell_prompt", "agent_id": AGENT, "run_id": RUN, "echo_off": True},
            {"type": "agent_shell_output", "agent_id": AGENT, "run_id": RUN, "data": "b"},
            {"type": "agent_shell_exited", "agent_id": AGENT, "run_id": RUN, "code": -1},
        ]
        for message in shell:
            self.node.push(json.dumps(message))
        got = self.events("korvel:agent-shell", len(shell))
        self.assertEqual([e["payload"] for e in got], shell)
        self.assertEqual([list(e["payload"]) for e in got], [list(m) for m in shell])
        self.node.push(json.dumps({"type": "agent_tui_opened", "agent_id": AGENT,
                                   "session": SESSION}))
        self.node.push(json.dumps({"type": "agent_delta", "agent_id": AGENT, "entry_id": RUN,
                                   "recorded_at": "2026-01-02T05:04:05+02:00", "line": "l"}))
        self.node.push(json.dumps({"type": "agent_idle", "session_id": OTHER,
                                   "working_dir": "/w"}))
        self.node.push(json.dumps({"type": "voice_spoken", "request_id": "v", "sample_rate": 16000,
                                   "pcm": base64.b64encode(b"\x01").decode()}))
        self.node.push(json.dumps({"type": "knowledge_entries", "entries": []}))
        self.node.push(json.dumps({"type": "agent_asset_deleted", "id": RUN.upper()}))
        self.node.push(json.dumps({"type": "agent_pruned", "node_id": "n", "user": "u",
                                   "scope": {"kind": "user"}, "applied": False, "files": []}))
        created = self.events("korvel:session-created", 1)[0]
        opened = self.events("korvel:agent-tui-opened", 1)[0]
        self.assertLess(self.app.other.index(created), self.app.other.index(opened))
        self.assertEqual(created["payload"]["session"]["id"], OTHER)
        self.assertEqual(opened["payload"], {"agent_id": AGENT, "session_id": OTHER})
        self.assertEqual(self.events("korvel:agent-delta", 1)[0]["payload"], {
            "agent_id": AGENT, "entry_id": RUN, "line": "l", "recorded_at": "2026-01-02T03:04:05Z",
            "reset": False})
        self.assertEqual(self.events("korvel:agent-idle", 1)[0]["payload"], {
            "agent_id": None, "detail": "", "session_id": OTHER, "session_name": None,
            "title": None, "working_dir": "/w"})
        self.assertIn("event: agent idle", self.log_with("event: agent idle"))
        self.assertEqual(self.events("korvel:voice-spoken", 1)[0]["payload"], {
            "error": None, "pcm": "AQ==", "request_id": "v", "sample_rate": 16000})
        self.assertEqual(self.events("korvel:knowledge-entries", 1)[0]["payload"],
                         {"entries": [], "kind": None})
        self.assertEqual(self.events("korvel:agent-asset-deleted", 1)[0]["payload"], {"id": RUN})
        self.assertEqual(self.events("korvel:agent-pruned", 1)[0]["payload"], {
            "applied": False, "files": [], "node_id": "n", "scope": {"kind": "user"},
            "user": "u"})


if __name__ == "__main__":
    unittest.main()
