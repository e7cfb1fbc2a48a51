#!/usr/bin/env python3
"""A reply about another subject than the request's (another project, path or team) is not its
answer: a node that first answers each request about something else, then about the request's
own subject, has the command show its own answer, and the one about the other subject is passed
over with the wait's drop log line. The commands run as processes against korvel-testnode, the
team's wait tool through `korvel team mcp`. Every declared sender is tried in general by the
subjects test (tests/subjects/); the cases here show which element of a list, which of several
refusals and which stream message each command takes. Usage: reply_subjects_test.py KORVEL
TESTNODE"""

import json
import os
import pty
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
P = "11111111-2222-4333-8444-555555555555"
Q = "99999999-2222-4333-8444-555555555555"
TEAM = "0b0b0b0b-0000-4000-8000-000000000001"
OTHER_TEAM = "0b0b0b0b-0000-4000-8000-0000000000ff"
MINE = "0d0d0d0d-0000-4000-8000-000000000003"
THEIRS = "0e0e0e0e-0000-4000-8000-000000000004"
SESSION = "0c0c0c0c-0000-4000-8000-000000000002"
STAMP = "2026-01-02T03:04:05Z"
DROPPED = "recv_response: dropping unsolicited push while awaiting reply"


def status(project, branch, repo="{{request.repo}}"):
    return {"type": "git_status_result", "project_id": project, "repo": repo, "is_repo": True,
            "branch": branch, "staged": [], "unstaged": [], "untracked": []}


def diff(project, path, patch):
    return {"type": "git_diff_result", "project_id": project, "path": path, "staged": False,
            "patch": patch}


def waited(team, worker):
    return {"type": "team_wait_result", "team_id": team, "completed_workers": [worker],
            "pending_workers": [], "timed_out": False}


def team(team_id, worker):
    return {"id": team_id, "name": "builders" if team_id == TEAM else "theirs",
            "leader_session_id": SESSION,
            "worker_session_ids": [worker], "status": "active", "created_at": STAMP,
            "last_active": STAMP, "leader_agent": {"kind": "claude"},
            "worker_results": {worker: {"success": True, "reported_at": STAMP}}}


def task(task_id, name):
    return {"id": task_id, "name": name, "executor": {"kind": "shell", "command_line": "make"},
            "working_dir": "/w", "schedule": {"type": "one_shot"}, "status": "pending",
            "created_at": STAMP}


def project(project_id, name):
    return {"id": project_id, "name": name, "working_dir": "/" + name, "created_at": STAMP,
            "updated_at": STAMP, "run_as_users": {}, "workspace": {"layouts": []}}


def report(report_id, title):
    return {"type": "report_posted", "report": {
        "id": report_id, "source": "system", "level": "info", "title": title, "body": "b",
        "attachments": [], "created_at": STAMP, "updated_at": STAMP, "read": False,
        "pinned": False}}


def entry(entry_id, summary):
    return {"type": "change_entry_detail", "detail": {"entry": {
        "id": entry_id, "at": 0, "kind": "config", "action": "restored", "target_id": "t",
        "target_name": "n", "actor": "a", "summary": summary, "restorable": True}}}


def lesson(entry_id, name, state):
    return {"id": entry_id, "kind": "lesson", "status": state, "name": name, "body": "b",
            "created_at": STAMP, "updated_at": STAMP}


def session(session_id, name, folder):
    return {"id": session_id, "name": name, "mode": "pty", "working_dir": folder,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}


def models(model, provider=None, node=None):
    return {"type": "agent_model_list", "provider": provider, "node_id": node,
            "fetched_at": STAMP, "models": [{"provider": provider or "claude", "id": model,
                                             "label": model, "tier": "fast",
                                             "source": "provider"}]}


def running(entry_id, description, end=None):
    return {"type": "time_entry_saved", "entry": {
        "id": entry_id, "description": description, "start": STAMP, "end": end,
        "created_at": STAMP, "updated_at": STAMP}}


def ack(action, ok, message):
    return {"type": "cluster_action_ack", "action": action, "ok": ok, "message": message}


def spawned(team_id, worker):
    return {"type": "worker_spawned", "team": team(team_id, worker),
            "worker_session": session(worker, None, "/w")}


