#!/usr/bin/env python3
"""A reply about another subject than the request's (another project, path or team) is not its
answer: a node that first answers each request about something else, then about the request's
own subject, has the command show its own answer, and the one about the other subject is passed
over with the wait's drop log line. The commands run as processes against korvel-testnode, the
team's wait tool through `korvel team mcp`. Usage: reply_subjects_test.py KORVEL TESTNODE"""

import json
import os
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


def status(project, branch):
    return {"type": "git_status_result", "project_id": project, "is_repo": True,
            "branch": branch, "staged": [], "unstaged": [], "untracked": []}


def diff(project, path, patch):
    return {"type": "git_diff_result", "project_id": project, "path": path, "staged": False,
            "patch": patch}


def content(project, path, text):
    return {"type": "project_file_content", "project_id": project, "path": path,
            "content": text, "sha256": "ab"}


def listing(project, name):
    return {"type": "project_file_list", "project_id": project, "path": "",
            "entries": [{"name": name, "path": name, "kind": "file", "size": 1}]}


def roster(team, name):
    return {"type": "team_roster", "team_id": team, "members": [
        {"session_id": MINE if team == TEAM else THEIRS, "is_leader": False, "name": name,
         "role": "worker", "agent": {"kind": "claude"}, "state": "idle"}]}


def waited(team, worker):
    return {"type": "team_wait_result", "team_id": team, "completed_workers": [worker],
            "pending_workers": [], "timed_out": False}


def team(team_id, worker):
    return {"id": team_id, "name": "builders", "leader_session_id": SESSION,
            "worker_session_ids": [worker], "status": "active", "created_at": STAMP,
            "last_active": STAMP, "leader_agent": {"kind": "claude"},
            "worker_results": {worker: {"success": True, "reported_at": STAMP}}}


FIXTURE = {
    "git_status": [
        {"when": {"repo": "refused"},
         "replies": [{"type": "git_error", "project_id": Q, "message": "not yours"},
                     status(P, "mine")]},
        {"replies": [status(Q, "theirs"), status(P, "mine")]}],
    "git_diff": [diff(Q, "a.txt", "-theirs\n"), diff(P, "b.txt", "-other path\n"),
                 diff(P, "a.txt", "-mine\n")],
    "read_project_file": [
        {"type": "project_file_error", "project_id": Q, "path": "a.txt", "message": "not yours"},
        content(Q, "a.txt", "theirs\n"), content(P, "other.txt", "other file\n"),
        content(P, "a.txt", "mine\n")],
    "list_project_files": [listing(Q, "theirs.txt"), listing(P, "mine.txt")],
    "get_team_roster": [roster(OTHER_TEAM, "theirs"), roster(TEAM, "mine")],
    "team_wait": [waited(OTHER_TEAM, THEIRS), waited(TEAM, MINE)],
    "get_team": [{"type": "team_list", "teams": [team(OTHER_TEAM, THEIRS)]},
                 {"type": "team_list", "teams": [team(TEAM, MINE)]}],
}

# Each command, the answers about another subject it passes over, and what it shows.
CASES = [
    (["git", "status", P], 1, "On branch mine (no upstream)\n"
     "Nothing to commit, working tree clean.\n"),
    (["git", "status", P, "--repo", "refused"], 1, "On branch mine (no upstream)\n"
     "Nothing to commit, working tree clean.\n"),
    (["git", "diff", P, "a.txt"], 2, "-mine\n"),
    (["file", "read", P, "a.txt"], 3, "mine\n"),
    (["file", "ls", P], 1, None),
    (["team", "roster", TEAM], 1, None),
    (["team", "wait", TEAM], 1, f"completed {MINE}\n"),
]


class RepliesAboutTheirSubject(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE

    def test_each_command_shows_the_answer_about_its_own_subject(self):
        for args, passed_over, shown in CASES:
            with self.subTest(args=args):
                code, text, err, _ = self.korvel(*args, env=self.node.env(KORVEL_LOG="debug"))
                self.assertEqual(code, 0, err)
                if shown is not None:
                    self.assertEqual(text, shown)
                for theirs in ("theirs", Q, OTHER_TEAM, THEIRS, "other"):
                    self.assertNotIn(theirs, text)
                self.assertIn("mine" if shown is None else shown.split()[-1], text)
                self.assertEqual(err.count(DROPPED), passed_over, err)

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


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
