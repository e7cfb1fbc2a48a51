#!/usr/bin/env python3
"""`korvel file` and `korvel git` against korvel-testnode: what each command prints, its exit
status and the request the node recorded; node content byte for byte into a pipe and made safe on
a terminal. Usage: project_files_test.py KORVEL TESTNODE"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
P = "11111111-2222-4333-8444-555555555555"
PID = {"project_id": "{{request.project_id}}"}


# Another request's answer comes first: only the one carrying this request's id is taken.
def action_result(path_field):
    return [{"type": "project_fs_action_result", "request_id": "another", "path": "wrong", **PID},
            {"type": "project_fs_action_result", "request_id": "{{request.request_id}}",
             "path": "{{request.%s}}" % path_field, **PID}]


# A git answer names the repository its request named, and none where the request named none.
REPO = {"repo": "{{request.repo}}"}


def git_action(action, message, kind="git_action_result"):
    return [{"type": kind, "action": action, "message": message, **PID, **REPO}]


def status(**fields):
    base = {"type": "git_status_result", "is_repo": True, "staged": [], "unstaged": [],
            "untracked": [], **PID, **REPO}
    base.update(fields)
    return base


NOTICE = {"type": "client_notice",
          "notice": {"level": "info", "code": "output_lagged", "message": "node busy"}}
FIXTURE = {
    "list_project_files": [
        {"when": {"path": None}, "replies": [NOTICE, {
            "type": "project_file_list", "path": "", **PID, "entries": [
                {"name": "guide.md", "path": "docs/guide.md", "kind": "file", "size": 1024},
                {"name": "images", "path": "docs/images", "kind": "dir", "size": 0},
                {"name": "l", "path": "l", "kind": "symlink", "size": 7}]}]},
        {"when": {"path": "src"},
         "replies": [{"type": "project_file_list", "path": "src", "entries": [], **PID}]},
        {"replies": [{"type": "project_file_error", "path": "{{request.path}}",
                      "message": "no such folder", **PID}]}],
    "read_project_file": [
        {"when": {"path": "a.txt"},
         "replies": [{"type": "project_file_content", "path": "a.txt", "sha256": "ab",
                      "content": "one\r\n\u001b]0;owned\u0007two\u00e9", **PID}]},
        {"replies": [{"type": "error", "message": "project not found"}]}],
    "write_project_file": [
        {"when": {"path": "busy.txt"},
         "replies": [{"type": "project_file_write_conflict", "path": "busy.txt",
                      "current_sha256": "c0ffee", **PID}]},
        {"replies": [{"type": "project_file_saved", "path": "{{request.path}}", "sha256": "s",
                      **PID}]}],
    "create_project_file": action_result("path"),
    "create_project_directory": action_result("path"),
    "move_project_entry": action_result("to"),
    "copy_project_entry": action_result("to"),
    "delete_project_entry": [
        {"type": "project_fs_action_error", "request_id": "another", "message": "not this one",
         **PID},
        {"type": "project_fs_action_error", "request_id": "{{request.request_id}}",
         "message": "permission denied", **PID}],
    "git_list_repos": [
        {"type": "git_repos_result", "request_id": "another", "repos": ["wrong"], **PID},
        {"type": "git_repos_result", "request_id": "{{request.request_id}}",
         "repos": ["", "vendor/lib"], "truncated": True, **PID}],
    "git_status": [
        {"when": {"repo": "clean"},
         "replies": [status(branch="main", upstream="origin/main", ahead=1, behind=0)]},
        {"when": {"repo": "plain"}, "replies": [status(is_repo=False)]},
        {"replies": [status(
            branch="dev",
            staged=[{"path": "b.txt", "status": "R", "old_path": "a.txt"}],
            unstaged=[{"path": "m.c", "status": "M"}], untracked=["new.txt"],
            ignored=["build/"])]}],
    "git_diff": [
        {"when": {"path": "same"},
         "replies": [{"type": "git_diff_result", "path": "same", "staged": False, "patch": "",
                      **PID, **REPO}]},
        {"when": {"staged": False},
         "replies": [{"type": "git_diff_result", "path": "x", "staged": False,
                      "patch": "-a\n+\u001b[2Jb", **PID, **REPO}]},
        {"replies": [{"type": "git_diff_result", "path": "x", "staged": True,
                      "patch": "-a\n+\u001b[2Jb", **PID, **REPO}]}],
    "git_stage": git_action("stage", "Staged 2 paths"),
    "git_unstage": git_action("unstage", "Unstaged"),
    "git_commit": git_action("commit", "Committed 1a2b3c"),
    "git_pull": [{"type": "git_error", "message": "no upstream", **PID, **REPO}],
    "git_push": git_action("push", "rejected: non-fast-forward", "git_action_error"),
}


class ProjectCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def korvel(self, *args, stdin=b""):
        self.node.requests()
        return node_cli.run(KORVEL, self.node, list(args), stdin)

    def check(self, args, status, out, request, err_has=None, stdin=b""):
        code, got_out, err = self.korvel(*args, stdin=stdin)
        self.assertEqual(code, status, err)
        if out is not None:
            self.assertEqual(got_out.decode(), out)
        if err_has is not None:
            self.assertIn(err_has, err)
        got = self.node.requests()
        self.assertEqual(len(got), 1, got)
        for key, value in request.items():
            self.assertEqual(got[0].get(key, "<absent>"), value, (key, got[0]))
        return got[0]

    def test_file_commands(self):
        cases = [
            (["ls", P], 0, "file         1024  docs/guide.md\ndir                docs/images/\n"
             "link               l/\n", {"type": "list_project_files", "path": None}, "node busy"),
            (["ls", P, ""], 0, None, {"path": None}, None),
            (["ls", P, "src"], 0, "src: empty\n", {"path": "src"}, None),
            (["ls", P, "gone"], 1, "", {"path": "gone"}, "error: no such folder"),
            (["read", P, "nope"], 1, "", {"type": "read_project_file"},
             "error: project not found"),
            (["touch", P, "t.txt"], 0, "Created: t.txt\n", {"type": "create_project_file"}, None),
            (["mkdir", P, "d"], 0, "Created: d/\n", {"type": "create_project_directory"}, None),
            (["mv", P, "a", "b"], 0, "Moved to: b\n",
             {"type": "move_project_entry", "from": "a", "to": "b"}, None),
            (["cp", P, "a", "c"], 0, "Copied to: c\n", {"type": "copy_project_entry"}, None),
            (["rm", P, "x"], 1, "", {"type": "delete_project_entry", "path": "x"},
             "error: permission denied"),
        ]
        for args, status, out, request, err_has in cases:
            with self.subTest(args=args):
                got = self.check(["file"] + args, status, out, request, err_has)
                self.assertEqual(got["project_id"], P)
                if got["type"] not in ("list_project_files", "read_project_file"):
                    self.assertRegex(got["request_id"],
                                     r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                     r"[0-9a-f]{12}$")

    def test_read_is_byte_for_byte_into_a_pipe_and_safe_on_a_terminal(self):
        content = "one\r\n\u001b]0;owned\u0007two\u00e9".encode()
        self.check(["file", "read", P, "a.txt"], 0, content.decode(), {"path": "a.txt"})
        self.node.requests()
        code, shown = node_cli.run_on_terminal(KORVEL, self.node, ["file", "read", P, "a.txt"])
        self.assertEqual(code, 0)
        self.assertNotIn(b"\x1b", shown)
        self.assertNotIn(b"\x07", shown)
        self.assertIn(b"\\x1b]0;owned\\x07two\xc3\xa9", shown)

    def test_write_sends_standard_input_whole(self):
        req = self.check(["file", "write", P, "w.txt"], 0, "", {"content": "h\u00e9llo\n"},
                         "Saved: w.txt", stdin="h\u00e9llo\n".encode())
        self.assertNotIn("base_sha256", req)
        self.check(["file", "write", P, "empty.txt", "--force"], 0, "", {"content": ""})
        self.check(["file", "write", P, "busy.txt"], 1, "", {"path": "busy.txt"},
                   "write conflict on 'busy.txt': on-disk sha256=c0ffee; use --force to overwrite",
                   stdin=b"x")

    def test_write_refuses_input_that_is_not_utf8_and_sends_nothing(self):
        code, out, err = self.korvel("file", "write", P, "w.txt", stdin=b"ok\xff\xfe")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"")
        self.assertIn("stream did not contain valid UTF-8", err)
        self.assertEqual(self.node.requests(), [])

    def test_a_project_id_that_is_not_a_uuid_is_refused_before_connecting(self):
        code, out, err = self.korvel("file", "ls", "abc")
        self.assertEqual(code, 2)
        self.assertIn("PROJECT_ID", err)
        self.assertEqual(self.node.requests(), [])

    def test_git_repos_waits_for_its_own_listing(self):
        req = self.check(["git", "repos", P], 0,
                         ". (the project folder)\nvendor/lib\n"
                         "(list cut short: the folder is too large to scan fully)\n",
                         {"type": "git_list_repos", "project_id": P})
        self.assertRegex(req["request_id"], r"^[0-9a-f-]{36}$")

    def test_git_status(self):
        cases = [
            (["--repo", "clean"], "On branch main (upstream: origin/main, +1 -0)\n"
             "Nothing to commit, working tree clean.\n", {"repo": "clean"}),
            (["--repo", "plain"], "Not a git repository.\n", {"repo": "plain"}),
            (["--ignored"], "On branch dev (no upstream)\n\nStaged changes:\n  R a.txt -> b.txt\n"
             "\nUnstaged changes:\n  M m.c\n\nUntracked files:\n  ? new.txt\n"
             "\nIgnored files:\n  ! build/\n", {"repo": "<absent>", "include_ignored": True}),
        ]
        for extra, out, request in cases:
            with self.subTest(extra=extra):
                req = self.check(["git", "status", P] + extra, 0, out, request)
                if "--ignored" not in extra:
                    self.assertNotIn("include_ignored", req)

    def test_git_diff(self):
        self.check(["git", "diff", P, "same"], 0, "(no diff)\n",
                   {"type": "git_diff", "path": "same", "staged": False})
        self.check(["git", "diff", P, "x", "--cached", "--repo", "sub"], 0, "-a\n+\u001b[2Jb",
                   {"path": "x", "staged": True, "repo": "sub"})
        code, shown = node_cli.run_on_terminal(KORVEL, self.node, ["git", "diff", P, "x"])
        self.assertEqual(code, 0)
        self.assertNotIn(b"\x1b", shown)
        self.assertIn(b"\\x1b[2Jb", shown)

    def test_git_actions(self):
        cases = [
            (["stage", P, "a", "", "c"], 0, "", "Staged 2 paths",
             {"type": "git_stage", "paths": ["a", "", "c"]}),
            (["unstage", P, "a", "--repo", "r"], 0, "", "Unstaged",
             {"type": "git_unstage", "paths": ["a"], "repo": "r"}),
            (["commit", P, "-m", "fix"], 0, "Committed 1a2b3c\n", None,
             {"type": "git_commit", "message": "fix", "amend": "<absent>"}),
            (["commit", P, "--message", "", "--amend"], 0, "Committed 1a2b3c\n", None,
             {"message": "", "amend": True}),
            (["pull", P], 1, "", "git error: no upstream", {"type": "git_pull", "repo": "<absent>"}),
            (["push", P], 1, "", "git error: rejected: non-fast-forward", {"type": "git_push"}),
        ]
        for args, status, out, err_has, request in cases:
            with self.subTest(args=args):
                self.check(["git"] + args, status, out, request, err_has)

    def test_git_commands_need_their_arguments(self):
        for args in (["stage", P], ["commit", P], ["diff", P], ["repos", P, "--repo", "x"]):
            with self.subTest(args=args):
                code, _, _ = self.korvel("git", *args)
                self.assertEqual(code, 2)
                self.assertEqual(self.node.requests(), [])


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