FIXTURE = {
    "git_status": [
        {"when": {"repo": "sub-a"},
         "replies": [status(P, "theirs", "sub-b"), status(P, "theirs", None),
                     status(P, "mine", "sub-a")]}],
    "team_wait": [waited(OTHER_TEAM, THEIRS), waited(TEAM, MINE)],
    "get_team": [{"type": "team_list", "teams": [team(OTHER_TEAM, THEIRS)]},
                 {"type": "team_list", "teams": [team(OTHER_TEAM, THEIRS), team(TEAM, MINE)]}],
    "git_diff": [
        {"when": {"repo": "sub-a"},
         "replies": [dict(diff(P, "f", "-theirs\n"), repo="sub-b"),
                     dict(diff(P, "f", "-mine\n"), repo="sub-a")]},
        {"replies": [diff(Q, "a.txt", "-theirs\n"), diff(P, "b.txt", "-other path\n"),
                     diff(P, "a.txt", "-mine\n")]}],
    "get_task": [{"type": "task_list", "tasks": [task(THEIRS, "theirs")]},
                 {"type": "task_list", "tasks": [task(THEIRS, "theirs"), task(MINE, "mine")]}],
    "update_team": [{"type": "team_updated", "team": team(OTHER_TEAM, THEIRS)},
                    {"type": "team_updated", "team": team(TEAM, MINE)}],
    "spawn_worker": [spawned(OTHER_TEAM, THEIRS), spawned(TEAM, MINE)],
    "update_project": [{"type": "project_updated", "project": project(Q, "theirs")},
                       {"type": "project_updated", "project": project(P, "mine")}],
    "update_report": [report(THEIRS, "theirs"), report(MINE, "mine")],
    # A new report is the one its request titled; its files go to it and to no other.
    "post_report": [report(THEIRS, "theirs"), report(MINE, "mine")],
    "stage_upload_chunk": [{"type": "upload_chunk_staged", "request_id": "{{request.request_id}}",
                            "upload_id": "0f0f0f0f-0000-4000-8000-000000000005"}],
    "add_report_attachment": [report(THEIRS, "theirs"), report(MINE, "mine")],
    "list_knowledge": [{"type": "knowledge_entries", "kind": "lesson", "entries": [
        lesson(MINE, "mine", "proposed"), lesson(THEIRS, "theirs", "proposed")]}],
    "save_knowledge": [{"type": "knowledge_saved", "entry": lesson(THEIRS, "theirs", "approved")},
                       {"type": "knowledge_saved", "entry": lesson(MINE, "mine", "approved")}],
    # A new lesson is the one its request titled.
    "propose_lesson": [
        {"when": {"title": "refused"},
         "replies": [{"type": "knowledge_saved", "entry": lesson(THEIRS, "theirs", "proposed")},
                     {"type": "knowledge_error", "message": "lessons are switched off"}]},
        {"replies": [{"type": "knowledge_saved", "entry": lesson(THEIRS, "theirs", "proposed")},
                     {"type": "knowledge_saved", "entry": lesson(MINE, "mine", "proposed")}]}],
    "get_change_entry": [entry(THEIRS, "theirs"), entry(MINE, "mine")],
    "restore_change": [{"type": "change_restored", "id": THEIRS, "ok": False,
                        "message": "theirs", "restart_required": False},
                       {"type": "change_restored", "id": MINE, "ok": True, "message": "mine",
                        "restart_required": False}],
    "remove_plugin": [{"type": "plugin_error", "plugin_id": "theirs", "message": "theirs"},
                      {"type": "plugin_removed", "id": "theirs"},
                      {"type": "plugin_removed", "id": "my-plugin"}],
    "get_plugin_status": [{"type": "plugin_status", "node_id": THEIRS, "items": [
                               {"plugin_id": "theirs", "state": "ready"}]},
                          {"type": "plugin_status", "node_id": MINE.upper(), "items": [
                              {"plugin_id": "mine", "state": "ready"}]}],
    "write_project_file": [
        {"type": "project_file_saved", "project_id": P, "path": "OTHER-FILE.txt", "sha256": "a"},
        {"type": "project_file_saved", "project_id": P, "path": "a.txt", "sha256": "b"}],
    # A list of models is about the provider and the node asked for, or about no provider.
    "list_agent_models": [
        {"when": {"provider": "codex"},
         "replies": [models("theirs-node", "codex", THEIRS), models("theirs-all", None),
                     models("mine-codex", "codex", MINE)]},
        {"replies": [models("theirs-claude", "claude"), models("mine-all")]}],
    # What a creation made is the one its request named: its name and folder, its description;
    # a timer that has ended is no start.
    "create_project": [
        # The tool takes only a folder that exists here.
        {"when": {"name": "tool"},
         "replies": [{"type": "project_created", "project": dict(
                         project(Q, "theirs"), working_dir="{{request.working_dir}}")},
                     {"type": "project_created",
                      "project": dict(project(Q, "tool"), working_dir="/elsewhere")},
                     {"type": "project_created", "project": dict(
                         project(P, "tool"), working_dir="{{request.working_dir}}")}]},
        {"replies": [{"type": "project_created", "project": project(Q, "theirs")},
                     {"type": "project_created",
                      "project": dict(project(Q, "mine"), working_dir="/elsewhere")},
                     {"type": "project_created", "project": project(P, "mine")}]}],
    "create_team": [{"type": "team_created", "team": team(OTHER_TEAM, THEIRS)},
                    {"type": "team_created", "team": team(TEAM, MINE)}],
    "list_time_data": [{"type": "time_data", "from": "{{request.from}}", "to": "{{request.to}}",
                        "projects": [], "entries": [], "syncs": []}],
    "start_timer": [running(THEIRS, "theirs"), running(THEIRS, "mine", STAMP),
                    running(MINE, "mine")],
    # A session the node does not know is an answer too.
    "kill_session": [
        {"when": {"session_id": SESSION},
         "replies": [{"type": "session_killed", "session_id": THEIRS},
                     {"type": "session_unknown", "session_id": SESSION}]},
        {"replies": [{"type": "session_killed", "session_id": THEIRS},
                     {"type": "session_unknown", "session_id": THEIRS},
                     {"type": "session_killed", "session_id": MINE}]}],
    # An acknowledgement names the action it acknowledges.
    "rename_node": [ack("remove_node", False, "theirs: could not remove"),
                    ack("rename_node", True, "renamed mine")],
    "admit_member": [ack("revoke_member", False, "theirs: revoke refused"),
                     ack("admit_member", True, "admitted mine")],
    "revoke_member": [ack("admit_member", True, "theirs: admitted"),
                      ack("revoke_member", True, "revoked mine")],
    "handoff": [spawned(OTHER_TEAM, THEIRS),
                {"type": "team_message", "team_id": OTHER_TEAM,
                 "message": {"id": THEIRS, "from_session_id": THEIRS, "payload": "theirs",
                             "sent_at": STAMP}},
                spawned(TEAM, MINE),
                {"type": "handoff_result", "team_id": TEAM, "worker_session_id": MINE,
                 "success": True, "result": "mine", "completed": True}],
    "new_session": [{"type": "session_created", "session": session(THEIRS, "mine", "/elsewhere")},
                    {"type": "session_created", "session": session(OTHER_TEAM, "theirs", "/w")},
                    {"type": "session_created", "session": session(MINE, "mine", "/w")}],
}

