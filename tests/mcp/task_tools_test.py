#!/usr/bin/env python3
"""The task tools of `korvel mcp` and the `korvel task` commands against korvel-testnode with
scripted replies and --record: what each sends, what it prints or answers, and the refusals made
before anything is sent. Usage: task_tools_test.py KORVEL TESTNODE"""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_servers_test as t  # noqa: E402
from knowledge_server_test import RecordedCalls  # noqa: E402

NIGHTLY = "7a5c0000-0000-4000-8000-000000000001"
BACKUP = "7a5c0000-0000-4000-8000-000000000002"
BACKUP2 = "7a5c0000-0000-4000-8000-000000000003"
OTHER = "7a5c0000-0000-4000-8000-0000000000ff"
CREATED = "7a5c0000-0000-4000-8000-000000000010"
NODE = "90de0000-0000-4000-8000-000000000004"
PEER = "90de0000-0000-4000-8000-000000000005"
PROJECT = "9a0e0000-0000-4000-8000-000000000006"
OPERATION = "0e0e0000-0000-4000-8000-000000000007"
FAILING = "0e0e0000-0000-4000-8000-000000000008"
RUN = "2a2a0000-0000-4000-8000-000000000009"
STAMP = "2026-01-02T03:04:05Z"
PROMPT40 = "Summarise the nightly build logs for me!"


def task(tid, name, executor, node=None, project=None, pause=None, status="pending",
         run_as=None, **extra):
    record = {"id": tid, "project_id": project, "node_id": node, "name": name,
              "executor": executor, "working_dir": "/srv/work",
              "schedule": {"type": "cron", "expression": "0 0 7 * * *"}, "status": status,
              "created_at": STAMP, "last_run_at": None, "next_run_at": "2026-01-03T07:00:00Z",
              "session_id": None, "last_exit_code": 0, "pause": pause,
              "resolved_run_as": run_as}
    record.update(extra)
    return record


def shell(line):
    return {"kind": "shell", "command_line": line}


TASKS = [
    task(NIGHTLY, "nightly", shell("make nightly"), node=NODE,
         run_as={"user": "builder-account-with-a-long-name", "source": "task"}),
    task(BACKUP, "Backup", {"kind": "agent", "provider": "codex", "model": None, "effort": None,
                            "prompt": PROMPT40}, project=PROJECT,
         pause={"paused_at": STAMP, "until": None}),
    task(BACKUP2, "backup", shell("x" * 30), pause={"paused_at": STAMP,
                                                     "until": "2001-01-01T00:00:00Z"}),
]
RUNS = [{"id": RUN, "task_id": NIGHTLY, "session_id": None, "attempt": i, "status": "completed",
         "started_at": STAMP, "finished_at": STAMP, "exit_code": 0,
         "output": {1: "é" * 2000 + "t" * 2999, 2: "z" * 3000}.get(i, "short"), "agent_id": None}
        for i in range(1, 13)]
ECHO = {"id": CREATED, "project_id": "{{request.project_id}}", "node_id": None,
        "name": "{{request.name}}", "executor": "{{request.executor}}",
        "working_dir": "{{request.working_dir}}", "schedule": "{{request.schedule}}",
        "status": "pending", "created_at": STAMP, "last_run_at": None, "next_run_at": None,
        "session_id": None, "last_exit_code": None}


def updated(record):
    return {"type": "task_updated", "task": record}


