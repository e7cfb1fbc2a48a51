"""Projects and git through korvel_app --headless against korvel-testnode: the requests as the
node records them, the changes of a project record that wait 15 seconds for the node, the git
history that waits 60 seconds for the reply with its request id, what ends those waits early,
and the node's project and git messages as the events they become."""

import json
import time
import unittest

from fixture_case import FixtureCase

NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
PROJECT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
REQUEST = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
PROJECT_RECORD = {"id": PROJECT, "name": "p", "description": None, "working_dir": "/w",
                  "created_at": "2026-01-02T03:04:05Z", "last_active": None,
                  "updated_at": "2026-01-02T03:04:05Z", "node_id": None}
COMMIT = {"hash": "abc", "parents": ["def"], "author_name": "A", "author_email": "a@x",
          "author_time": 1700000000, "subject": "s", "refs": [{"name": "main", "kind": "local"}]}
DETAILS = {"hash": "abc", "parents": [], "author_name": "A", "author_email": "a@x",
           "author_time": 1, "committer_name": "C", "committer_email": "c@x",
           "committer_time": 2, "message": "m", "files": [{"path": "f", "status": "M"}]}
SNAPSHOT = {"is_repo": True, "head": "main", "refs": [], "remotes": []}


def reply(kind, **fields):
    return dict({"type": kind, "request_id": None, "project_id": PROJECT}, **fields)


class Connected(FixtureCase):
    connect_first = True


class ProjectSenders(Connected):
    def test_requests(self):
        self.check_requests([
            ("list_projects", {}, {"type": "list_projects"}),
            ("list_os_users", {"nodeId": "ABC"}, {"type": "list_os_users", "node_id": "ABC"}),
            ("list_os_users", {}, {"type": "list_os_users", "node_id": None}),
            ("list_project_import_candidates", {"nodeId": "{%s}" % NODE.upper()},
             {"type": "list_project_import_candidates", "node_id": NODE}),
            ("import_projects", {"nodeId": NODE, "paths": ["/a", "/b"]},
             {"type": "import_projects", "node_id": NODE, "paths": ["/a", "/b"]}),
            ("create_workspace_project", {"requestId": REQUEST, "name": "w", "nodeId": "",
                                          "dir": "   "},
             {"type": "create_workspace_project", "request_id": REQUEST, "name": "w"}),
            ("create_workspace_project", {"requestId": REQUEST.upper(), "name": "w",
                                          "nodeId": NODE.upper(), "dir": " a "},
             {"type": "create_workspace_project", "request_id": REQUEST, "name": "w",
              "node_id": NODE, "dir": " a "}),
            ("clone_project", {"requestId": REQUEST, "nodeId": NODE, "url": "u", "path": "p"},
             {"type": "clone_project", "request_id": REQUEST, "node_id": NODE, "url": "u",
              "path": "p"}),
            ("clone_project", {"requestId": REQUEST, "nodeId": NODE, "url": "u", "path": "p",
                               "name": "n", "runAsUser": "bob",
                               "repoLink": ["github", "o/r"]},
             {"type": "clone_project", "request_id": REQUEST, "node_id": NODE, "url": "u",
              "path": "p", "name": "n", "run_as_user": "bob",
              "repo_link": {"host": "github", "repo": "o/r"}}),
        ])
        self.nothing_sent("create_workspace_project", {"requestId": REQUEST, "name": "w",
                                                       "nodeId": "abc"}, "invalid length: found 3")
        self.nothing_sent("clone_project", {"requestId": "1", "nodeId": "2", "url": "u",
                                            "path": "p"}, "invalid length: found 1")

    def test_events(self):
        pushes = [
            {"type": "project_list", "projects": [PROJECT_RECORD]},
            {"type": "os_user_list", "node_id": "n", "users": []},
            {"type": "workspace_project_error", "request_id": REQUEST, "message": "m"},
            {"type": "project_clone_error", "request_id": REQUEST, "node_id": NODE,
             "message": "clone failed"},
        ]
        pushes += [
            {"type": "notifications", "items": [], "now_ms": -5, "active_clients": 3},
            {"type": "task_deleted", "task_id": REQUEST.upper()},
            {"type": "report_reply_result", "report_id": REQUEST},
            {"type": "reports_read", "report_ids": [REQUEST]},
            {"type": "task_move_failed", "recoverable": True, "operation_id": REQUEST,
             "task_id": REQUEST, "message": "m"},
        ]
        for message in pushes:
            self.node.push(json.dumps(message))
        self.assertEqual(self.events("korvel:notifications", 1)[0]["payload"],
                         {"items": [], "now_ms": -5})
        self.assertEqual(self.events("korvel:task-deleted", 1)[0]["payload"],
                         {"task_id": REQUEST})
        self.assertEqual(self.events("korvel:report-reply-result", 1)[0]["payload"],
                         {"error": None, "report_id": REQUEST, "session_id": None})
        self.assertEqual(self.events("korvel:reports-read", 1)[0]["payload"],
                         {"node_id": None, "report_ids": [REQUEST]})
        self.assertEqual(self.events("korvel:task-move-failed", 1)[0]["payload"],
                         {"message": "m", "operation_id": REQUEST, "recoverable": True,
                          "task_id": REQUEST})
        listed = self.events("korvel:project-list", 1)[0]["payload"]
        self.assertEqual(listed["projects"][0]["id"], PROJECT)
        self.assertEqual(self.events("korvel:os-user-list", 1)[0]["payload"],
                         {"node_id": "n", "users": []})
        self.assertEqual(self.events("korvel:workspace-project-error", 1)[0]["payload"],
                         {"message": "m", "request_id": REQUEST})
        self.assertEqual(self.events("korvel:project-clone-error", 1)[0]["payload"],
                         {"message": "clone failed", "node_id": NODE, "request_id": REQUEST})