# Each command whose own answer is a refusal after answers about another subject, and its error.
REFUSED = [
    (["kill", SESSION], f"error: session {SESSION} not found\n"),
    (["lessons", "propose", "refused", "b"], "Error: lessons are switched off\n"),
]

# Each command, the answers (and refusals) about another subject it passes over, and what it
# shows of its own, on standard output or, for the commands that report there, standard error.
SHOWN = [
    (["git", "status", P, "--repo", "sub-a"], 2, "On branch mine"),
    (["git", "diff", P, "f", "--repo", "sub-a"], 1, "-mine\n"),
    (["task", "get", MINE], 1, "mine"),
    (["team", "get", TEAM], 1, "builders"),
    (["team", "summary", TEAM, "--result", "done"], 1, f"Summary recorded for team {TEAM}.\n"),
    (["team", "spawn-worker", TEAM], 1, f"Worker {MINE} spawned"),
    (["workspace", "update", P, "--dir", "/mine"], 1, "/mine"),
    # Over a connection of its own, which logs what it passes over too.
    (["report", "update", MINE, "--title", "mine"], 1, f"report {MINE}"),
    (["history", "show", MINE], 1, "mine"),
    (["history", "restore", MINE], 1, "mine\n"),
    (["plugin", "rm", "my-plugin"], 2, "Removed."),
    (["plugin", "status", "--node", MINE], 1, "mine"),
    (["file", "write", P, "a.txt"], 1, "Saved: a.txt\n"),
    (["team", "models", "--provider", "codex", "--node", MINE], 2, "mine-codex"),
    (["team", "models"], 1, "mine-all"),
    (["workspace", "new", "--name", "mine", "--dir", "/mine"], 2, P),
    (["team", "create", "--name", "builders"], 1, f"Team {TEAM} created."),
    (["time", "start", "mine"], None, MINE),
    (["kill", MINE], None, f"Session {MINE} killed.\n"),
    (["rename-node", MINE, "mine"], 1, "renamed mine\n"),
    (["node", "members", "admit", MINE, "ab" * 32], 1, "admitted mine\n"),
    (["node", "members", "revoke", "--yes", "ab" * 32], 1, "revoked mine\n"),
    (["new", "--name", "mine", "--dir", "/w"], 2, MINE),
    # A lesson is saved whole, under its id, over a connection that logs nothing it passes over.
    (["lessons", "approve", MINE], None, "Approved 'mine'"),
    (["lessons", "propose", "mine", "b"], None, "Proposed."),
    # The messages of a stream are the request's only when they are about its team.
    (["team", "handoff", TEAM, "--prompt", "go"], None, MINE),
]