FIXTURE = {
    "list_tasks": [{"type": "task_list", "tasks": TASKS}],
    "get_task": [{"when": {"task_id": NIGHTLY}, "replies": [{"type": "task_list",
                                                              "tasks": [TASKS[0]]}]},
                 {"replies": [{"type": "task_list", "tasks": []}]}],
    "create_task": [{"type": "task_created", "task": ECHO}],
    "update_task": [
        {"when": {"task_id": BACKUP2}, "replies": [
            {"type": "unsupported_request", "request_type": "update_task", "message": "no"}]},
        {"when": {"task_id": BACKUP}, "replies": [updated(dict(TASKS[1], pause=None))]},
        # Another task's word comes first and is passed over.
        {"replies": [updated(task(OTHER, "other", shell("y"))), updated(TASKS[0])]}],
    "delete_task": [{"type": "task_deleted", "task_id": OTHER},
                    {"type": "task_deleted", "task_id": "{{request.task_id}}"}],
    # A message its request does not declare comes first and is passed over.
    "cancel_task": [{"type": "task_deleted", "task_id": NIGHTLY},
                    updated(dict(TASKS[0], status="cancelled"))],
    "trigger_task": [updated(dict(TASKS[0], status="running"))],
    "list_task_runs": [{"type": "task_run_list", "task_id": NIGHTLY, "runs": RUNS}],
    "move_task": [
        {"when": {"operation_id": FAILING}, "replies": [
            {"type": "task_move_failed", "operation_id": FAILING, "task_id": NIGHTLY,
             "message": "target busy", "recoverable": False}]},
        {"replies": [{"type": "task_moved", "operation_id": "{{request.operation_id}}",
                      "task": TASKS[0]}]}],
    "abort_task_move": [{"type": "task_move_aborted", "operation_id": "{{request.operation_id}}",
                         "task_id": NIGHTLY}],
}


