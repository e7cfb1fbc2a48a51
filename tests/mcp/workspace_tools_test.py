#!/usr/bin/env python3
"""The workspace tools of `korvel mcp` line by line against korvel-testnode with --record: their
place in the catalogue, the refusals made before anything is sent, the requests, and the result
documents. Usage: workspace_tools_test.py KORVEL TESTNODE"""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_servers_test as t  # noqa: E402
from knowledge_server_test import Node  # noqa: E402

STAMP = "2026-01-02T03:04:05Z"
WS = "3e550000-0000-4000-8000-00000000000a"
DUP1 = "3e550000-0000-4000-8000-00000000000b"
DUP2 = "3e550000-0000-4000-8000-00000000000c"
NODE = "90de0000-0000-4000-8000-000000000001"
LAYOUT = "1a000000-0000-4000-8000-000000000001"
SLOT_DB = "51070000-0000-4000-8000-000000000001"
SLOT_LOGS = "51070000-0000-4000-8000-000000000002"
RUNNING = "5e550000-0000-4000-8000-0000000000ff"
NEW = "5e550000-0000-4000-8000-000000000001"


def session(sid, name, layout_slot=None):
    info = {"id": sid, "name": name, "mode": "pty", "working_dir": "/w", "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}
    if layout_slot:
        info["layout_slot"] = layout_slot
    return info


SHOP = {"id": WS, "name": "Shop", "working_dir": "/srv/shop", "created_at": STAMP,
        "node_id": NODE, "run_as_users": {"*": "bob"}, "default_shell": "zsh",
        "workspace": {"default_layout": LAYOUT, "layouts": [{
            "id": LAYOUT, "name": "dev", "tree": {
                "type": "split", "direction": "horizontal", "ratio": 0.5, "children": [
                    {"type": "leaf", "slot": {"id": SLOT_DB, "name": "db", "kind": "command",
                                              "command": "pg"}},
                    {"type": "leaf", "slot": {"id": SLOT_LOGS, "name": "logs",
                                              "kind": "shell"}}]}}]}}
DUPS = [{"id": DUP1, "name": "dup", "working_dir": "/d1", "created_at": STAMP},
        {"id": DUP2, "name": "Dup", "working_dir": "/d2", "created_at": STAMP}]
FIXTURE = {
    "create_project": [{"type": "project_created", "project": {
        "id": WS, "name": "{{request.name}}", "description": "{{request.description}}",
        "working_dir": "{{request.working_dir}}", "created_at": STAMP,
        "run_as_users": "{{request.run_as_users}}"}}],
    "update_project": [{"type": "project_updated", "project": SHOP}],
    "list_projects": [{"type": "project_list", "projects": [SHOP] + DUPS}],
    "delete_project": [{"type": "project_deleted", "project_id": DUP1},
                       {"type": "project_deleted", "project_id": "{{request.project_id}}"}],
    "list_sessions": [{"type": "session_list", "sessions": [session(RUNNING, "l", SLOT_LOGS)]}],
    "list_agents": [{"type": "agent_list", "agents": []}],
    "cluster_status": [{"type": "cluster_status", "cluster": {
        "node_id": NODE, "display_name": "here", "peers": [], "addresses": []}}],
    "new_session": [{"type": "session_created", "session": dict(
        session(NEW, "db"), working_dir="{{request.working_dir}}")}],
}


class WorkspaceTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = Node(FIXTURE)
        cls.env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(cls.node.port),
                                KORVEL_TOKEN=t.TOKEN)
        cls.dir = tempfile.TemporaryDirectory()
        cls.file = os.path.join(cls.dir.name, "a-file")
        open(cls.file, "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        cls.dir.cleanup()

    def setUp(self):
        self.node.received()

    def call(self, name, arguments):
        status, out, err = t.serve(["mcp"], [t.call(1, name, arguments)], self.env)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(out), 1)
        text, error = t.tool_text(out[0])
        return text, error, [m for m in self.node.received() if "type" in m]

    def test_the_four_tools_stand_before_the_session_tools(self):
        _, out, _ = t.serve(["mcp"], ['{"jsonrpc":"2.0","id":1,"method":"tools/list"}'], self.env)
        tools = json.loads(out[0])["result"]["tools"]
        names = [tool["name"] for tool in tools]
        start = names.index("korvel_workspace_create")
        self.assertEqual(names[start - 1:start + 5], [
            "korvel_factory_share_revoke", "korvel_workspace_create", "korvel_workspace_update",
            "korvel_workspace_open", "korvel_workspace_delete", "korvel_read_session"])
        schemas = {tool["name"]: tool["inputSchema"] for tool in tools}
        self.assertEqual(schemas["korvel_workspace_create"]["required"], ["name", "dir"])
        self.assertEqual(schemas["korvel_workspace_update"]["required"], ["project_id"])
        for name in ("korvel_workspace_open", "korvel_workspace_delete"):
            self.assertEqual(schemas[name]["required"], ["workspace"])
        for name in names[start:start + 4]:
            for prop in schemas[name]["properties"].values():
                self.assertEqual(prop["type"], "string", name)

    def test_refusals_before_any_connection(self):
        ok = {"name": "Blog", "dir": self.dir.name}
        cases = [
            ("korvel_workspace_create", dict(ok, dir="rel/x"),
             "dir must be an absolute path, got rel/x"),
            ("korvel_workspace_create", dict(ok, dir="/no/such/folder"),
             "/no/such/folder is not a folder on this node: create it first"),
            ("korvel_workspace_create", dict(ok, dir=self.file),
             f"{self.file} is not a folder on this node: create it first"),
            ("korvel_workspace_create", dict(ok, name="n" * 121),
             "name is longer than 120 characters"),
            ("korvel_workspace_create", dict(ok, description="d" * 2001),
             "description is longer than 2000 characters"),
            ("korvel_workspace_create", dict(ok, name="  "), "name is required"),
            ("korvel_workspace_create", dict(ok, name=5), "name must be a string"),
            ("korvel_workspace_create", {"name": "n"}, "dir is required"),
            ("korvel_workspace_create", dict(ok, run_as_user=3), "run_as_user must be a string"),
            ("korvel_workspace_update", {"project_id": WS}, "nothing to change: pass at least "
             "one of name, description, dir, run_as_user, default_shell"),
            ("korvel_workspace_update", {"project_id": "abc", "name": "x"},
             "project_id abc is not a UUID"),
            ("korvel_workspace_update", {"project_id": " ", "name": "x"},
             "project_id is required"),
            ("korvel_workspace_update", {"project_id": WS, "dir": "rel"},
             "dir must be an absolute path, got rel"),
            ("korvel_workspace_update", {"project_id": WS, "name": "é" * 121},
             "name is longer than 120 characters"),
            ("korvel_workspace_open", {"workspace": "  "}, "workspace is required"),
            ("korvel_workspace_open", {"workspace": 5}, "workspace must be a string"),
            ("korvel_workspace_open", {"workspace": "Shop", "layout": 1},
             "layout must be a string"),
            ("korvel_workspace_delete", {}, "workspace is required"),
            ("korvel_workspace_delete", {"workspace": [WS]}, "workspace must be a string"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name=name, arguments=arguments):
                text, error, sent = self.call(name, arguments)
                self.assertTrue(error)
                self.assertEqual(text, "error: " + message)
                self.assertEqual(sent, [])

    def test_create(self):
        text, error, sent = self.call("korvel_workspace_create", {
            "name": " " + "é" * 120 + " ", "dir": self.dir.name + " ",
            "description": "d" * 2000, "run_as_user": " me "})
        self.assertFalse(error, text)
        self.assertEqual(sent, [{"type": "create_project", "name": "é" * 120,
                                 "description": "d" * 2000, "working_dir": self.dir.name,
                                 "node_id": None, "run_as_users": {"*": "me"},
                                 "default_shell": None}])
        result = json.loads(text)
        self.assertEqual(list(result), ["description", "dir", "id", "name", "node_id", "note",
                                        "run_as_users"])
        self.assertEqual(result["note"], "The project is in the user's Korvel app now.")
        self.assertEqual((result["id"], result["node_id"], result["run_as_users"]),
                         (WS, None, {"*": "me"}))
        _, _, sent = self.call("korvel_workspace_create", {"name": "b", "dir": self.dir.name,
                                                           "description": " ",
                                                           "run_as_user": ""})
        self.assertEqual((sent[0]["description"], sent[0]["run_as_users"]), (None, {}))

    def test_update(self):
        text, error, sent = self.call("korvel_workspace_update", {
            "project_id": WS.upper(), "run_as_user": "", "description": "", "name": ""})
        self.assertFalse(error, text)
        self.assertEqual(sent, [{"type": "update_project", "project_id": WS, "name": None,
                                 "description": "", "working_dir": None, "node_id": None,
                                 "run_as_users": {}, "default_shell": None}])
        result = json.loads(text)
        self.assertEqual(list(result), ["default_shell", "description", "dir", "id", "name",
                                        "node_id", "run_as_users"])
        self.assertEqual((result["default_shell"], result["node_id"], result["dir"]),
                         ("zsh", NODE, "/srv/shop"))
        _, _, sent = self.call("korvel_workspace_update", {"project_id": WS, "default_shell": "",
                                                           "dir": "/x"})
        self.assertEqual((sent[0]["default_shell"], sent[0]["working_dir"],
                          sent[0]["run_as_users"]), ("", "/x", None))

    def test_open_reports_each_slot(self):
        for arguments in ({"workspace": " shop "}, {"workspace": WS, "layout": ""},
                          {"workspace": "Shop", "layout": "DEV"}):
            with self.subTest(arguments=arguments):
                text, error, sent = self.call("korvel_workspace_open", arguments)
                self.assertFalse(error, text)
                self.assertEqual(json.loads(text), {
                    "layout": "dev", "layout_id": LAYOUT, "workspace": "Shop",
                    "workspace_id": WS, "slots": [
                        {"action": "started", "id": NEW, "kind": "command", "name": "db",
                         "slot_id": SLOT_DB},
                        {"action": "reused", "id": RUNNING, "kind": "shell", "name": "logs",
                         "slot_id": SLOT_LOGS}]})
                self.assertEqual([m["type"] for m in sent][-1], "new_session")
                self.assertEqual(sent[-1]["command"], "pg")
        text, error, sent = self.call("korvel_workspace_open", {"workspace": "nope"})
        self.assertEqual((text, error), ("error: no workspace named `nope`", True))

    def test_delete(self):
        text, error, sent = self.call("korvel_workspace_delete", {"workspace": "SHOP"})
        self.assertFalse(error, text)
        self.assertEqual(json.loads(text), {
            "dir": "/srv/shop", "id": WS, "name": "Shop",
            "note": "Deleted with its sessions. The folder on disk is untouched."})
        self.assertEqual(sent, [{"type": "list_projects"},
                                {"type": "delete_project", "project_id": WS}])
        text, error, sent = self.call("korvel_workspace_delete", {"workspace": "dup"})
        self.assertTrue(error)
        self.assertEqual(text, f"error: 2 workspaces are named `dup`, pass one of their ids: "
                               f"{DUP1} (node any, folder /d1), {DUP2} (node any, folder /d2)")
        self.assertEqual(sent, [{"type": "list_projects"}])
        text, error, _ = self.call("korvel_workspace_delete", {"workspace": DUP2})
        self.assertEqual(json.loads(text)["id"], DUP2)


class NodeRefusals(unittest.TestCase):
    """The node's refusal reaches the agent in its own words, once."""

    def test_the_node_error_is_its_message_alone(self):
        node = Node({"list_projects": [{"type": "error", "message": "node is busy"}],
                     "create_project": [{"type": "unsupported_request",
                                         "request_type": "create_project", "message": "old"}]})
        env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(node.port),
                            KORVEL_TOKEN=t.TOKEN)
        try:
            with tempfile.TemporaryDirectory() as folder:
                cases = [("korvel_workspace_open", {"workspace": "Shop"}, "error: node is busy"),
                         ("korvel_workspace_delete", {"workspace": "Shop"},
                          "error: node is busy"),
                         ("korvel_workspace_create", {"name": "n", "dir": folder},
                          "error: error: old")]
                for name, arguments, text in cases:
                    with self.subTest(name=name):
                        status, out, err = t.serve(["mcp"], [t.call(1, name, arguments)], env)
                        self.assertEqual(status, 0, err)
                        self.assertEqual(t.tool_text(out[0]), (text, True))
        finally:
            node.close()


if __name__ == "__main__":
    t.KORVEL, t.TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