class RepliesAboutTheirSubject(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE

    def test_each_command_passes_over_answers_about_another_subject(self):
        for args, passed_over, shown in SHOWN:
            with self.subTest(args=args):
                code, text, err, _ = self.korvel(*args, stdin=b"text\n",
                                                 env=self.node.env(KORVEL_LOG="debug"))
                self.assertEqual(code, 0, err)
                told = text + "".join(line + "\n" for line in err.splitlines()
                                      if not line[:4].isdigit())
                self.assertIn(shown, told)
                for theirs in ("theirs", Q, OTHER_TEAM, THEIRS, "OTHER-FILE", "sub-b",
                               "/elsewhere"):
                    self.assertNotIn(theirs, told)
                if passed_over is not None:
                    self.assertEqual(err.count(DROPPED), passed_over, err)

    def test_each_command_fails_with_the_refusal_about_its_own_subject(self):
        for args, error in REFUSED:
            with self.subTest(args=args):
                code, text, err, _ = self.korvel(*args)
                self.assertEqual(code, 1, err)
                self.assertEqual(text, "")
                self.assertTrue(err.endswith(error), err)
                self.assertNotIn(THEIRS, err)

    def test_a_new_report_takes_the_files_posted_with_it(self):
        """The user's file goes to the report the node made for this post, not to one that
        another answer names, through the command and the report tool alike."""
        attached = os.path.join(self.node.dir.name, "notes.txt")
        with open(attached, "w") as f:
            f.write("hello\n")
        call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": "report_post",
                                      "arguments": {"title": "mine", "body": "x"}}})
        for args, stdin in ((["report", "post", "--title", "mine", "--body", "x", "-a", attached],
                             b""),
                            (["report", "mcp"], (call + "\n").encode())):
            with self.subTest(args=args):
                code, text, err, sent = self.korvel(*args, stdin=stdin)
                self.assertEqual(code, 0, err)
                self.assertNotIn(THEIRS, text + err)
                self.assertNotIn("theirs", text)
                if args[1] == "mcp":
                    answer = json.loads(text.splitlines()[0])["result"]
                    self.assertFalse(answer["isError"], answer)
                    self.assertIn(MINE, answer["content"][0]["text"])
                else:
                    self.assertIn(MINE, text + err)
                    self.assertEqual([r["report_id"] for r in sent
                                      if r["type"] == "add_report_attachment"], [MINE])

    def test_each_tool_shows_the_answer_about_its_own_subject(self):
        """The tools ask through the same comparison as the commands."""
        for name, arguments, shown in (
                ("korvel_workspace_create", {"name": "tool", "dir": self.node.dir.name}, P),
                ("korvel_timer_start", {"description": "mine"}, MINE)):
            with self.subTest(name):
                call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                   "params": {"name": name, "arguments": arguments}})
                code, text, err, _ = self.korvel("mcp", stdin=(call + "\n").encode())
                self.assertEqual(code, 0, err)
                answer = json.loads(text.splitlines()[0])["result"]
                self.assertFalse(answer["isError"], answer)
                self.assertIn(shown, answer["content"][0]["text"])
                for theirs in ("theirs", Q, THEIRS, "/elsewhere"):
                    self.assertNotIn(theirs, answer["content"][0]["text"])

    def test_the_team_wait_tool_answers_with_its_own_team(self):
        lines = [json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                             "params": {"name": "team_wait", "arguments": {}}})]
        env = self.node.env(KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION,
                            KORVEL_DAEMON_SOCKET=f"127.0.0.1:{self.node.port}")
        code, out, err, _ = self.korvel("team", "mcp",
                                        stdin="".join(l + "\n" for l in lines).encode(), env=env)
        self.assertEqual(code, 0, err)
        answer = json.loads(out.splitlines()[0])["result"]
        self.assertFalse(answer["isError"], answer)
        result = json.loads(answer["content"][0]["text"])
        self.assertEqual(result["completed_workers"], [MINE])
        self.assertEqual(list(result["worker_results"]), [MINE])