class TaskTools(RecordedCalls):
    FIXTURE = FIXTURE

    # ---- the tools

    def test_listing_announces_the_ten_task_tools(self):
        status, out, _ = t.serve(["mcp"], ['{"jsonrpc":"2.0","id":1,"method":"tools/list"}'],
                                 self.env)
        tools = {tool["name"]: tool for tool in json.loads(out[0])["result"]["tools"]}
        create = tools["korvel_task_create"]["inputSchema"]
        self.assertEqual(create["required"], ["working_dir", "schedule"])
        self.assertEqual(create["properties"]["timeout_seconds"], {"minimum": 1,
                                                                   "type": "integer"})
        self.assertEqual(create["properties"]["agent"]["enum"], ["claude", "codex", "opencode"])
        update = tools["korvel_task_update"]["inputSchema"]["properties"]
        self.assertEqual(update["timeout_seconds"], {"description": "0 removes the limit",
                                                     "minimum": 0, "type": "integer"})
        self.assertEqual(update["model"], {"type": "string"})
        self.assertEqual(tools["korvel_task_runs"]["inputSchema"]["properties"]["limit"],
                         {"description": "Default 10", "maximum": 50, "minimum": 1,
                          "type": "integer"})
        for name in ("korvel_task_delete", "korvel_task_trigger", "korvel_task_cancel",
                     "korvel_task_resume"):
            self.assertEqual(tools[name]["inputSchema"]["required"], ["task"])
            self.assertEqual(list(tools[name]["inputSchema"]["properties"]), ["task"])

    def test_create_sends_the_checked_request(self):
        text, error = self.call("korvel_task_create", {
            "command": "  make all  ", "working_dir": "/srv", "schedule": "cron:0_0_7_*_*_*",
            "name": "build", "project_id": "{" + PROJECT + "}", "timeout_seconds": 30})
        self.assertFalse(error, text)
        created = json.loads(text)["created"]
        self.assertEqual(created["executor"], {"command_line": "make all", "kind": "shell"})
        self.assertEqual(created["schedule"], {"expression": "0 0 7 * * *", "type": "cron"})
        self.assertEqual(sorted(created), ["executor", "id", "last_exit_code", "last_run_at",
                                           "name", "next_run_at", "node_id", "pause",
                                           "project_id", "schedule", "status", "working_dir"])
        [request] = self.sent()
        self.assertEqual(request, {
            "type": "create_task", "name": "build", "executor": shell("make all"),
            "working_dir": "/srv", "schedule": {"type": "cron", "expression": "0 0 7 * * *"},
            "project_id": PROJECT, "env": {}, "timeout_seconds": 30, "max_retries": 0,
            "retry_delay_seconds": 0, "notify_on_success": False, "notify_on_failure": False,
            "failover_nodes": [], "node_id": None})
        text, _ = self.call("korvel_task_create", {"prompt": "p", "working_dir": "C:",
                                                   "schedule": " interval:+30"})
        executor = self.sent()[0]["executor"]
        self.assertEqual(executor["provider"], "claude")
        self.assertEqual(self.sent(), [])

    def test_refusals_before_any_request(self):
        base = {"working_dir": "/w", "schedule": "once"}
        cases = [
            ("korvel_task_create", dict(base, command="a", prompt="b"),
             "pass command or prompt, not both"),
            ("korvel_task_create", dict(base, command="a", agent=""), "agent needs prompt"),
            ("korvel_task_create", dict(base, prompt="a", agent="Claude"),
             "agent must be claude, codex or opencode"),
            ("korvel_task_create", dict(base, command=5), "command must be a string"),
            ("korvel_task_create", base, "command or prompt is required"),
            ("korvel_task_create", dict(base, command="a", working_dir="work/dir"),
             "working_dir must be an absolute path"),
            ("korvel_task_create", {"command": "a", "working_dir": "/w"}, "schedule is required"),
            ("korvel_task_create", dict(base, command="a", schedule="Once"),
             "invalid schedule 'Once': use 'once', 'cron:<expr>' (underscores as spaces), or "
             "'interval:<secs>'"),
            ("korvel_task_create", dict(base, command="a", schedule="interval:0"),
             "interval value must be a positive integer of seconds"),
            ("korvel_task_create", dict(base, command="a", schedule="interval:-5"),
             "interval value must be a positive integer of seconds"),
            ("korvel_task_create", dict(base, command="a", node_id="x"),
             "node_id must be a UUID"),
            ("korvel_task_create", dict(base, command="a", timeout_seconds=0),
             "timeout_seconds must be at least 1"),
            ("korvel_task_create", dict(base, command="a", timeout_seconds=2.5),
             "timeout_seconds must be a whole number"),
            ("korvel_task_runs", {}, "task_id is required"),
            ("korvel_task_runs", {"task_id": 7}, "task_id is required"),
            ("korvel_task_runs", {"task_id": "abc"}, "task_id must be a UUID"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name=name, arguments=arguments):
                # A parse failure's cause follows its message.
                text, error = self.call(name, arguments)
                self.assertTrue(error)
                self.assertRegex(text, "^" + re.escape("error: " + message) + "(: .*)?$")
                self.assertEqual(self.sent(), [])

    def test_agent_settings_and_pause_limits_are_judged_in_their_order(self):
        base = {"working_dir": "/w", "schedule": "once"}
        cases = [
            # (tool, arguments, error, or the request's field and its value)
            ("korvel_task_create", dict(base, command="a", model="  "), "model needs prompt"),
            ("korvel_task_create", dict(base, command="a", effort=4), "effort needs prompt"),
            ("korvel_task_create", dict(base, command="a", continue_agent="yes"),
             "continue_agent needs prompt"),
            ("korvel_task_create", dict(base, prompt="p", agent=4), "agent must be a string"),
            ("korvel_task_create", dict(base, prompt="p", continue_agent="yes"),
             "continue_agent must be true or false"),
            ("korvel_task_create", dict(base, prompt="p", agent=" opencode ", model="  "),
             ("executor", {"kind": "agent", "provider": "opencode", "model": None,
                           "effort": None, "prompt": "p", "continue_agent": False})),
            ("korvel_task_create", dict(base, prompt="p", agent="   ", effort=" high "),
             ("executor", {"kind": "agent", "provider": "claude", "model": None,
                           "effort": "high", "prompt": "p", "continue_agent": False})),
            ("korvel_task_create", {"command": "a", "working_dir": 5, "schedule": 5},
             "working_dir must be a string"),
            ("korvel_task_create", {"command": "a", "working_dir": "/w", "schedule": 5},
             "schedule must be a string"),
            ("korvel_task_create", dict(base, command="a", project_id="p", timeout_seconds=0),
             "project_id must be a UUID"),
        ]
        for name, arguments, outcome in cases:
            with self.subTest(name=name, arguments=arguments):
                text, error = self.call(name, arguments)
                if isinstance(outcome, str):
                    self.assertTrue(error)
                    self.assertRegex(text, "^" + re.escape("error: " + outcome) + "(: .*)?$")
                    self.assertEqual(self.sent(), [])
                    continue
                self.assertFalse(error, text)
                [request] = self.sent()
                field, value = outcome
                self.assertEqual({k: request[field].get(k) for k in value}, value)
        for arguments, message in [({"minutes": 0, "until": 5}, "until must be a string"),
                                   ({"minutes": 0, "until": STAMP},
                                    "pass minutes or until, not both"),
                                   ({"minutes": -1, "until": 5},
                                    "minutes must be a whole number"),
                                   ({"task": 3, "minutes": "x"}, "task must be a string")]:
            with self.subTest(arguments=arguments):
                text, error = self.call("korvel_task_pause", dict({"task": "nightly"},
                                                                  **arguments))
                self.assertTrue(error)
                self.assertEqual(text, "error: " + message)
                self.assertEqual(self.sent(), [{"type": "list_tasks"}])

    def test_reading_tools_take_other_types_as_left_out(self):
        text, error = self.call("korvel_get_task", {"task_id": 5, "name": " NIGHTLY "})
        self.assertFalse(error, text)
        self.assertEqual(json.loads(text)["id"], NIGHTLY)
        self.assertEqual(self.call("korvel_get_task", {"task_id": "  ", "name": 5}),
                         ("error: pass task_id or name", True))
        for limit, count in ((0, 1), (51, 12), ("3", 10), (2.0, 10), (-4, 10)):
            with self.subTest(limit=limit):
                text, error = self.call("korvel_task_runs", {"task_id": NIGHTLY, "limit": limit})
                self.assertFalse(error, text)
                self.assertEqual(len(json.loads(text)), min(count, 50))
                self.assertEqual(self.sent()[-1]["type"], "list_task_runs")

    def test_tools_on_a_named_task(self):
        cases = [
            # (tool, arguments, answer or error, request sent after the listing)
            ("korvel_task_update", {"task": "NIGHTLY", "timeout_seconds": 0}, "updated",
             {"type": "update_task", "task_id": NIGHTLY, "name": None, "executor": None,
              "working_dir": None, "schedule": None, "env": None, "timeout_seconds": None,
              "max_retries": None, "retry_delay_seconds": None, "notify_on_success": None,
              "notify_on_failure": None, "pause": None, "failover_nodes": None,
              "node_id": NODE}),
            ("korvel_task_delete", {"task": NIGHTLY}, "deleted",
             {"type": "delete_task", "task_id": NIGHTLY, "node_id": NODE}),
            ("korvel_task_cancel", {"task": "nightly"}, "cancelled",
             {"type": "cancel_task", "task_id": NIGHTLY, "node_id": NODE}),
            ("korvel_task_trigger", {"task": "nightly"}, "triggered",
             {"type": "trigger_task", "task_id": NIGHTLY, "node_id": NODE}),
            ("korvel_task_pause", {"task": "nightly"}, "paused",
             {"type": "update_task", "task_id": NIGHTLY, "name": None, "executor": None,
              "working_dir": None, "schedule": None, "env": None, "max_retries": None,
              "retry_delay_seconds": None, "notify_on_success": None, "notify_on_failure": None,
              "pause": {"type": "pause", "until": None}, "failover_nodes": None,
              "node_id": NODE}),
            ("korvel_task_resume", {"task": "nightly"}, "resumed", None),
            ("korvel_task_update", {"task": "nightly"},
             "error: nothing to change: pass command, prompt, working_dir, schedule, name or "
             "timeout_seconds", None),
            ("korvel_task_update", {"task": "backup"},
             f"error: 2 tasks are named 'backup'; pass task_id instead: {BACKUP}, {BACKUP2}",
             None),
            ("korvel_task_delete", {"task": OTHER}, f"error: no task {OTHER}", None),
            ("korvel_task_delete", {"task": "   "}, "error: task is required", None),
            ("korvel_task_delete", {"task": 3}, "error: task must be a string", None),
            ("korvel_task_pause", {"task": "nightly", "minutes": 0},
             "error: minutes must be at least 1", None),
            ("korvel_task_pause", {"task": "nightly", "minutes": 5, "until": STAMP},
             "error: pass minutes or until, not both", None),
            ("korvel_task_pause", {"task": "nightly", "until": STAMP},
             "error: until is in the past", None),
            ("korvel_task_pause", {"task": "nightly", "minutes": 10 ** 17},
             "error: minutes is too large", None),
            ("korvel_task_pause", {"task": "nightly", "until": "soon"},
             "error: until must be an RFC 3339 time", None),
            ("korvel_task_update", {"task": BACKUP2, "name": "n"}, "error: error: no", "sent"),
        ]
        for name, arguments, answer, request in cases:
            with self.subTest(name=name, arguments=arguments):
                text, error = self.call(name, arguments)
                sent = self.sent()
                self.assertEqual(sent[0], {"type": "list_tasks"})
                if answer.startswith("error: "):
                    self.assertTrue(error)
                    self.assertTrue(text.startswith(answer), text)
                    self.assertEqual(len(sent), 2 if request == "sent" else 1)
                    continue
                self.assertFalse(error, text)
                result = json.loads(text)
                self.assertEqual(list(result), [answer])
                if answer == "deleted":
                    self.assertEqual(result[answer], {"id": NIGHTLY, "name": "nightly"})
                else:
                    self.assertEqual(result[answer]["id"], NIGHTLY)
                    self.assertNotEqual(result[answer], {"id": NIGHTLY, "name": "nightly"})
                self.assertEqual(len(sent), 2)
                if request is not None:
                    self.assertEqual(sent[1], request)

    def test_pause_for_minutes_sends_its_end(self):
        text, error = self.call("korvel_task_pause", {"task": "nightly", "minutes": 10,
                                                      "until": ""})
        self.assertFalse(error, text)
        until = self.sent()[1]["pause"]["until"]
        self.assertRegex(until, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")

    def test_reading_tools(self):
        text, error = self.call("korvel_list_tasks")
        self.assertFalse(error, text)
        listed = json.loads(text)
        self.assertEqual([entry["id"] for entry in listed], [NIGHTLY, BACKUP, BACKUP2])
        self.assertEqual(listed[1]["pause"], {"paused_at": STAMP, "until": None})
        text, error = self.call("korvel_get_task", {"task_id": 5, "name": " NightLY "})
        self.assertFalse(error, text)
        self.assertEqual(json.loads(text)["resolved_run_as"]["user"],
                         "builder-account-with-a-long-name")
        self.assertEqual(self.call("korvel_get_task", {"task_id": OTHER, "name": "nightly"}),
                         (f"error: no task {OTHER}", True))
        self.assertEqual(self.call("korvel_get_task", {}), ("error: pass task_id or name", True))
        self.assertEqual(self.call("korvel_get_task", {"name": "none"}),
                         ("error: no task named 'none'", True))
        self.sent()
        for limit, count in ((0, 1), (500, 12), ("5", 10), (-3, 10), (2.5, 10), (3, 3)):
            with self.subTest(limit=limit):
                text, error = self.call("korvel_task_runs", {"task_id": NIGHTLY.upper(),
                                                             "limit": limit})
                self.assertFalse(error, text)
                runs = json.loads(text)
                self.assertEqual(len(runs), count)
                # Characters, not bytes, are counted; one of exactly 3000 is kept whole.
                self.assertEqual(runs[0]["output"], "[clipped] ...é" + "t" * 2999)
                if count > 1:
                    self.assertEqual(runs[1]["output"], "z" * 3000)
                self.assertEqual(self.sent()[1], {"type": "list_task_runs", "task_id": NIGHTLY,
                                                  "node_id": NODE})
        self.assertEqual(self.call("korvel_task_runs", {"task_id": OTHER}),
                         ("error: no task with that id", True))

    def test_assistant_agents_read_tasks_through_agent_mcp(self):
        listing = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
        env = dict(self.env, KORVEL_AGENT_KIND="assistant")
        status, out, err = t.serve(["agent", "mcp"], [listing, t.call(2, "korvel_list_tasks"),
                                                      t.call(3, "korvel_task_runs",
                                                             {"task_id": NIGHTLY, "limit": 1})],
                                   env)
        self.assertEqual(status, 0, err)
        tools = {tool["name"]: tool for tool in json.loads(out[0])["result"]["tools"]}
        _, korvel_out, _ = t.serve(["mcp"], [listing], self.env)
        korvel = {tool["name"]: tool for tool in json.loads(korvel_out[0])["result"]["tools"]}
        self.assertEqual({name: tools[name]["description"] for name in (
            "korvel_list_tasks", "korvel_get_task", "korvel_task_runs")}, {
            "korvel_list_tasks": "List scheduled tasks across the cluster with their command, "
                                 "schedule, status, last exit code, last and next run.",
            "korvel_get_task": "Read one task in full by id, or by its exact name: command, "
                               "schedule, timeout, retries, notifications, last and next run.",
            "korvel_task_runs": "Recent runs of one task, newest first, with exit status and "
                                "output tail."})
        for name in ("korvel_get_task", "korvel_task_runs"):
            ours, theirs = tools[name]["inputSchema"], korvel[name]["inputSchema"]
            self.assertEqual(ours["properties"]["task_id"], {"description": "Task UUID",
                                                             "type": "string"})
            self.assertEqual(ours.get("required"), theirs.get("required"))
            self.assertEqual({k: v for k, v in ours["properties"].items() if k != "task_id"},
                             {k: v for k, v in theirs["properties"].items() if k != "task_id"})
        self.assertFalse([name for name in tools if name.startswith("korvel_task_")
                          and name != "korvel_task_runs"])
        # The same answers as korvel mcp's.
        self.assertEqual(t.tool_text(out[1]), self.call("korvel_list_tasks"))
        self.assertEqual(len(json.loads(t.tool_text(out[2])[0])), 1)
        self.sent()

    # ---- the command

    def test_ls_prints_the_table(self):
        status, out, err = self.korvel("task", "ls")
        self.assertEqual(status, 0, err)
        header = ("ID" + " " * 37 + "STATUS" + " " * 5 + "SCHEDULE" + " " * 13 + "NODE" + " " * 9
                  + "PROJECT" + " " * 6 + "RUN AS" + " " * 11 + "COMMAND")
        lines = out.splitlines()
        self.assertEqual(lines[0], header)
        self.assertEqual(lines[1], f"{NIGHTLY:<38} {'pending':<10} {'cron:0 0 7 * * *':<20} "
                                   f"{NODE[:12]:<12} {'-':<12} {'builder-accou...':<16} "
                                   "make nightly")
        self.assertEqual(lines[2], f"{BACKUP:<38} {'paused':<10} {'cron:0 0 7 * * *':<20} "
                                   f"{'-':<12} {PROJECT[:12]:<12} {'-':<16} "
                                   f"[codex] {PROMPT40[:19]}...")
        self.assertTrue(lines[3].endswith(" " + "x" * 30))
        self.assertIn(" pending ", lines[3])
        self.assertEqual(self.sent(), [{"type": "list_tasks"}])
        self.assertEqual(self.korvel("task", "ls", "--node", PEER)[:2],
                         (0, f"No tasks on node {PEER}.\n"))

    def test_commands_send_and_print(self):
        cases = [
            (["task", "new", "-c", "make", "--user", "  ", "--name", "n"],
             f"Task created: {CREATED}\n  Name: n\n",
             {"type": "create_task", "name": "n", "executor": shell("make"), "working_dir": "/",
              "schedule": {"type": "one_shot"}, "project_id": None, "env": {},
              "timeout_seconds": None, "max_retries": 0, "retry_delay_seconds": 0,
              "notify_on_success": False, "notify_on_failure": False, "failover_nodes": [],
              "node_id": None}),
            (["task", "get", NIGHTLY], None, {"type": "get_task", "task_id": NIGHTLY,
                                              "node_id": None}),
            (["task", "update", NIGHTLY, "--user", "", "--no-failover", "--node", NODE],
             f"Task {NIGHTLY} updated.\n",
             {"type": "update_task", "task_id": NIGHTLY, "name": None, "executor": None,
              "working_dir": None, "schedule": None, "env": None, "max_retries": None,
              "retry_delay_seconds": None, "notify_on_success": None, "notify_on_failure": None,
              "pause": None, "run_as_user": None, "failover_nodes": [], "node_id": NODE}),
            (["task", "rm", NIGHTLY], f"Task {NIGHTLY} deleted.\n",
             {"type": "delete_task", "task_id": NIGHTLY, "node_id": None}),
            (["task", "cancel", NIGHTLY], f"Task {NIGHTLY} cancelled.\n",
             {"type": "cancel_task", "task_id": NIGHTLY, "node_id": None}),
            (["task", "trigger", NIGHTLY], f"Task {NIGHTLY} triggered (status: running).\n",
             {"type": "trigger_task", "task_id": NIGHTLY, "node_id": None}),
            (["task", "pause", NIGHTLY, "--until", "2030-05-01T10:00:00+02:00"],
             f"Task {NIGHTLY} paused until 2030-05-01 08:00:00 UTC.\n",
             {"type": "update_task", "task_id": NIGHTLY, "name": None, "executor": None,
              "working_dir": None, "schedule": None, "env": None, "max_retries": None,
              "retry_delay_seconds": None, "notify_on_success": None, "notify_on_failure": None,
              "pause": {"type": "pause", "until": "2030-05-01T08:00:00Z"},
              "failover_nodes": None, "node_id": None}),
            (["task", "pause", NIGHTLY], f"Task {NIGHTLY} paused until resumed.\n", None),
            (["task", "resume", BACKUP], f"Task {BACKUP} resumed.\n", None),
            (["task", "move", NIGHTLY, "--from-node", NODE, "--to-node", PEER, "--working-dir",
              "/w", "--operation-id", OPERATION], f"Task {NIGHTLY} moved to node {PEER}.\n",
             {"type": "move_task", "operation_id": OPERATION, "task_id": NIGHTLY,
              "source_node_id": NODE, "target_node_id": PEER, "destination_project_id": None,
              "destination_working_dir": "/w"}),
            (["task", "move-abort", OPERATION, "--from-node", NODE, "--to-node", PEER],
             f"Task move for {OPERATION} aborted.\n",
             {"type": "abort_task_move", "operation_id": OPERATION, "source_node_id": NODE,
              "target_node_id": PEER}),
        ]
        for args, printed, request in cases:
            with self.subTest(args=args):
                status, out, err = self.korvel(*args)
                self.assertEqual(status, 0, err)
                if printed is not None:
                    self.assertEqual(out, printed)
                sent = self.sent()
                self.assertEqual(len(sent), 1)
                if request is not None:
                    self.assertEqual(sent[0], request)

    def test_get_prints_the_task_in_full(self):
        status, out, err = self.korvel("task", "get", NIGHTLY)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, (
            f"ID:       {NIGHTLY}\nName:     nightly\nStatus:   pending\nNode:     {NODE}\n"
            "Dir:      /srv/work\nRuns as:  builder-account-with-a-long-name (task)\n"
            "Command:  make nightly\nSchedule: cron:0 0 7 * * *\nExit:     0\n"
            "Created:  2026-01-02 03:04:05 UTC\nNext run: 2026-01-03 07:00:00 UTC\n"))
        status, out, err = self.korvel("task", "get", OTHER)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.endswith(f"Error: task {OTHER} not found\n"), err)

    def test_move_without_an_id_and_a_failed_move(self):
        status, out, err = self.korvel("task", "move", NIGHTLY, "--from-node", NODE,
                                       "--to-node", PEER, "--working-dir", "/w")
        self.assertEqual(status, 0, err)
        first, second = out.splitlines()
        self.assertTrue(first.startswith("Move operation ID: "))
        made = first.split(": ")[1]
        self.assertEqual(self.sent()[0]["operation_id"], made)
        status, out, err = self.korvel("task", "move", NIGHTLY, "--from-node", NODE,
                                       "--to-node", PEER, "--working-dir", 'C:\\work\\my "repo"',
                                       "--project", PROJECT, "--operation-id", FAILING)
        self.assertEqual((status, out), (1, ""))
        self.assertIn(
            "task move failed: target busy\n"
            "Resolve the reported issue before retrying with the same operation ID.\n"
            f"Retry: korvel task move {NIGHTLY} --from-node {NODE} --to-node {PEER} "
            '--working-dir "C:\\\\work\\\\my \\"repo\\"" '
            f"--project {PROJECT} --operation-id {FAILING}", err)

    def test_command_refusals_send_nothing(self):
        invalid = "invalid duration '{}': use a number with s, m, h, d or w, e.g. 2h"
        cases = [
            (["task", "new", "-c", "x", "--model", "m"],
             "--agent, --model, --effort and --continue-agent need --prompt"),
            (["task", "new", "-c", "x", "-s", " once"], "invalid schedule ' once'"),
            (["task", "new", "-c", "x", "-s", "interval:0"],
             "interval value must be a positive integer of seconds"),
            (["task", "pause", NIGHTLY, "--for", "0m"], invalid.format("0m")),
            (["task", "pause", NIGHTLY, "--for", "90"], invalid.format("90")),
            (["task", "pause", NIGHTLY, "--for", "2H"], invalid.format("2H")),
            (["task", "pause", NIGHTLY, "--for=-5m"], invalid.format("-5m")),
            (["task", "pause", NIGHTLY, "--for", "9223372036854775s"], "ends beyond"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = self.korvel(*args)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
        self.assertEqual(self.sent(), [])
        status, _, err = self.korvel("task", "new", "-c", "x", "--prompt", "y")
        self.assertEqual(status, 2, err)
        # Neither --cmd nor --prompt: the parser asks for --cmd before any node is reached.
        status, _, err = self.korvel("task", "new")
        self.assertEqual(status, 2, err)
        self.assertIn("the following required arguments were not provided:\n  --cmd <CMD>", err)
        self.assertEqual(self.sent(), [])
        status, out, err = self.korvel("task", "new", "--prompt", "p")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.sent()[0]["executor"]["kind"], "agent")
        status, out, err = self.korvel("task", "pause", NIGHTLY, "--for", "+90m")
        self.assertEqual(status, 0, err)
        self.assertRegex(out, r"paused until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\.\n$")


if __name__ == "__main__":
    if len(sys.argv) > 2:
        t.KORVEL, t.TESTNODE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
