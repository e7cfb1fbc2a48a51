#!/usr/bin/env python3
"""`korvel plugin` against korvel-testnode: what each subcommand prints, its exit status and the
requests the node recorded; what is shown before an install or an update is asked for (the
manifest and the native-code warning, or only the new source of a moved commit), and nothing
saved without approval. Usage: plugins_test.py KORVEL TESTNODE"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
NODE = "90de0000-0000-4000-8000-000000000001"
PEER = "90de0000-0000-4000-8000-000000000002"
PROJECT = "9a0e0000-0000-4000-8000-000000000003"
SESSION = "5e550000-0000-4000-8000-000000000004"
STAMP = "2026-01-02T03:04:05Z"
COMMIT = "0123456789abcdef0123456789abcdef01234567"
MOVED = "fedcba9876543210fedcba9876543210fedcba98"
URL = "https://example.com/hello.git"
LONG_ID = "a-plugin-id-of-thirty-chars-xy"
WARNING = ("Plugins are native code. They run with the full permissions of their run-as account "
           "on every node they are installed on.")
BANNER = "Connected to korveld v1.15.71-testnode (windows)\n"


def described(commit):
    """What the manifest FULL makes the nodes run, from the source at that commit."""
    return ("Plugin hello 2.0.0 - Hello\n"
            f"  Source:   {URL} @ {commit}\n"
            "  About:    Says hello\n"
            "  View:     main (Main) -> node ./view.js\n"
            "  Hook:     chat.turn_completed -> ./hook a b\n"
            "  MCP:      node ./mcp/server.js\n"
            "  Command:  greet (session) -> ./greet\n")


def shown(err):
    """Standard error after the connection's log lines and banner."""
    return err[err.index(BANNER) + len(BANNER):]


def manifest(pid="hello", version="1.2.0", **extra):
    base = {"id": pid, "name": "Hello", "version": version}
    base.update(extra)
    return base


FULL = manifest(description="Says hello", version="2.0.0",
                views=[{"id": "main", "title": "Main", "run": ["node", "./view.js"]}],
                hooks=[{"event": "chat.turn_completed", "run": ["./hook", "a b"]}],
                mcp={"run": ["node", "./mcp/server.js"]},
                commands=[{"id": "greet", "title": "Greet", "context": "session",
                           "run": ["./greet"], "mode": "background"}])


def record(pid, source, commit, man, digest, enabled):
    return {"id": pid, "source": source, "commit": commit, "manifest": man,
            "manifest_hash": digest, "enabled": enabled, "applies_to": {"nodes": [PEER]},
            "run_as_users": {"*": "builder"}, "removed": False, "created_at": STAMP,
            "updated_at": STAMP}


HELLO = record("hello", {"kind": "git", "url": URL}, COMMIT, manifest(), "h1", True)
LOCAL = record(LONG_ID, {"kind": "local", "path": "/srv/p", "node_id": NODE}, None,
               manifest(LONG_ID, "10.20.30-beta"), "h2", False)


def inspected(man, digest, commit, source=None):
    return {"type": "plugin_inspected", "node_id": NODE,
            "source": source or "{{request.source}}", "commit": commit, "manifest": man,
            "manifest_hash": digest}


def finished(exit_code, **extra):
    base = {"type": "plugin_command_finished", "node_id": NODE, "plugin_id": "hello",
            "command_id": "{{request.command_id}}", "exit_code": exit_code, "output": "out\x1b[2J"}
    base.update(extra)
    return base


NOTICE = {"type": "client_notice",
          "notice": {"level": "info", "code": "output_lagged", "message": "node busy"}}