class ProjectChanges(Connected):
    fixture = {
        "create_project": {"sequence": [[], [{"type": "project_created", "project": dict(
            PROJECT_RECORD, name="b", working_dir="/b")}]]},
        "update_project": [{"when": {"name": "never"}, "replies": []},
                           {"replies": [{"type": "project_updated", "project": PROJECT_RECORD}]}],
        "delete_project": [{"type": "error", "message": "no such project"}],
    }

    def test_requests_and_acknowledgements(self):
        first = self.start("create_project", {"name": "a", "workingDir": "/a", "nodeId": "abc"})
        self.requests(1)
        self.assertEqual(self.finish(first)["err"], "timed out waiting for project creation")
        # The second goes out only once the first one's late answer has come, so that no reply
        # meant for one reaches the other.
        second = self.start("create_project", {"name": "b", "workingDir": "/b"})
        time.sleep(0.3)
        self.assertEqual(len(self.requests()), 1)
        self.node.push(json.dumps({"type": "project_created", "project": dict(
            PROJECT_RECORD, name="a", working_dir="/a")}))
        self.assertIsNone(self.finish(second)["ok"])
        created = self.events("korvel:project-created", 1)[0]
        self.assertEqual(created["payload"]["project"]["id"], PROJECT)
        sent = self.requests(2)
        self.assertEqual(sent[0], {"type": "create_project", "name": "a", "description": None,
                                   "working_dir": "/a", "node_id": None, "run_as_users": {},
                                   "default_shell": None})
        self.assertIsNone(self.ok("update_project", {
            "projectId": PROJECT.upper(), "nodeId": NODE.upper(), "repoLink": ["github", "o/r"],
            "layouts": {"start_on_open": True}}))
        self.assertIsNone(self.ok("update_project", {"projectId": PROJECT, "changeRepoLink": True,
                                                      "nodeId": "abc"}))
        self.assertEqual(self.requests(4)[2:], [
            {"type": "update_project", "project_id": PROJECT, "name": None, "description": None,
             "working_dir": None, "node_id": NODE, "run_as_users": None, "default_shell": None,
             "layouts": {"layouts": [], "start_on_open": True}},
            {"type": "update_project", "project_id": PROJECT, "name": None, "description": None,
             "working_dir": None, "node_id": None, "run_as_users": None, "default_shell": None,
             "repo_link": None}])
        # Any error of the node ends a change that waits.
        self.assertEqual(self.err("delete_project", {"projectId": PROJECT}), "no such project")
        self.assertEqual(self.err("delete_project", {"projectId": "1234"}),
                         "invalid length: found 4")

    def test_a_node_that_never_answers(self):
        started = time.monotonic()
        self.assertEqual(self.err("update_project", {"projectId": PROJECT, "name": "never"}),
                         "timed out waiting for project update")
        self.assertGreaterEqual(time.monotonic() - started, 14)