OLD = ["00000000-0000-4000-8000-00000000000%d" % i for i in (1, 3)]
DOCTOR_FIXTURE = {
    "cluster_status": [{"type": "cluster_status", "cluster": {
        "node_id": "00000000-0000-4000-8000-0000000000aa", "display_name": "alpha",
        "version": "1.15.71", "storage": None, "unowned_peer_addresses": [], "peers": [
            {"id": OLD[0], "display_name": "old0", "role": "leader", "address": "boxa:9178",
             "peer_address": "", "connected": False, "storage": None},
            {"id": "00000000-0000-4000-8000-000000000002", "display_name": "new0",
             "role": "leader", "address": "boxa:9200", "peer_address": "", "connected": True,
             "version": "1.15.70", "storage": None},
            {"id": OLD[1], "display_name": "old1", "role": "leader", "address": "boxb:9178",
             "peer_address": "", "connected": False, "storage": None},
            {"id": "00000000-0000-4000-8000-000000000004", "display_name": "new1",
             "role": "leader", "address": "boxb:9200", "peer_address": "", "connected": True,
             "version": "1.15.71", "storage": None}]}}],
    # The first removal is acknowledged twice.
    "remove_node": [
        {"when": {"node_id": OLD[0]},
         "replies": [{"type": "cluster_action_ack", "action": "remove_node", "ok": True,
                      "message": "removed old0"}] * 2},
        {"replies": [{"type": "cluster_action_ack", "action": "remove_node", "ok": True,
                      "message": "removed old1"}]}],
    # A peer reports its staging before the cluster's own answer, a refusal.
    "cluster_self_update_from_url": [
        {"type": "daemon_update_ack", "node_id": "peer1", "ok": True, "message": "peer1 staged"},
        {"type": "daemon_update_ack", "ok": False, "message": "the rollout is paused"}],
    "fix_ai_setup": [{"type": "ai_setup", "status": {
        "node_name": "alpha", "user": "ann", "enabled": True, "agent_sync": "two_way",
        "cli_auto_update": True, "backup": {}, "checks": []}}],
}


class DoctorRepairs(unittest.TestCase):
    """`doctor --fix` at a terminal, every repair confirmed: each repair has a connection of its
    own and takes the answer about itself."""

    def test_each_repair_shows_its_own_answer(self):
        node = node_cli.Node(TESTNODE, DOCTOR_FIXTURE)
        try:
            leader, follower = pty.openpty()
            try:
                os.write(leader, b"y\ny\ny\ny\n")
                proc = subprocess.run([KORVEL, "doctor", "--fix"], stdin=follower,
                                      capture_output=True, env=node.env(), timeout=60)
            finally:
                os.close(follower)
                os.close(leader)
            node_cli.process_end.no_signal(proc, "korvel doctor")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            out = proc.stdout.decode()
            self.assertIn("old0 ", out)
            self.assertIn("done - removed old0\n", out)
            self.assertIn("done - removed old1\n", out)
            self.assertIn("failed - the rollout is paused\n", out)
            self.assertNotIn("peer1", out)
            self.assertNotIn("Operation canceled", out)
            self.assertNotIn("not checked", out)
            removed = [r["node_id"] for r in node.requests() if r["type"] == "remove_node"]
            self.assertEqual(removed, OLD)
        finally:
            node.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