FIXTURE = {
    "list_plugins": [{"type": "plugins", "plugins": [HELLO, LOCAL]}],
    "save_plugin": [{"type": "plugin_saved", "plugin": "{{request.plugin}}"}],
    "remove_plugin": [{"type": "plugin_removed", "id": "{{request.id}}"}],
    "get_plugin_status": [
        {"when": {"node_id": None}, "replies": [NOTICE, {
            "type": "plugin_status", "node_id": NODE, "items": [
                {"plugin_id": LONG_ID, "state": "failed", "dir": "/d", "error": "bad \x1b[31m"},
                {"plugin_id": "hello", "state": "ready", "dir": "/srv/plugins/hello"},
                {"plugin_id": "x", "state": "not_targeted"}]}]},
        {"replies": [{"type": "plugin_status", "node_id": PEER, "items": []}]}],
    "get_plugin_log": [{"type": "plugin_log", "node_id": NODE, "plugin_id": "hello",
                        "text": "line 1\n\x1b]0;owned\x07line 2"}],
    "render_plugin_view": [{"type": "plugin_view_rendered", "node_id": NODE,
                            "plugin_id": "hello", "view_id": "main",
                            "reply": {"toast": {"message": "hi", "tone": "info"}}}],
    "run_plugin_command": [
        {"when": {"command_id": "ok"}, "replies": [finished(0, toast={"message": "done"})]},
        {"when": {"command_id": "fail"}, "replies": [finished(3)]},
        {"when": {"command_id": "sig"}, "replies": [finished(None)]},
        {"when": {"command_id": "term"}, "replies": [finished(0, launch={
            "name": "Shell", "command": "bash", "arguments": ["-l", "-c", "x"],
            "working_dir": "/w"})]},
        {"replies": [{"type": "plugin_error", "plugin_id": "hello", "message": "no such one"}]}],
    "inspect_plugin": [
        {"when": {"git_ref": "same"}, "replies": [inspected(manifest(), "h1", COMMIT)]},
        {"when": {"git_ref": "moved"}, "replies": [inspected(manifest(version="1.3.0"), "h1",
                                                             MOVED)]},
        {"when": {"git_ref": "changed"}, "replies": [inspected(FULL, "h-new", MOVED)]},
        {"when": {"git_ref": "other"}, "replies": [inspected(manifest("other"), "h9", MOVED)]},
        {"replies": [inspected(FULL, "sha256:f00d", "abc1234")]}],
}


