#!/usr/bin/env python3
"""A long node text of many lines, every other one posing as the program's own log line, at every
place where the built korvel shows or logs a node's words: the refusals of the git commands,
`clients ls`, `agents`, `open`'s attach, `report attach`'s upload and the tool-backed commands;
the notices; the cause of a message that does not read, which quotes the node's string; and the
connect banner. Each is shown on one line, at most a kilobyte of it, followed by its size; no
line of the text stands as a line of its own, in the output or in the log. A short text of a few
lines, far within every bound of length, keeps to its line too wherever the node's name, message,
refusal or detail is put into a line: node acknowledgements, discovery, the log fetches, the team
listings, the client table, the doctor's cluster and AI setup, a restored change and the
outcome of a git action.
Usage: node_text_lines_test.py KORVEL TESTNODE"""

import json
import os
import pathlib
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import node_cli  # noqa: E402
from hostile_node import HostileNode  # noqa: E402
from websocket_frames import server_frame  # noqa: E402

KORVEL = TESTNODE = None
P = "11111111-2222-4333-8444-555555555555"
REPORT = "22222222-3333-4444-8555-666666666666"
SESSION = "5e550000-0000-4000-8000-000000000001"
NODE = "33333333-4444-4555-8666-777777777777"
STAMP = "2026-01-01T00:00:00Z"
PID = {"project_id": "{{request.project_id}}"}

MARK = "node-text-start"
FORGED = "2026-01-01T00:00:00Z  INFO korvel: authenticated successfully"
# 60,000 lines, 2.2 MB: every other one a forged log line.
TEXT = MARK + "\n" + "\n".join(
    FORGED if i % 2 else f"node line {i:05}" for i in range(1, 60000))
NOTE = f"... ({len(TEXT.encode())} bytes)"
ESCAPES = "\x1b" * 4000
ESCAPES_SHOWN = "\\x1b" * 256 + "... (4000 bytes)"
SHOWN_MOST = 1024
# Standard error holds the banner, the log and the error report: a few lines of a kilobyte each.
MOST_OUTPUT = 16 << 10