class ChangesAcrossALostConnection(Connected):
    """A lost connection ends every wait at once, each with its text (the git history's own, "the
    connection was lost" for the changes of a project record); what a new connection brings
    answers none of them."""
    fixture = {kind: [{"replies": []}] for kind in ("create_project", "delete_project", "git_log")}

    def test_only_the_waits_that_need_the_connection_end_with_it(self):
        created = self.start("create_project", {"name": "a", "workingDir": "/a"})
        deleted = self.start("delete_project", {"projectId": PROJECT})
        history = self.start("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0,
                                         "limit": 1})
        self.requests(3)
        self.assertIsNone(self.ok("disconnect"))
        self.assertEqual(self.finish(history, timeout=2)["err"],
                         "connection lost before git answered")
        self.assertEqual(self.finish(deleted, timeout=2)["err"], "the connection was lost")
        self.assertEqual(self.finish(created, timeout=2)["err"], "the connection was lost")
        self.assertIn("ok", self.connect())
        self.node.push(json.dumps({"type": "project_deleted", "project_id": PROJECT}),
                       json.dumps({"type": "project_created", "project": PROJECT_RECORD}))
        self.assertEqual(self.events("korvel:project-created", 1)[0]["payload"]["project"]["id"],
                         PROJECT)
        self.assertEqual(self.err("delete_project", {"projectId": "nope"}),
                         "invalid character: found `n` at 0")


class NotConnected(FixtureCase):
    def test_nothing_waits_without_a_connection(self):
        started = time.monotonic()
        for cmd, args in [("create_project", {"name": "a", "workingDir": "/a"}),
                          ("delete_project", {"projectId": PROJECT}),
                          ("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0,
                                       "limit": 1}),
                          ("git_status", {"projectId": PROJECT})]:
            self.assertEqual(self.err(cmd, args), "not connected to daemon")
        self.assertLess(time.monotonic() - started, 10)


class GitSenders(Connected):
    def test_requests(self):
        p = {"projectId": PROJECT.upper()}
        self.check_requests([
            ("git_status", p, {"type": "git_status", "project_id": PROJECT}),
            ("git_status", dict(p, repo="", includeIgnored=True),
             {"type": "git_status", "project_id": PROJECT, "repo": "", "include_ignored": True}),
            ("git_diff", dict(p, path="f", staged=False),
             {"type": "git_diff", "project_id": PROJECT, "path": "f", "staged": False}),
            ("git_commit", dict(p, message="m", amend=None),
             {"type": "git_commit", "project_id": PROJECT, "message": "m"}),
            ("git_commit", dict(p, repo="r", message="m", amend=True),
             {"type": "git_commit", "project_id": PROJECT, "repo": "r", "message": "m",
              "amend": True}),
            ("git_push", p, {"type": "git_push", "project_id": PROJECT}),
            ("git_pull", dict(p, repo="sub"), {"type": "git_pull", "project_id": PROJECT,
                                               "repo": "sub"}),
            ("git_stage", dict(p, paths=["a"]), {"type": "git_stage", "project_id": PROJECT,
                                                 "paths": ["a"]}),
            ("git_unstage", dict(p, paths=[]), {"type": "git_unstage", "project_id": PROJECT,
                                                "paths": []}),
            ("git_create_worktree", dict(p, shortDesc="fix"),
             {"type": "create_worktree", "project_id": PROJECT, "short_desc": "fix"}),
            ("git_ref_operation", dict(p, op={"op": "create_branch", "name": "b", "start": "main"}),
             {"type": "git_ref_operation", "project_id": PROJECT,
              "op": {"op": "create_branch", "name": "b", "start": "main", "checkout": False}}),
            ("git_ref_operation", dict(p, op={"op": "create_tag", "name": "v", "target": "HEAD"}),
             {"type": "git_ref_operation", "project_id": PROJECT,
              "op": {"op": "create_tag", "name": "v", "target": "HEAD"}}),
        ])
        before = self.known_requests()
        self.assertEqual(self.err("git_status", {"projectId": "1234"}), "invalid length: found 4")
        self.assertEqual(self.err("git_log", {"projectId": "1234", "filter": {}, "skip": 0,
                                              "limit": 1}),
                         "invalid args `projectId` for command `git_log`: UUID parsing failed: "
                         "invalid length: found 4")
        self.assertTrue(self.err("git_log", {"projectId": PROJECT, "filter": {}, "skip": -1,
                                             "limit": 1}).startswith(
            "invalid args `skip` for command `git_log`: invalid value: integer `-1`"))
        self.assertTrue(self.err("git_diff", {"projectId": PROJECT, "path": "f"}).endswith(
            "missing required key staged"))
        self.assertTrue(self.err("git_ref_operation", {"projectId": PROJECT,
                                                       "op": {"op": "squash"}}).startswith(
            "invalid args `op` for command `git_ref_operation`: unknown variant `squash`"))
        self.assertEqual(len(self.requests(timeout=0.2)), before)

    def test_events(self):
        self.node.push(json.dumps({"type": "git_status_result", "project_id": PROJECT,
                                   "is_repo": False, "staged": [], "unstaged": [],
                                   "untracked": []}))
        self.node.push(json.dumps({"type": "worktree_list", "project_id": PROJECT,
                                   "worktrees": []}))
        self.node.push(json.dumps({"type": "git_action_error", "project_id": PROJECT,
                                   "action": "push", "message": "rejected"}))
        self.assertEqual(self.events("korvel:git-status", 1)[0]["payload"], {
            "ahead": 0, "behind": 0, "branch": None, "ignored": [], "is_repo": False,
            "project_id": PROJECT, "repo": None, "staged": [], "unstaged": [], "untracked": [],
            "upstream": None})
        self.assertEqual(self.events("korvel:git-action-error", 1)[0]["payload"],
                         {"action": "push", "message": "rejected", "project_id": PROJECT,
                          "repo": None})
        self.assertFalse([l for l in self.app.other if "worktree" in l.get("event", "")])