class PluginCommands(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE
    GROUP = ["plugin"]

    def test_ls_shortens_long_ids_and_shows_the_source(self):
        code, out, err, sent = self.korvel("ls")
        self.assertEqual(code, 0, err)
        def row(*cells):
            return " ".join(c.ljust(w) for c, w in zip(cells, (24, 10, 8))) + " " + cells[3]
        self.assertEqual(out.splitlines(), [
            row("ID", "VERSION", "ENABLED", "SOURCE"),
            row("hello", "1.2.0", "yes", f"{URL} @ 0123456789ab"),
            row(LONG_ID[:19] + "...", "10.20....", "no", "/srv/p (local)")])
        self.assertEqual([m["type"] for m in sent], ["list_plugins"])

    def test_status_logs_view_and_rm(self):
        code, out, err, sent = self.korvel("status")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines(), [
            f"Node {NODE}", f"  {LONG_ID.ljust(24)} {'failed'.ljust(12)} bad \\x1b[31m",
            f"  {'hello'.ljust(24)} {'ready'.ljust(12)} /srv/plugins/hello",
            f"  {'x'.ljust(24)} not_targeted"])
        self.assertIn("node busy", err)
        self.assertEqual(sent, [{"type": "get_plugin_status", "node_id": None}])
        code, out, _, sent = self.korvel("status", "--node", PEER.replace("-", ""))
        self.assertEqual(out, f"Node {PEER}\nNo plugins on this node.\n")
        self.assertEqual(sent[0]["node_id"], PEER)

        code, out, _, sent = self.korvel("logs", "hello")
        self.assertEqual((code, out), (0, "line 1\n\x1b]0;owned\x07line 2"))
        self.assertEqual(sent, [{"type": "get_plugin_log", "plugin_id": "hello", "node_id": None}])
        code, shown = node_cli.run_on_terminal(KORVEL, self.node, ["plugin", "logs", "hello"])
        self.assertEqual(code, 0)
        self.assertNotIn(b"\x1b", shown)
        self.assertIn(b"\\x1b]0;owned\\x07line 2", shown)

        code, out, _, sent = self.korvel("view", "hello", "main", "--param", "a=1", "--param",
                                         "a=2", "--param", "b=x=y")
        self.assertEqual(out, '{\n  "toast": {\n    "message": "hi",\n    "tone": "info"\n  }\n}\n')
        self.assertEqual(sent[0]["params"], {"a": "2", "b": "x=y"})
        _, _, _, sent = self.korvel("view", "hello", "main")
        self.assertNotIn("params", sent[0])
        code, _, err, sent = self.korvel("view", "hello", "main", "--param", "abc")
        self.assertEqual(code, 2)
        self.assertIn("'abc' is not key=value", err)
        self.assertEqual(sent, [])

        code, out, _, sent = self.korvel("rm", "whatever")
        self.assertEqual((code, out), (0, "Removed.\n"))
        self.assertEqual(sent, [{"type": "remove_plugin", "id": "whatever"}])

    def test_enable_and_disable_save_the_whole_record_only_on_a_change(self):
        code, out, _, sent = self.korvel("enable", "hello")
        self.assertEqual((code, out), (0, "hello is already enabled.\n"))
        self.assertEqual([m["type"] for m in sent], ["list_plugins"])
        code, out, _, sent = self.korvel("disable", "hello")
        self.assertEqual((code, out), (0, "hello disabled.\n"))
        self.assertEqual(sent[1], {"type": "save_plugin", "plugin": dict(HELLO, enabled=False)})
        code, out, err, sent = self.korvel("enable", "nope")
        self.assertEqual(code, 1)
        self.assertIn("plugin 'nope' is not installed", err)
        self.assertEqual(len(sent), 1)

    def test_run(self):
        cases = [
            ("ok", 0, "out\x1b[2J", "done", None),
            ("fail", 1, "out\x1b[2J", "command exited with code 3", None),
            ("sig", 1, "out\x1b[2J", "command exited with a signal", None),
            ("term", 1, "", "'Shell' opens a terminal session; start it from the app, or run: "
             "bash -l -c x", None),
            ("err", 1, "", "error: no such one", None),
        ]
        for command, status, out, err_has, _ in cases:
            with self.subTest(command=command):
                code, got, err, sent = self.korvel("run", "hello", command, "--project", PROJECT,
                                                   "--session", SESSION)
                self.assertEqual(code, status, err)
                self.assertEqual(got, out)
                self.assertIn(err_has, err)
                self.assertEqual(sent, [{"type": "run_plugin_command", "plugin_id": "hello",
                                         "command_id": command, "node_id": None,
                                         "target": {"session_id": SESSION,
                                                    "project_id": PROJECT}}])
        _, _, _, sent = self.korvel("run", "hello", "ok")
        self.assertEqual(sent[0]["target"], {})

    def test_inspect_shows_what_the_plugin_runs(self):
        code, out, err, sent = self.korvel("inspect", URL, "--ref", "v2")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, described("abc1234") + "  Hash:     sha256:f00d\n")
        self.assertEqual(sent, [{"type": "inspect_plugin", "source": {"kind": "git", "url": URL},
                                 "git_ref": "v2", "node_id": None}])

    def test_install_shows_the_manifest_and_warning_then_asks_unless_yes(self):
        cases = [(["-y"], b"", True), (["--yes"], b"", True), ([], b" yes \n", True),
                 ([], b"Y\n", True), ([], b"Yes\n", False), ([], b"", False), ([], b"n\n", False)]
        for extra, answer, saved in cases:
            with self.subTest(extra=extra, answer=answer):
                code, out, err, sent = self.korvel("install", URL, *extra, stdin=answer)
                # The description without the hash line, then the warning and the question.
                self.assertEqual(shown(err), described("abc1234") + WARNING + "\n" +
                                 ("" if extra else "Install it? [y/N] ") +
                                 ("" if saved else "Error: cancelled\n"))
                types = [m["type"] for m in sent]
                if saved:
                    self.assertEqual(code, 0, err)
                    self.assertEqual(out, "Installed hello 2.0.0. Check each node with "
                                          "`korvel plugin status`.\n")
                    self.assertEqual(types, ["inspect_plugin", "save_plugin"])
                else:
                    self.assertEqual(code, 1)
                    self.assertIn("cancelled", err)
                    self.assertEqual(types, ["inspect_plugin"])

    def test_install_records_targets_and_run_as(self):
        _, _, _, sent = self.korvel("install", URL, "-y")
        plugin = sent[1]["plugin"]
        self.assertEqual(plugin["applies_to"], {})
        self.assertNotIn("run_as_users", plugin)
        self.assertEqual((plugin["enabled"], plugin["manifest_hash"], plugin["commit"]),
                         (True, "sha256:f00d", "abc1234"))
        self.assertEqual(plugin["created_at"], plugin["updated_at"])
        _, _, _, sent = self.korvel("install", URL, "-y", "--on", f"{PEER},{NODE}", "--on",
                                    PROJECT, "--run-as", "deploy")
        plugin = sent[1]["plugin"]
        self.assertEqual(plugin["applies_to"], {"nodes": [PEER, NODE, PROJECT]})
        self.assertEqual(plugin["run_as_users"], {"*": "deploy"})
        code, _, _, sent = self.korvel("install", URL, "-y", "--on", f"{PEER},,{NODE}")
        self.assertEqual((code, sent), (2, []))

    def test_a_local_folder_is_a_local_source_on_the_connected_node(self):
        with tempfile.TemporaryDirectory() as folder:
            code, _, err, sent = self.korvel("inspect", folder)
            self.assertEqual(code, 0, err)
            self.assertEqual(sent[0], {"type": "get_plugin_status", "node_id": None})
            self.assertEqual(sent[1]["source"], {"kind": "local", "path": os.path.realpath(folder),
                                                 "node_id": NODE})
            self.assertEqual(sent[1]["node_id"], NODE)
        # A path that is no folder here is sent as the git URL, as typed.
        _, _, _, sent = self.korvel("inspect", "no/such/dir")
        self.assertEqual(sent, [{"type": "inspect_plugin",
                                 "source": {"kind": "git", "url": "no/such/dir"}, "node_id": None}])

    def test_update(self):
        code, out, err, sent = self.korvel("update", "hello", "--ref", "same")
        self.assertEqual((code, out), (0, "hello is already up to date.\n"), err)
        self.assertEqual([m["type"] for m in sent], ["list_plugins", "inspect_plugin"])
        self.assertEqual(sent[1]["source"], HELLO["source"])

        # Only the commit moved under the approved manifest: the id and the new source, then
        # the question unless -y; the new commit saved.
        for extra, answer, asked in (([], b"y\n", "Update it? [y/N] "), (["-y"], b"", "")):
            code, out, err, sent = self.korvel("update", "hello", "--ref", "moved", *extra,
                                               stdin=answer)
            self.assertEqual((code, out), (0, "Updated hello to 1.3.0.\n"), err)
            self.assertEqual(shown(err), f"hello: {URL} @ fedcba987654\n" + asked)
            saved = sent[2]["plugin"]
            self.assertEqual(saved, dict(HELLO, commit=MOVED, manifest=manifest(version="1.3.0")))
        code, _, err, sent = self.korvel("update", "hello", "--ref", "moved", stdin=b"no\n")
        self.assertEqual(code, 1)
        self.assertEqual(shown(err), f"hello: {URL} @ fedcba987654\nUpdate it? [y/N] "
                                     "Error: cancelled\n")
        self.assertEqual([m["type"] for m in sent], ["list_plugins", "inspect_plugin"])

        # The manifest changed since approval: described as when installing, and refused unless
        # approved again.
        changed = described("fedcba987654") + "The manifest changed since you approved it.\n" + \
            WARNING + "\n"
        for extra, answer in (([], b""), ([], b"no\n")):
            code, out, err, sent = self.korvel("update", "hello", "--ref", "changed", *extra,
                                               stdin=answer)
            self.assertEqual((code, out), (1, ""))
            self.assertEqual(shown(err), changed + "Update it? [y/N] Error: cancelled\n")
            self.assertEqual([m["type"] for m in sent], ["list_plugins", "inspect_plugin"])
        code, out, err, sent = self.korvel("update", "hello", "--ref", "changed", "-y")
        self.assertEqual((code, out), (0, "Updated hello to 2.0.0.\n"), err)
        self.assertEqual(shown(err), changed)
        self.assertEqual(sent[2]["plugin"], dict(HELLO, commit=MOVED, manifest=FULL,
                                                 manifest_hash="h-new"))

        code, _, err, sent = self.korvel("update", "hello", "--ref", "other", "-y")
        self.assertEqual(code, 1)
        self.assertIn("the source now declares plugin 'other', not 'hello'", err)
        self.assertEqual(len(sent), 2)
        code, _, err, sent = self.korvel("update", "nope", "-y")
        self.assertIn("plugin 'nope' is not installed", err)
        self.assertEqual([m["type"] for m in sent], ["list_plugins"])
        # No ref is kept with the record.
        _, _, _, sent = self.korvel("update", "hello", "-y")
        self.assertNotIn("git_ref", sent[1])

    def test_the_group_needs_a_subcommand_and_its_arguments(self):
        for args in ([], ["frobnicate"], ["ls", "x"], ["view", "hello"], ["run", "hello"],
                     ["install", URL, "--git-ref", "x"], ["status", "--node", "x"]):
            with self.subTest(args=args):
                code, _, _, sent = self.korvel(*args)
                self.assertEqual(code, 2)
                self.assertEqual(sent, [])


class NoPlugins(unittest.TestCase):
    def test_an_empty_list(self):
        node = node_cli.Node(TESTNODE, {"list_plugins": [{"type": "plugins", "plugins": []}]})
        try:
            code, out, err = node_cli.run(KORVEL, node, ["plugin", "ls"])
            self.assertEqual((code, out), (0, b"No plugins.\n"), err)
        finally:
            node.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
