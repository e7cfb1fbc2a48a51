#!/usr/bin/env python3
"""`korvel agents` against korvel-testnode: the agent tools, accounts, the state of the saved
instructions and assets on a node, rendering, applying, pruning and the template variables, as
text and as JSON, with the requests the node recorded. Usage: agents_test.py KORVEL TESTNODE"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
USER_DOC = "11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9"
PROJECT = "9a0e0000-0000-4000-8000-000000000001"
NODE = "90de0000-0000-4000-8000-000000000002"
PEER = "90de0000-0000-4000-8000-000000000003"
ASSET1 = "a5500000-0000-4000-8000-000000000004"
ASSET2 = "a5500000-0000-4000-8000-000000000005"
ASSET3 = "a5500000-0000-4000-8000-000000000006"
STAMP = "2026-01-02T03:04:05Z"
USER = {"kind": "user"}

PROVIDERS = [
    {"key": "claude", "label": "Claude Code", "user_instructions": "CLAUDE.md",
     "project_instructions": "CLAUDE.md", "user_dir": "~/.claude",
     "user_kinds": ["skill", "agent", "command"], "project_kinds": ["skill"]},
    {"key": "gemini", "label": "Gemini CLI", "user_instructions": "GEMINI.md",
     "user_kinds": [], "project_kinds": []},
    {"key": "x", "label": "Plain", "user_kinds": [], "project_kinds": []},
]
CONTEXT = {"node": "build-box", "os": "linux", "arch": "x86_64", "user": "alice",
           "home": "/home/alice", "shell": "bash", "vars": {"b": "2", "a": "1"}}


def target(key, label, enabled, state, **extra):
    base = {"key": key, "label": label, "abs_path": f"/home/alice/{key}.md", "enabled": enabled,
            "state": state}
    base.update(extra)
    return base


TARGETS = [target("claude", "Claude Code", True, "in_sync", expected="# Hi\n\x1b[2Jend"),
           target("gemini", "Gemini CLI", False, "missing", expected="gemini text"),
           target("codex", "Codex", True, "local_edit", detail="edited by hand")]
ITEM = {"id": ASSET1, "kind": "skill", "name": "deploy", "provider": "claude",
        "abs_path": "/home/alice/.claude/skills/deploy", "state": "outdated", "files": []}


def doc_status(targets, user="alice"):
    return {"type": "agent_doc_status", "node_id": NODE, "user": user, "doc_id": USER_DOC,
            "context": CONTEXT, "targets": targets}


# An answer names the user its request named (the node's own when the request named none).
def asset_status(items, user="alice"):
    return {"type": "agent_asset_status", "node_id": NODE, "user": user,
            "scope": "{{request.scope}}", "context": CONTEXT, "items": items}


def asset(aid, scope):
    return {"id": aid, "scope": scope, "kind": "skill", "name": "n", "files": [],
            "providers": ["claude"], "created_at": STAMP, "updated_at": STAMP}


def applied(kind, results):
    reply = {"type": kind, "node_id": NODE, "user": "alice", "results": results}
    if kind == "agent_doc_applied":
        reply["doc_id"] = USER_DOC
    return reply


def pruned(files, user="alice"):
    return {"type": "agent_pruned", "node_id": NODE, "user": user, "scope": "{{request.scope}}",
            "applied": "{{request.apply}}", "files": files}


NOTICE = {"type": "client_notice",
          "notice": {"level": "warning", "code": "output_lagged", "message": "LOUD NOTICE"}}
NOT_FOUND = {"type": "agent_doc_error", "message": "agent doc not found"}
FIXTURE = {
    "list_agent_providers": [{"type": "agent_providers", "providers": PROVIDERS}],
    "list_agent_users": [
        {"when": {"node_id": None}, "replies": [{"type": "agent_users", "node_id": NODE, "users": [
            {"user": "alice", "home": "/home/alice", "is_default": True},
            {"user": "bob", "home": "/home/bob", "is_default": False}]}]},
        {"replies": [{"type": "agent_users", "node_id": PEER, "users": []}]}],
    "get_agent_doc_status": [
        {"when": {"user": "quiet"}, "replies": [doc_status([TARGETS[1]], "quiet")]},
        {"when": {"doc_id": USER_DOC}, "replies": [NOTICE, doc_status(TARGETS)]},
        {"replies": [NOT_FOUND]}],
    "get_agent_asset_status": [
        {"when": {"scope": USER, "user": "quiet"}, "replies": [asset_status([], "quiet")]},
        {"when": {"scope": USER}, "replies": [asset_status([ITEM])]},
        {"replies": [asset_status([])]}],
    "apply_agent_doc": [
        {"when": {"doc_id": USER_DOC}, "replies": [applied("agent_doc_applied", [
            {"item": "claude", "provider": "claude", "abs_path": "/h/CLAUDE.md", "written": True},
            {"item": "codex", "provider": "codex", "abs_path": "/h/AGENTS.md", "written": False,
             "error": "edited on the node"},
            {"item": "gemini", "provider": "gemini", "abs_path": "/h/GEMINI.md",
             "written": False}])]},
        {"replies": [NOT_FOUND]}],
    "list_agent_assets": [{"type": "agent_assets", "assets": [
        asset(ASSET1, USER), asset(ASSET2, {"kind": "project", "project_id": PROJECT}),
        asset(ASSET3, USER)]}],
    "apply_agent_assets": [applied("agent_assets_applied", [
        {"item": "deploy", "provider": "claude", "abs_path": "/h/skills/deploy", "written": True}])],
    "prune_agent_files": [
        {"when": {"node_id": PEER}, "replies": [{"type": "unsupported_request",
                                                 "request_type": "prune_agent_files",
                                                 "message": "old node"}]},
        {"when": {"user": "quiet"}, "replies": [pruned([], "quiet")]},
        {"replies": [pruned(["/h/.claude/skills/old", "/h/.codex/x"])]}],
    "get_agent_vars": [{"type": "agent_vars", "vars": {
        "defaults": {"repos": "/data/Repos", "a": "1"}, "nodes": {NODE: {"x": "9"}},
        "title_instructions": "keep", "project_title_instructions": {}, "updated_at": STAMP}}],
    "save_agent_vars": [{"type": "agent_vars", "vars": "{{request.vars}}"}],
}


class AgentsCommands(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE
    GROUP = ["agents"]

    def test_tools_and_users(self):
        code, out, err, sent = self.korvel("tools")
        self.assertEqual(code, 0, err)
        def line(key, label, user, project, assets):
            return f"{key:<10} {label:<16} user: {user:<28} project: {project:<34} assets: {assets}"
        self.assertEqual(out.splitlines(), [
            line("claude", "Claude Code", "~/.claude/CLAUDE.md", "CLAUDE.md", "skill,agent,command"),
            line("gemini", "Gemini CLI", "~/GEMINI.md", "-", "-"),
            line("x", "Plain", "-", "-", "-")])
        self.assertEqual(sent, [{"type": "list_agent_providers"}])
        code, out, _, _ = self.korvel("tools", "--json")
        self.assertEqual(json.loads(out), PROVIDERS)
        self.assertLess(out.index('"key"'), out.index('"label"'))
        self.assertNotIn("user_dir", out.split('"gemini"')[1])

        code, out, _, sent = self.korvel("users")
        self.assertEqual(out, "alice (default)  /home/alice\nbob  /home/bob\n")
        self.assertEqual(sent, [{"type": "list_agent_users", "node_id": None}])
        code, out, _, sent = self.korvel("users", "--node", PEER, "--json")
        self.assertEqual(out, "[]\n")
        self.assertEqual(sent[0]["node_id"], PEER)

    def test_status(self):
        code, out, err, sent = self.korvel("status")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines(), [
            "build-box / linux / alice (/home/alice)",
            f"{'in-sync':<12} {'Claude Code':<28} /home/alice/claude.md",
            f"{'edited':<12} {'Codex':<28} /home/alice/codex.md  (edited by hand)",
            f"{'outdated':<12} {'skill deploy (claude)':<28} /home/alice/.claude/skills/deploy"])
        self.assertNotIn("LOUD NOTICE", out + err)
        self.assertEqual(sent, [
            {"type": "get_agent_doc_status", "doc_id": USER_DOC, "node_id": None},
            {"type": "get_agent_asset_status", "scope": USER, "node_id": None}])
        # Only disabled targets and no assets; a project without a saved document.
        for args in (["--user", "quiet"], ["--project", PROJECT]):
            with self.subTest(args=args):
                code, out, err, sent = self.korvel("status", *args)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "build-box / linux / alice (/home/alice)\n"
                                      "Nothing is managed in this scope yet.\n")
        self.assertEqual(sent[0]["doc_id"], PROJECT)
        self.assertEqual(sent[1]["scope"], {"kind": "project", "project_id": PROJECT})

    def test_status_json_sorts_every_object(self):
        code, out, err, _ = self.korvel("status", "--json")
        self.assertEqual(code, 0, err)
        value = json.loads(out)
        self.assertEqual(list(value), ["assets", "context", "instructions"])
        self.assertEqual(list(value["context"]), ["arch", "home", "node", "os", "shell", "user",
                                                  "vars"])
        self.assertEqual(list(value["context"]["vars"]), ["a", "b"])
        self.assertEqual([t["key"] for t in value["instructions"]], ["claude", "gemini", "codex"])
        self.assertEqual(list(value["instructions"][2]),
                         ["abs_path", "detail", "enabled", "key", "label", "state"])
        self.assertEqual(value["instructions"][2]["state"], "local_edit")
        self.assertTrue(out.startswith('{\n  "assets": [\n    {\n      "abs_path"'), out)

    def test_render(self):
        code, out, err, sent = self.korvel("render")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "==> /home/alice/claude.md (in-sync)\n# Hi\n\x1b[2Jend"
                              "==> /home/alice/codex.md (edited)\n[edited by hand]\n")
        self.assertEqual([m["type"] for m in sent], ["get_agent_doc_status"])
        _, out, _, _ = self.korvel("render", "--tool", "gemini")
        self.assertEqual(out, "==> /home/alice/gemini.md (missing)\ngemini text")
        _, out, _, _ = self.korvel("render", "--tool", "nothing")
        self.assertEqual(out, "")
        code, shown = node_cli.run_on_terminal(KORVEL, self.node, ["agents", "render"])
        self.assertEqual(code, 0)
        self.assertNotIn(b"\x1b", shown)
        code, out, err, _ = self.korvel("render", "--project", PROJECT)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("agent doc not found", err)

    def test_apply(self):
        code, out, err, sent = self.korvel("apply", "--only", "claude,codex", "--user", "alice")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "wrote    /h/CLAUDE.md\nskipped  /h/AGENTS.md  (edited on the node)\n"
                              "wrote    /h/skills/deploy\n"
                              "Re-run with --overwrite to replace files edited on the node.\n")
        self.assertEqual(sent, [
            {"type": "apply_agent_doc", "doc_id": USER_DOC, "targets": ["claude", "codex"],
             "node_id": None, "user": "alice", "overwrite": False, "bulk": False},
            {"type": "list_agent_assets"},
            {"type": "apply_agent_assets", "ids": [ASSET1, ASSET3], "node_id": None,
             "user": "alice", "overwrite": False, "bulk": False}])
        _, out, _, sent = self.korvel("apply", "--docs-only", "--overwrite")
        self.assertNotIn("Re-run", out)
        self.assertEqual([m["type"] for m in sent], ["apply_agent_doc"])
        self.assertNotIn("targets", sent[0])
        # A project without a saved document: only the asset of its own scope is applied.
        code, out, _, sent = self.korvel("apply", "--project", PROJECT, "--json")
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out), [{"item": "deploy", "provider": "claude",
                                            "abs_path": "/h/skills/deploy", "written": True}])
        self.assertEqual(sent[2]["ids"], [ASSET2])
        code, out, _, _ = self.korvel("apply", "--json", "--docs-only")
        self.assertTrue(out.endswith('"written": false,\n    "error": "edited on the node"\n  },\n'
                                     '  {\n    "item": "gemini",\n    "provider": "gemini",\n'
                                     '    "abs_path": "/h/GEMINI.md",\n    "written": false\n'
                                     '  }\n]\n'), out)

    def test_prune(self):
        code, out, _, sent = self.korvel("prune")
        self.assertEqual(out, "would remove  /h/.claude/skills/old\nwould remove  /h/.codex/x\n"
                              "Re-run with --apply to delete them.\n")
        self.assertEqual(sent, [{"type": "prune_agent_files", "scope": USER, "node_id": None,
                                 "apply": False}])
        _, out, _, _ = self.korvel("prune", "--apply")
        self.assertEqual(out, "removed  /h/.claude/skills/old\nremoved  /h/.codex/x\n")
        _, out, _, _ = self.korvel("prune", "--user", "quiet")
        self.assertEqual(out, "Nothing to clean up.\n")
        code, out, err, _ = self.korvel("prune", "--node", PEER)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("error: old node", err)

    def test_vars(self):
        code, out, _, sent = self.korvel("vars")
        self.assertEqual(out, f"a = 1\nrepos = /data/Repos\nx = 9  [node {NODE}]\n")
        self.assertEqual(sent, [{"type": "get_agent_vars"}])
        _, out, _, sent = self.korvel("vars", "set", "x", "10", "--node", PEER)
        self.assertEqual(sent[1]["vars"]["nodes"], {NODE: {"x": "9"}, PEER: {"x": "10"}})
        self.assertEqual(sent[1]["vars"]["title_instructions"], "keep")
        self.assertIn(f"x = 10  [node {PEER}]\n", out)
        _, out, _, sent = self.korvel("vars", "set", "a", "2")
        self.assertEqual(sent[1]["vars"]["defaults"], {"a": "2", "repos": "/data/Repos"})
        # The node's last variable takes its entry with it; an unknown name changes nothing.
        _, out, _, sent = self.korvel("vars", "unset", "x", "--node", NODE)
        self.assertEqual(sent[1]["vars"]["nodes"], {})
        self.assertEqual(out, "a = 1\nrepos = /data/Repos\n")
        _, _, _, sent = self.korvel("vars", "unset", "nope")
        self.assertEqual(sent[1]["vars"]["defaults"], {"a": "1", "repos": "/data/Repos"})


class NoVariables(unittest.TestCase):
    def test_the_hint_when_there_are_none(self):
        node = node_cli.Node(TESTNODE, {
            "get_agent_vars": [{"type": "agent_vars", "vars": {"updated_at": STAMP}}],
            "save_agent_vars": [{"type": "agent_vars", "vars": "{{request.vars}}"}]})
        try:
            for args in (["vars"], ["vars", "unset", "a"]):
                code, out, err = node_cli.run(KORVEL, node, ["agents"] + args)
                self.assertEqual((code, out.decode()), (0, "No variables. Add one with: korvel "
                                                           "agents vars set repos /data/Repos\n"),
                                 err)
        finally:
            node.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