class GitHistory(Connected):
    fixture = {
        "git_log": [{"when": {"skip": 0}, "replies": [
                        reply("git_log_result", commits=[COMMIT], has_more=True)]},
                    {"when": {"skip": 1}, "replies": [
                        reply("git_history_error", message="bad revision")]},
                    {"replies": []}],
        "git_list_repos": [reply("git_repos_result", repos=[], truncated=False)],
        "git_refs": [{"when": {"repo": "slow"}, "replies": []},
                     {"replies": [reply("git_refs_result", snapshot=SNAPSHOT)]}],
        "git_commit_details": [reply("git_commit_details_result", details=DETAILS)],
        "git_commit_diff": [reply("git_commit_diff_result", hash="abc", patch="@@ -1 +1 @@")],
    }

    def test_answers_by_request_id(self):
        p = {"projectId": PROJECT}
        log = self.app.call("git_log", dict(p, filter={}, skip=0, limit=50))["ok"]
        self.assertEqual(log, {"commits": [COMMIT], "has_more": True})
        self.assertEqual(self.err("git_log", dict(p, filter={"author": "a"}, skip=1, limit=5)),
                         "bad revision")
        self.assertEqual(self.ok("git_list_repos", p), {"repos": [], "truncated": False})
        self.assertEqual(self.ok("git_refs", p), SNAPSHOT)
        self.assertEqual(self.ok("git_commit_details", dict(p, hash="abc")), DETAILS)
        self.assertEqual(self.ok("git_commit_diff", dict(p, hash="abc")), "@@ -1 +1 @@")
        sent = self.requests(6)
        self.assertEqual(list(sent[0]), ["type", "request_id", "project_id", "filter", "skip",
                                         "limit"])
        self.assertEqual(sent[0]["filter"], {})
        self.assertEqual(sent[1]["filter"], {"author": "a"})
        self.assertEqual(len({r["request_id"] for r in sent}), 6)

    def test_replies_in_any_order_and_a_lost_connection(self):
        p = {"projectId": PROJECT, "filter": {}, "limit": 1}
        a = self.start("git_log", dict(p, skip=7))
        b = self.start("git_log", dict(p, skip=8))
        sent = self.requests(2)
        ids = {r["skip"]: r["request_id"] for r in sent}
        for skip in (8, 7):
            self.node.push(json.dumps(dict(reply("git_log_result", commits=[], has_more=False),
                                           request_id=ids[skip], has_more=skip == 7)))
        self.assertEqual(self.finish(a)["ok"], {"commits": [], "has_more": True})
        self.assertEqual(self.finish(b)["ok"], {"commits": [], "has_more": False})
        waiting = self.start("git_log", dict(p, skip=9))
        self.requests(3)
        self.assertIsNone(self.ok("disconnect"))
        self.assertEqual(self.finish(waiting)["err"], "connection lost before git answered")

    def test_a_node_that_never_answers(self):
        started = time.monotonic()
        call_id = self.start("git_refs", {"projectId": PROJECT, "repo": "slow"})
        self.assertEqual(self.finish(call_id, timeout=90)["err"], "git did not answer in time")
        self.assertGreaterEqual(time.monotonic() - started, 59)
        late = self.requests(1)[0]["request_id"]
        self.node.push(json.dumps(dict(reply("git_refs_result", snapshot=SNAPSHOT),
                                       request_id=late)))
        self.node.push(json.dumps({"type": "git_error", "project_id": PROJECT, "message": "x"}))
        self.events("korvel:git-error", 1)
        self.assertFalse([l for l in self.app.other if "refs" in l.get("event", "")])


if __name__ == "__main__":
    unittest.main()