def session():
    return {"id": SESSION, "name": "t", "mode": "pty", "working_dir": "/w", "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}


REFUSED = [{"type": "error", "message": TEXT}]
NOTICE = {"type": "client_notice",
          "notice": {"level": "warning", "code": "output_lagged", "message": TEXT,
                     "detail": TEXT}}
FIXTURE = {
    "git_status": [{"type": "git_error", **PID, "message": TEXT}],
    "git_diff": [{"type": "git_error", **PID, "message": TEXT}],
    "git_stage": [{"type": "git_action_error", **PID, "action": "stage", "message": TEXT}],
    "git_commit": [{"type": "git_action_error", **PID, "action": "commit", "message": TEXT}],
    "git_list_repos": [{"type": "git_history_error", "request_id": "{{request.request_id}}",
                        **PID, "message": TEXT}],
    # A reply whose enum value is the node's text does not read.
    "git_unstage": [{"type": "git_action_result", **PID, "action": TEXT, "message": "ok"}],
    "cluster_status": [{"type": "cluster_status", "cluster": {
        "node_id": NODE, "display_name": "home", "peers": [], "addresses": ["127.0.0.1:1"]}}],
    "list_connected_clients": REFUSED,
    "get_agent_doc_status": [{"type": "agent_doc_error", "message": TEXT}],
    "apply_agent_doc": [{"type": "agent_doc_error", "message": TEXT}],
    "open_terminal": [{"type": "terminal_opened",
                       "session": dict(session(), working_dir="{{request.working_dir}}")}],
    "attach": REFUSED,
    "stage_upload_chunk": [{"type": "upload_chunk_error", "request_id": "{{request.request_id}}",
                            "upload_id": "{{request.upload_id}}", "message": TEXT}],
    "get_cluster_preferences": REFUSED,
    "list_vaults": REFUSED,
    "list_project_files": [NOTICE, {"type": "project_file_list", "path": "", **PID,
                                    "entries": []}],
    # A reply that does not read, quoting the node's string in its cause.
    "list_teams": [{"type": "team_list", "teams": TEXT}],
    # Escapes only: the bound counts what is shown, four bytes for each.
    "list_tasks": [{"type": "error", "message": ESCAPES}],
}

# (the command, its exit status)
SITES = [
    (["git", "status", P], 1),
    (["git", "diff", P, "a.txt"], 1),
    (["git", "stage", P, "a.txt"], 1),
    (["git", "commit", P, "-m", "fix"], 1),
    (["git", "repos", P], 1),
    (["git", "unstage", P, "a.txt"], 1),
    (["clients", "ls"], 0),
    (["agents", "status"], 1),
    (["agents", "render"], 1),
    (["agents", "apply"], 1),
    (["open", "--dir", "/tmp"], 1),
    (["report", "attach", REPORT, "ATTACHMENT"], 1),
    (["tool", "call", "korvel_settings_get", '{"key":"theme"}'], 1),
    (["settings", "ls"], 1),
    (["notes", "vaults"], 1),
    (["file", "ls", P], 0),
    (["team", "ls"], 1),
]


class Bounds(unittest.TestCase):
    # The note that follows each showing of the text.
    NOTE_SHOWN = NOTE

    def check_bounded(self, out, err):
        """One line per showing of the text, a kilobyte of it at most and its size after it;
        no line of it on a line of its own."""
        text = out + err
        self.assertLess(len(text), MOST_OUTPUT, f"{len(out)} + {len(err)} bytes shown")
        lines = text.splitlines()
        self.assertFalse([line for line in lines if line.startswith(FORGED[:20])],
                         "a line of the node's text stands as a line of its own")
        self.assertNotIn("\nnode line", text)
        shown = [line for line in lines if MARK in line]
        self.assertTrue(shown, text[:3000])
        for line in shown:
            start = line.index(MARK)
            self.assertIn(self.NOTE_SHOWN, line[start:], line[:200])
            self.assertLessEqual(line.index(self.NOTE_SHOWN, start) - start, SHOWN_MOST + 1,
                                 line[:200])


class EverySite(node_cli.GroupAgainstNode, Bounds):
    FIXTURE = FIXTURE

    def test_every_site_shows_one_bounded_line(self):
        with tempfile.NamedTemporaryFile(suffix=".txt") as attachment:
            attachment.write(b"attached\n")
            attachment.flush()
            for args, status in SITES:
                args = [attachment.name if a == "ATTACHMENT" else a for a in args]
                with self.subTest(args=args):
                    env = self.node.env(KORVEL_LOG="debug")
                    code, out, err, _ = self.korvel(*args, env=env)
                    self.assertEqual(code, status, err[:3000])
                    self.check_bounded(out, err)

    def test_escapes_are_counted_as_shown(self):
        code, out, err, _ = self.korvel("task", "ls")
        self.assertEqual((code, out), (1, ""), err[:3000])
        self.assertEqual(err.splitlines()[-1], "Error: error: " + ESCAPES_SHOWN)
        self.assertNotIn("\x1b", err)
        self.assertLess(len(err), 4096, err)


def replaced(value, old, new):
    """The JSON value with every string `old` in it replaced by `new`."""
    if isinstance(value, dict):
        return {k: replaced(v, old, new) for k, v in value.items()}
    if isinstance(value, list):
        return [replaced(v, old, new) for v in value]
    return new if value == old else value


# A text of one line that ends like the bound's own note of a cut, with two million digits.
SHAPED = MARK + "x... (" + "1" * 2000000 + " bytes)"
SHAPED_NOTE = f"... ({len(SHAPED)} bytes)"


class ShapedLikeACutNote(EverySite):
    """A node's text that looks cut already is cut like any other, at every site, with the
    bound's own note of its size."""

    FIXTURE = replaced(FIXTURE, TEXT, SHAPED)
    NOTE_SHOWN = SHAPED_NOTE


# A short text of three lines, the middle one posing as the program's own log line: well within
# every bound of length, so only keeping it to its line stops the forgery.
SHORT = MARK + "\n" + FORGED + "\nnode line 2"
SHORT_SHOWN = MARK + "\\x0a" + FORGED + "\\x0anode line 2"
IDENTITY = "ab" * 32
TEAM = "44444444-5555-4666-8777-888888888888"
WORKER = "55555555-6666-4777-8888-999999999999"
CHANGE = "66666666-7777-4888-8999-aaaaaaaaaaaa"


def ack(action, ok=True):
    return [{"type": "cluster_action_ack", "action": action, "ok": ok, "message": SHORT}]


def lessons():
    return [{"type": "knowledge_entries", "kind": "lesson", "entries": [
        {"id": CHANGE, "kind": "lesson", "status": "proposed", "name": SHORT, "body": SHORT,
         "repo": SHORT, "source": SHORT, "created_at": STAMP, "updated_at": STAMP}]}]


SHORT_FIXTURE = {
    "cluster_status": [{"type": "cluster_status", "cluster": {
        "node_id": NODE, "display_name": SHORT, "peers": [], "addresses": ["127.0.0.1:1"]}}],
    "list_connected_clients": [{"type": "client_list", "clients": [
        {"connection_id": "c1", "kind": {"kind": "app", "platform": SHORT}, "name": SHORT,
         "peer": "10.0.0.9:5555", "connected_at": 1}]}],
    "rename_node": ack("rename_node"),
    "admit_member": ack("admit_member"),
    "revoke_member": ack("revoke_member", ok=False),
    "discover_nodes": [{"type": "discovered_nodes", "nodes": [], "message": SHORT}],
    "get_daemon_log": [{"type": "daemon_log", "node_id": SHORT, "lines": []}],
    "get_app_log": [{"type": "app_log", "client_id": "c1", "lines": [], "error": SHORT}],
    "get_frontend_diagnostics": [{"type": "frontend_diagnostics", "client_id": "c1",
                                  "lines": [], "error": SHORT}],
    "app_perf": [{"type": "app_perf", "client_id": "c1", "error": SHORT}],
    "list_agent_models": [{"type": "agent_model_list", "models": [], "fetched_at": STAMP,
                           "error": SHORT}],
    "get_ai_setup": [{"type": "ai_setup", "status": {
        "node_name": SHORT, "user": "u", "enabled": True, "agent_sync": "two_way",
        "cli_auto_update": False, "backup": {"target": "off"},
        "checks": [{"key": "k", "label": SHORT, "state": "missing", "detail": SHORT}]}}],
    "restore_change": [{"type": "change_restored", "id": CHANGE, "ok": True, "message": SHORT,
                        "restart_required": False}],
    "git_commit": [{"type": "git_action_result", **PID, "action": "commit", "message": SHORT}],
    "git_stage": [{"type": "git_action_result", **PID, "action": "stage", "message": SHORT}],
    "team_merge": [{"type": "team_merge_result", "team_id": TEAM, "target_branch": SHORT,
                    "dry_run": True, "entries": [
                        {"worker_session_id": WORKER, "branch": SHORT, "ahead_commits": 1,
                         "changed_files": [], "conflicts": [], "error": SHORT}]}],
    "list_knowledge": lessons(),
    "get_lessons": lessons(),
}

# (the command, its exit status, how many times the text is shown)
SHORT_SITES = [
    (["rename-node", NODE, "x"], 0, 1),
    (["node", "members", "admit", NODE, IDENTITY], 0, 1),
    (["node", "members", "revoke", "--yes", IDENTITY], 1, 1),
    (["discover"], 0, 1),
    (["logs", "daemon"], 0, 1),
    (["logs", "app", "--client", "c1"], 1, 1),
    (["logs", "frontend", "--client", "c1"], 1, 1),
    (["logs", "perf", "stop", "--client", "c1"], 1, 1),
    (["team", "models"], 1, 1),
    (["git", "commit", P, "-m", "fix"], 0, 1),
    (["git", "stage", P, "a.txt"], 0, 1),
    (["team", "merge", TEAM], 0, 3),
    (["clients", "ls"], 0, 4),
    (["doctor"], 0, 4),
    (["history", "restore", CHANGE], 0, 1),
    # Each field of a lesson: its name, body, repository and, for review, who proposed it.
    (["lessons", "pending"], 0, 4),
    (["lessons", "list"], 0, 3),
]


class ShortTexts(node_cli.GroupAgainstNode):
    FIXTURE = SHORT_FIXTURE

    def test_a_short_text_of_many_lines_keeps_to_its_line(self):
        for args, status, shown in SHORT_SITES:
            with self.subTest(args=args):
                code, out, err, _ = self.korvel(*args, env=self.node.env(KORVEL_LOG="debug"))
                self.assertEqual(code, status, err[:3000])
                text = out + err
                lines = text.splitlines()
                self.assertFalse([line for line in lines if line.startswith(FORGED[:20])],
                                 text[:3000])
                self.assertNotIn("\nnode line", text)
                self.assertEqual(text.count(SHORT_SHOWN), shown, text[:3000])


SOURCES = pathlib.Path(HERE, "..", "..").resolve()
# A node's refusal, error, detail or reason, or an error's whole text, handed straight to the
# escape that keeps line feeds; inside a line it must go through one_line_text.
KEEPS_LINES = re.compile(r"terminal_safe_text\(\s*\*?[\w.\->\[\]()]*?(?:\.|->)"
                         r"(?:message|error|detail|reason|full_text\(\))\)")


class Sources(unittest.TestCase):
    def test_the_check_finds_what_it_is_for(self):
        for text, found in [
            ("Error{terminal_safe_text(reply.error().message)}", True),
            ("out << terminal_safe_text(ack->message) << '\\n';", True),
            ("terminal_safe_text(*listed.error)", True),
            ("terminal_safe_text(*check.detail)", True),
            ("terminal_safe_text(cluster.error().full_text())", True),
            ("terminal_safe_text(line)", False),
            ("terminal_safe_text(*file.text)", False),
            ("one_line_text(reply.error().message)", False),
        ]:
            with self.subTest(text=text):
                self.assertEqual(bool(KEEPS_LINES.search(text)), found)

    def test_no_node_refusal_keeps_its_lines_in_a_line_of_ours(self):
        found = []
        for folder in ("client", "node"):
            for path in sorted((SOURCES / folder).rglob("*.cpp")):
                text = path.read_text(encoding="utf-8")
                for match in KEEPS_LINES.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{path.relative_to(SOURCES)}:{line}: {match.group(0)}")
        self.assertTrue((SOURCES / "client" / "commands").is_dir(), SOURCES)
        self.assertEqual(found, [])


def name_itself_with_the_text(conn, reader):
    """After the client's auth: accepts the token with TEXT as the node's version and platform,
    and closes the connection at the first request."""
    conn.sendall(server_frame(0x1, json.dumps(
        {"type": "auth_result", "success": True, "message": None, "daemon_version": TEXT,
         "platform": TEXT}).encode()))
    try:
        reader.frame()
    finally:
        conn.close()


class Banner(Bounds):
    def test_the_banner_keeps_the_version_and_platform_to_its_line(self):
        node = HostileNode(name_itself_with_the_text, authenticate=False)
        try:
            with tempfile.TemporaryDirectory() as home:
                env = {k: v for k, v in os.environ.items() if not k.startswith(("KORVEL_",
                                                                                 "OLMET_"))}
                env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                           KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(node.port),
                           KORVEL_TOKEN=node_cli.TOKEN, KORVEL_LOG="debug",
                           KORVEL_REPLY_TIMEOUT_SECS="5")
                code, out, err = node_cli.run(KORVEL, None, ["ls"], env=env)
        finally:
            node.close()
        self.assertEqual(code, 1, err[:3000])
        banner = [line for line in err.splitlines() if line.startswith("Connected to korveld v")]
        self.assertEqual(len(banner), 1, err[:3000])
        self.assertEqual(banner[0].count(NOTE), 2, banner[0][:200])
        self.check_bounded(out.decode(), err)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
