#!/usr/bin/env python3
"""The time tracking tools of `korvel mcp` and the `korvel time` commands against korvel-testnode
with scripted replies and --record, in the zone of Berlin (TZ=Europe/Berlin): what each call
sends, in which order, what it answers, and the refusals made before a change is sent. The
program's wall clock is the test's own (NOW, through the clock shim), so that every answer that
counts from "now" is the same on every day.
Usage: time_tools_test.py KORVEL TESTNODE TEST_CLOCK_SHIM"""

import datetime
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_servers_test as t  # noqa: E402
from knowledge_server_test import Node, RecordedCalls  # noqa: E402

ACME = "a1a10000-0000-4000-8000-000000000001"
OLD = "a1a10000-0000-4000-8000-000000000002"
GONE = "a1a10000-0000-4000-8000-000000000003"
RUNNING = "e1e10000-0000-4000-8000-000000000001"
RUNNING2 = "e1e10000-0000-4000-8000-000000000002"
DONE = "e1e10000-0000-4000-8000-000000000003"
THEIRS = "e1e10000-0000-4000-8000-000000000004"
REMOVED = "e1e10000-0000-4000-8000-000000000005"
STARTED = "e1e10000-0000-4000-8000-000000000006"
OLDER = "e1e10000-0000-4000-8000-000000000007"
UNKNOWN = "e1e10000-0000-4000-8000-0000000000ff"
STAMP = "2026-01-01T00:00:00Z"
ME = {"device": "phone", "account": "acct-me", "user": "ann", "team_shared": False}
YOU = {"account": "acct-you", "team_shared": False}
ON_THIS_MACHINE = dict(ME, device="build-box")
NOT_A_TIME = " is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"
# The programs' "now": two weeks after the entries' day, in the same winter.
NOW = datetime.datetime(2026, 1, 15, 12, 0, tzinfo=datetime.timezone.utc)
CLOCK_SHIM = None


def on_test_clock(**extra):
    """The environment entries that start a program's wall clock at NOW."""
    sanitizer = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return dict({"LD_PRELOAD": CLOCK_SHIM, "ASAN_OPTIONS": sanitizer,
                 "KORVEL_TEST_CLOCK_START": str(int(NOW.timestamp()))}, **extra)


def project(pid, name, archived=False, removed=False, client=None):
    record = {"id": pid, "name": name, "color": "#112233", "archived": archived,
              "removed": removed, "created_at": STAMP, "updated_at": STAMP}
    if client is not None:
        record["client"] = client
    return record


def entry(eid, start, end=None, owner=ME, project_id=None, removed=False, tags=(),
          updated=STAMP, description=""):
    record = {"id": eid, "description": description, "start": start, "removed": removed,
              "created_at": STAMP, "updated_at": updated}
    # Absent and empty values are left out, as the requests write them.
    for key, value in (("end", end), ("owner", owner), ("project_id", project_id),
                       ("tags", list(tags) or None)):
        if value is not None:
            record[key] = value
    return record


PROJECTS = [project(ACME, "Acme", client="Client"), project(OLD, "Old", archived=True),
            project(GONE, "Gone", removed=True)]
ENTRIES = [
    entry(RUNNING2, "2026-01-01T07:00:00Z", project_id=ACME),
    entry(THEIRS, "2026-01-01T06:00:00Z", owner=YOU),
    entry(RUNNING, "2026-01-01T08:00:00Z", project_id=OLD, tags=["t"]),
    entry(DONE, "2026-01-01T09:00:00Z", "2026-01-01T10:30:00Z", description="review"),
    entry(REMOVED, "2026-01-01T09:00:00Z", "2026-01-01T10:00:00Z", removed=True),
]


def time_data(projects, entries):
    return {"type": "time_data", "from": "{{request.from}}", "to": "{{request.to}}",
            "projects": projects, "entries": entries, "syncs": []}


def saved(record):
    return {"type": "time_entry_saved", "entry": record}


FIXTURE = {
    "list_time_data": [time_data(PROJECTS, ENTRIES)],
    # A finished entry comes first: the timer's answer is the running one, whatever its id.
    "start_timer": [saved(entry(DONE, "2026-01-01T09:00:00Z", "2026-01-01T10:30:00Z")),
                    saved({"id": STARTED, "description": "{{request.description}}",
                           "project_id": "{{request.project_id}}", "tags": ["t1", " t2 "],
                           "start": "2026-01-02T08:00:00.25Z", "owner": "{{request.owner}}",
                           "removed": False, "created_at": STAMP, "updated_at": STAMP})],
    # Another entry's word is passed over.
    "stop_timer": [saved(entry(THEIRS, "2026-01-01T06:00:00Z", "2026-01-01T07:00:00Z",
                               owner=YOU)),
                   saved({"id": "{{request.id}}", "description": "", "start": STAMP,
                          "end": "2026-01-01T01:00:00Z", "created_at": STAMP,
                          "updated_at": STAMP})],
    "save_time_entry": [saved("{{request.entry}}")],
    "remove_time_entry": [saved({"id": "{{request.id}}", "start": STAMP, "removed": True,
                                 "created_at": STAMP, "updated_at": STAMP})],
    "save_time_project": [{"type": "time_project_saved", "project": "{{request.project}}"}],
    "remove_time_project": [
        {"when": {"id": ACME}, "replies": [
            {"type": "time_error", "message": "the node keeps this project"}]},
        {"replies": [{"type": "time_project_saved",
                      "project": dict(project(OLD, "Old", archived=True), removed=True)}]}],
}


def parse(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


class TimeTools(RecordedCalls):
    FIXTURE = FIXTURE
    @classmethod
    def setUpClass(cls):
        cls.ENV = on_test_clock(TZ="Europe/Berlin", HOSTNAME="build-box")
        super().setUpClass()

    def answer(self, name, arguments=None):
        text, error = self.call(name, arguments)
        self.assertFalse(error, text)
        return json.loads(text)

    def assert_first_window(self, request):
        """Every call starts with one request for 30 days before now to one day after it."""
        self.assertEqual(request["type"], "list_time_data")
        start, end = parse(request["from"]), parse(request["to"])
        self.assertEqual(end - start, datetime.timedelta(days=31))
        self.assertLess(abs(end - datetime.timedelta(days=1) - NOW), datetime.timedelta(minutes=5))

    def changes(self):
        """The requests after the first window."""
        sent = self.sent()
        self.assert_first_window(sent[0])
        return sent[1:]

    # ---- the catalogue

    def test_listing_holds_the_ten_time_tools_after_the_task_tools(self):
        status, out, _ = t.serve(["mcp"], ['{"jsonrpc":"2.0","id":1,"method":"tools/list"}'],
                                 self.env)
        names = [tool["name"] for tool in json.loads(out[0])["result"]["tools"]]
        start = names.index("korvel_task_resume") + 1
        self.assertEqual(names[start:start + 11], [
            "korvel_timer_status", "korvel_timer_start", "korvel_timer_stop",
            "korvel_time_entries", "korvel_time_entry_create", "korvel_time_entry_update",
            "korvel_time_project_create", "korvel_time_project_update",
            "korvel_time_project_delete", "korvel_time_entry_delete", "korvel_settings_list"])
        tools = {tool["name"]: tool for tool in json.loads(out[0])["result"]["tools"]}
        self.assertEqual(tools["korvel_timer_status"]["inputSchema"],
                         {"properties": {}, "type": "object"})
        create = tools["korvel_time_entry_create"]["inputSchema"]
        self.assertEqual(create["required"], ["start"])
        self.assertEqual(create["properties"]["duration_minutes"], {
            "description": "Length in minutes, counted from start. Pass this or end, not both.",
            "maximum": 10080, "minimum": 1, "type": "integer"})
        self.assertEqual(create["properties"]["tags"],
                         {"items": {"type": "string"}, "maxItems": 20, "type": "array"})
        update = tools["korvel_time_entry_update"]["inputSchema"]["properties"]
        self.assertEqual(update["description"], {"type": "string"})
        self.assertEqual(update["tags"]["description"], "Replaces the entry's tags")
        self.assertTrue(update["start"]["description"].startswith(
            "New start: RFC 3339 with the user's UTC offset"))
        self.assertEqual(tools["korvel_time_project_update"]["inputSchema"]["properties"]
                         ["archived"], {"type": "boolean"})
        for name in ("korvel_time_project_update", "korvel_time_project_delete"):
            self.assertEqual(tools[name]["inputSchema"]["required"], ["project"])
        self.assertEqual(self.node.received(), [])

    # ---- reading

    def test_status_shows_the_accounts_running_timers_today_and_the_projects(self):
        status = self.answer("korvel_timer_status")
        [request] = self.sent()
        self.assert_first_window(request)
        self.assertEqual(list(status), ["projects", "running", "today"])
        self.assertEqual(status["projects"], [{"client": "Client", "id": ACME, "name": "Acme"}])
        self.assertEqual([e["id"] for e in status["running"]], [RUNNING2, RUNNING])
        running = status["running"][1]
        self.assertEqual(list(running), ["description", "end", "id", "minutes", "project",
                                         "start", "tags"])
        # An archived project still names the entries booked on it.
        self.assertEqual((running["project"], running["end"], running["tags"]),
                         ("Old", None, ["t"]))
        self.assertEqual(running["start"], "2026-01-01T08:00:00Z")
        self.assertEqual([e["id"] for e in status["today"]["entries"]], [RUNNING2, RUNNING])
        self.assertGreater(status["today"]["total_minutes"], 0)

    def test_listing_a_range(self):
        listed = self.answer("korvel_time_entries", {"from": "2026-01-01", "to": "2026-01-01"})
        [second] = self.changes()
        # Dates are this machine's local days: midnight in Berlin is 23:00 UTC in winter.
        self.assertEqual(second, {"type": "list_time_data", "from": "2025-12-31T23:00:00Z",
                                  "to": "2026-01-01T23:00:00Z"})
        self.assertEqual((listed["from"], listed["to"]), (second["from"], second["to"]))
        self.assertEqual([e["id"] for e in listed["entries"]], [RUNNING2, RUNNING, DONE])
        self.assertEqual(listed["entries"][2]["minutes"], 90)
        self.assertNotIn("note", listed)
        listed = self.answer("korvel_time_entries", {"from": "2026-01-01T09:30:00+00:00",
                                                     "to": "2026-01-01T11:15"})
        self.assertEqual(self.changes()[0]["to"], "2026-01-01T10:15:00Z")
        done = next(e for e in listed["entries"] if e["id"] == DONE)
        self.assertEqual(done["minutes"], 90)

    def test_refused_ranges_send_nothing_more(self):
        cases = [
            ({"from": "2026-01-01", "to": "2025-12-31"}, "error: to must be after from"),
            ({"from": "2025-01-01", "to": "2026-01-02"},
             "error: the range is longer than 366 days; list it in parts"),
            ({"to": "2026-03-29T02:30"},
             "error: to: 2026-03-29 02:30:00 does not exist in this machine's time zone"),
            ({"from": "yesterday", "to": "never"}, "error: to: 'never'" + NOT_A_TIME),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.call("korvel_time_entries", arguments), (message, True))
                self.assertEqual(self.changes(), [])
        # Exactly 366 days (2024 is a leap year) are listed.
        self.answer("korvel_time_entries", {"from": "2024-01-01T00:00:00Z",
                                            "to": "2025-01-01T00:00:00Z"})
        self.assertEqual(len(self.changes()), 1)

    # ---- the timer

    def test_start_sends_the_timer_for_the_acting_owner_on_this_machine(self):
        started = self.answer("korvel_timer_start", {"description": "  Writing  ",
                                                     "project": " ACME ", "tags": [" x ", ""]})
        self.assertEqual(self.changes(), [{
            "type": "start_timer", "description": "Writing", "project_id": ACME,
            "tags": [" x ", ""], "owner": ON_THIS_MACHINE}])
        self.assertEqual(started, {"started": {
            "description": "Writing", "end": None, "id": STARTED,
            "minutes": started["started"]["minutes"], "project": "Acme",
            "start": "2026-01-02T08:00:00.250Z", "tags": ["t1", " t2 "]}})
        self.answer("korvel_timer_start", {"project": 5, "description": 7})
        self.assertEqual(self.changes(), [{"type": "start_timer", "description": "",
                                           "owner": ON_THIS_MACHINE}])

    def test_start_refusals(self):
        cases = [
            ({"project": "old"}, "error: no time project named 'old'; korvel_timer_status "
                                 "lists them"),
            ({"project": GONE}, f"error: no time project {GONE}"),
            ({"tags": ["a"] * 21}, "error: at most 20 tags"),
            ({"tags": ["a", 1]}, "error: tags must be an array of strings"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.call("korvel_timer_start", arguments), (message, True))
                self.assertEqual(self.changes(), [])

    def test_stop_stops_each_running_timer_of_the_account(self):
        stopped = self.answer("korvel_timer_stop")
        self.assertEqual(self.changes(), [{"type": "stop_timer", "id": RUNNING2},
                                          {"type": "stop_timer", "id": RUNNING}])
        self.assertEqual([e["id"] for e in stopped["stopped"]], [RUNNING2, RUNNING])
        self.assertEqual(stopped["stopped"][0]["end"], "2026-01-01T01:00:00Z")
        # A named entry is sent as it is, whoever it belongs to.
        self.answer("korvel_timer_stop", {"entry_id": " " + THEIRS.upper() + " "})
        self.assertEqual(self.changes(), [{"type": "stop_timer", "id": THEIRS}])
        text, error = self.call("korvel_timer_stop", {"entry_id": "nope"})
        self.assertTrue(error)
        self.assertRegex(text, "^" + re.escape("error: entry_id must be a UUID: "))
        self.assertEqual(self.changes(), [])

    # ---- entries

    def test_create_places_local_times_and_sends_the_whole_entry(self):
        created = self.answer("korvel_time_entry_create", {
            "start": "2026-10-25T02:30", "duration_minutes": 30, "description": " fix ",
            "project": ACME.upper(), "tags": ["a"]})
        [request] = self.changes()
        self.assertEqual(request["type"], "save_time_entry")
        sent = request["entry"]
        self.assertRegex(sent["id"], "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-")
        self.assertEqual(sent["created_at"], sent["updated_at"])
        self.assertEqual({k: v for k, v in sent.items() if k not in ("id", "created_at",
                                                                      "updated_at")}, {
            # The repeated hour: the first 02:30, still in summer time.
            "description": "fix", "project_id": ACME, "tags": ["a"],
            "start": "2026-10-25T00:30:00Z", "end": "2026-10-25T01:00:00Z",
            "owner": ON_THIS_MACHINE, "removed": False})
        self.assertEqual(created["created"]["id"], sent["id"])
        self.assertEqual(created["created"]["minutes"], 30)
        self.assertEqual(created["created"]["project"], "Acme")
        # The node's texts reach the agent without the caller's token.
        created = self.answer("korvel_time_entry_create", {
            "start": "2026-01-01T10:00:00Z", "duration_minutes": 5,
            "description": "deploy with " + t.TOKEN})
        self.assertEqual(self.changes()[0]["entry"]["description"], "deploy with " + t.TOKEN)
        self.assertEqual(created["created"]["description"], "deploy with [redacted]")

    def test_create_refusals_in_their_order(self):
        cases = [
            ({"start": "2026-03-29T02:30", "duration_minutes": 30},
             "error: 2026-03-29 02:30:00 does not exist in this machine's time zone"),
            ({"start": "  ", "end": 5}, "error: ''" + NOT_A_TIME),
            ({"end": "2026-01-01T10:00:00Z"}, "error: start is required"),
            ({"start": "2026-01-01T10:00:00Z"}, "error: pass end or duration_minutes"),
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": 0},
             "error: duration_minutes must be between 1 and 10080"),
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": 30.5},
             "error: duration_minutes must be a whole number of minutes"),
            # A whole number beyond 64 bits is still one, above the bound; a float is not.
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": 2 ** 64},
             "error: duration_minutes must be between 1 and 10080"),
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": -2 ** 64},
             "error: duration_minutes must be a whole number of minutes"),
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": 1e20},
             "error: duration_minutes must be a whole number of minutes"),
            ({"start": "2026-01-01T10:00:00Z", "end": "2026-01-01T11:00:00Z",
              "duration_minutes": 5}, "error: pass end or duration_minutes, not both"),
            ({"start": "2026-01-01T10:00:00Z", "end": "2026-01-01T09:00:00Z",
              "project": "nope"}, "error: the entry would end before it starts"),
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": 5, "project": "nope",
              "tags": 3}, "error: no time project named 'nope'; korvel_timer_status lists them"),
            ({"start": "2026-01-01T10:00:00Z", "duration_minutes": 5, "tags": 3},
             "error: tags must be an array of strings"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.call("korvel_time_entry_create", arguments),
                                 (message, True))
                self.assertEqual(self.changes(), [])

    def test_update_changes_only_the_given_fields(self):
        updated = self.answer("korvel_time_entry_update", {
            "entry_id": RUNNING, "duration_minutes": 45, "project": "", "tags": ["n"]})
        [request] = self.changes()
        expected = dict(ENTRIES[2], end="2026-01-01T08:45:00Z", tags=["n"])
        del expected["project_id"]
        self.assertEqual(request, {"type": "save_time_entry", "entry": expected})
        self.assertEqual(updated["updated"]["minutes"], 45)
        # Nothing given keeps a running entry running.
        self.answer("korvel_time_entry_update", {"entry_id": RUNNING})
        self.assertEqual(self.changes(), [{"type": "save_time_entry", "entry": ENTRIES[2]}])

    def test_update_and_delete_find_the_callers_own_entry(self):
        for name in ("korvel_time_entry_update", "korvel_time_entry_delete"):
            with self.subTest(name=name):
                self.assertEqual(self.call(name, {"entry_id": THEIRS}),
                                 (f"error: time entry {THEIRS} belongs to another account", True))
                self.assertEqual(self.changes(), [])
                self.assertEqual(self.call(name, {"entry_id": "  "}),
                                 ("error: entry_id is required", True))
                self.assertEqual(self.changes(), [])
                # An id outside the first window is looked for over the last 1830 days.
                self.assertEqual(self.call(name, {"entry_id": UNKNOWN}),
                                 (f"error: no time entry {UNKNOWN}; korvel_time_entries lists "
                                  "them", True))
                [fallback] = self.changes()
                self.assertEqual(parse(fallback["to"]) - parse(fallback["from"]),
                                 datetime.timedelta(days=1830))
        self.assertEqual(self.call("korvel_time_entry_update", {
            "entry_id": DONE, "start": "2026-01-01T11:00:00Z"}),
            ("error: the entry would end before it starts", True))
        self.assertEqual(self.changes(), [])

    def test_delete_answers_with_the_entry_as_it_was(self):
        deleted = self.answer("korvel_time_entry_delete", {"entry_id": DONE})
        self.assertEqual(self.changes(), [{"type": "remove_time_entry", "id": DONE}])
        self.assertEqual(deleted, {"deleted": {
            "description": "review", "end": "2026-01-01T10:30:00Z", "id": DONE, "minutes": 90,
            "project": None, "start": "2026-01-01T09:00:00Z", "tags": []}})

    # ---- projects

    def test_projects_are_created_changed_and_deleted(self):
        created = self.answer("korvel_time_project_create", {"name": " old ", "client": 5})
        [request] = self.changes()
        sent = request["project"]
        self.assertEqual({k: v for k, v in sent.items() if k not in ("id", "created_at",
                                                                      "updated_at")},
                         {"name": "old", "color": "#4f46e5", "archived": False,
                          "removed": False})
        self.assertEqual(created, {"created": {"archived": False, "client": None,
                                               "color": "#4f46e5", "id": sent["id"],
                                               "name": "old"}})
        updated = self.answer("korvel_time_project_update", {
            "project": "acme", "client": "", "archived": True, "color": " #ABCDEF ",
            "name": "  "})
        changed = {k: v for k, v in PROJECTS[0].items() if k != "client"}
        changed.update(archived=True, color="#ABCDEF")
        self.assertEqual(self.changes(), [{"type": "save_time_project", "project": changed}])
        self.assertEqual(updated["updated"]["client"], None)
        deleted = self.answer("korvel_time_project_delete", {"project": OLD})
        self.assertEqual(self.changes(), [{"type": "remove_time_project", "id": OLD}])
        self.assertEqual(deleted, {"deleted": {"archived": True, "client": None,
                                               "color": "#112233", "id": OLD, "name": "Old"}})

    def test_project_refusals_and_the_nodes_time_error(self):
        cases = [
            ("korvel_time_project_create", {"name": " ACME "},
             "error: a time project named 'ACME' already exists", False),
            ("korvel_time_project_create", {"name": "New", "color": "4f46e5"},
             "error: color must be a hex color such as #4f46e5", False),
            ("korvel_time_project_create", {}, "error: name is required", False),
            ("korvel_time_project_update", {"project": " "}, "error: project is required",
             False),
            ("korvel_time_project_update", {"project": "acme", "client": 1},
             "error: client must be a string", False),
            ("korvel_time_project_update", {"project": "acme", "archived": "yes"},
             "error: archived must be true or false", False),
            ("korvel_time_project_delete", {"project": "Acme"},
             "error: the node keeps this project", True),
        ]
        for name, arguments, message, sent in cases:
            with self.subTest(name=name, arguments=arguments):
                self.assertEqual(self.call(name, arguments), (message, True))
                self.assertEqual(len(self.changes()), 1 if sent else 0)

    # ---- the command line

    def test_time_commands_are_the_tools(self):
        cases = [
            (["time", "stop", "--entry", RUNNING], [{"type": "stop_timer", "id": RUNNING}]),
            (["time", "start", "Deploy", "--tag", "a,b", "--tag", "c", "--project", "acme"],
             [{"type": "start_timer", "description": "Deploy", "project_id": ACME,
               "tags": ["a,b", "c"], "owner": ON_THIS_MACHINE}]),
            (["time", "ls", "--from", "2026-01-01"],
             [{"type": "list_time_data", "from": "2025-12-31T23:00:00Z"}]),
            (["time", "edit", RUNNING, "--no-tags", "--minutes", "+15"],
             [{"type": "save_time_entry", "entry": {
                 k: v for k, v in dict(ENTRIES[2], end="2026-01-01T08:15:00Z").items()
                 if k != "tags"}}]),
            (["time", "rm", DONE], [{"type": "remove_time_entry", "id": DONE}]),
            (["time", "project", "edit", "acme", "--unarchive", "--client", ""],
             [{"type": "save_time_project", "project": {
                 k: v for k, v in PROJECTS[0].items() if k != "client"}}]),
            (["time", "project", "rm", OLD], [{"type": "remove_time_project", "id": OLD}]),
        ]
        for args, requests in cases:
            with self.subTest(args=args):
                status, out, err = self.korvel(*args)
                self.assertEqual(status, 0, err)
                self.assertTrue(out.startswith("{\n  \"") and out.endswith("}\n"), out)
                sent = self.changes()
                self.assertEqual(len(sent), len(requests))
                for got, expected in zip(sent, requests):
                    self.assertEqual({k: got.get(k) for k in expected}, expected)
        status, out, err = self.korvel("time", "status")
        self.assertEqual(status, 0, err)
        self.assertEqual(out, json.dumps(self.answer("korvel_timer_status"), indent=2) + "\n")

    def test_time_command_errors(self):
        status, out, err = self.korvel("time", "add", "x", "--start", "2026-03-29 02:30",
                                       "--minutes", "30")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("2026-03-29 02:30:00 does not exist in this machine's time zone", err)
        self.assertEqual(self.changes(), [])
        # The parser takes 0; the tool judges the length.
        status, out, err = self.korvel("time", "add", "--start", "2026-01-01T10:00", "--minutes",
                                       "0")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("duration_minutes must be between 1 and 10080", err)
        self.assertEqual(self.changes(), [])
        refused = [
            ["time", "add", "--minutes", "5"],
            ["time", "add", "--start", "2026-01-01T10:00", "--end", "x", "--minutes", "5"],
            ["time", "edit", RUNNING, "--tag", "a", "--no-tags"],
            ["time", "edit", RUNNING, "--minutes", "-5"],
            ["time", "edit", RUNNING, "--minutes", "18446744073709551616"],
            ["time", "edit", RUNNING, "--minutes", "1.5"],
            ["time", "project", "edit", "acme", "--archive", "--unarchive"],
            ["time", "project", "add"],
            ["time", "stop", "--entry", "a", "--entry", "b"],
        ]
        for args in refused:
            with self.subTest(args=args):
                status, out, err = self.korvel(*args)
                self.assertNotEqual(status, 0)
                self.assertEqual(out, "")
                self.assertTrue(err)
        for args in (["time"], ["time", "project"]):
            with self.subTest(args=args):
                status, out, err = self.korvel(*args)
                self.assertIn("Usage: korvel " + " ".join(args), out + err)
        self.assertEqual(self.node.received(), [])


class FallbackWindow(unittest.TestCase):
    """An entry the first window does not hold is found in the 1830 days before now."""

    def test_an_older_entry_is_found_and_checked(self):
        older = entry(OLDER, "2023-05-01T08:00:00Z", "2023-05-01T09:00:00Z")
        theirs = entry(UNKNOWN, "2023-05-01T08:00:00Z", "2023-05-01T09:00:00Z", owner=YOU)
        fixture = dict(FIXTURE, list_time_data={"sequence": [
            [time_data(PROJECTS, ENTRIES)], [time_data(PROJECTS, ENTRIES + [older, theirs])]]})
        node = Node(fixture)
        try:
            env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(node.port),
                                KORVEL_TOKEN=t.TOKEN, **on_test_clock(TZ="Europe/Berlin"))
            status, out, err = t.serve(["mcp"], [
                t.call(1, "korvel_time_entry_update", {"entry_id": OLDER, "description": "d"}),
                t.call(2, "korvel_time_entry_delete", {"entry_id": UNKNOWN})], env)
            self.assertEqual(status, 0, err)
            text, error = t.tool_text(out[0])
            self.assertFalse(error, text)
            self.assertEqual(json.loads(text)["updated"]["description"], "d")
            self.assertEqual(t.tool_text(out[1]),
                             (f"error: time entry {UNKNOWN} belongs to another account", True))
            sent = [m for m in node.received() if "type" in m]
            # The sequence's last list repeats, so the second call's first window holds it.
            self.assertEqual([m["type"] for m in sent], [
                "list_time_data", "list_time_data", "save_time_entry", "list_time_data"])
            self.assertEqual(parse(sent[1]["to"]) - parse(sent[1]["from"]),
                             datetime.timedelta(days=1830))
            self.assertEqual(sent[2]["entry"], dict(older, description="d"))
        finally:
            node.close()


class RefusedTimeData(unittest.TestCase):
    """A node that refuses the first window fails the call before its arguments are read."""

    def test_time_error_and_unsupported_request(self):
        fixture = dict(FIXTURE, list_time_data={"sequence": [
            [{"type": "time_error", "message": "time tracking is off"}],
            [{"type": "unsupported_request", "request_type": "list_time_data",
              "message": "unknown request"}]]})
        node = Node(fixture)
        try:
            env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(node.port),
                                KORVEL_TOKEN=t.TOKEN, **on_test_clock())
            status, out, err = t.serve(["mcp"], [
                t.call(1, "korvel_time_entry_create", {"start": "bad"}),
                t.call(2, "korvel_timer_stop", {"entry_id": "bad"})], env)
            self.assertEqual(status, 0, err)
            self.assertEqual(t.tool_text(out[0]), ("error: time tracking is off", True))
            self.assertEqual(t.tool_text(out[1]), ("error: error: unknown request", True))
            self.assertEqual([m["type"] for m in node.received() if "type" in m],
                             ["list_time_data", "list_time_data"])
        finally:
            node.close()


class ManyEntries(unittest.TestCase):
    """A range with more entries than one result text holds."""

    def test_the_listing_shows_what_fits_and_totals_everything(self):
        many = [entry(f"e1e10000-0000-4000-8000-{i:012x}", f"2026-02-01T{i // 60:02}:{i % 60:02}:00Z",
                      f"2026-02-01T{i // 60:02}:{i % 60:02}:30Z" if i % 2 else
                      f"2026-02-01T{(i + 1) // 60:02}:{(i + 1) % 60:02}:00Z")
                for i in reversed(range(501))]
        node = Node(dict(FIXTURE, list_time_data=[time_data(PROJECTS, many)]))
        try:
            env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(node.port),
                                KORVEL_TOKEN=t.TOKEN, **on_test_clock(TZ="UTC"))
            status, out, err = t.serve(["mcp"], [t.call(1, "korvel_time_entries", {
                "from": "2026-02-01", "to": "2026-02-01"})], env)
            self.assertEqual(status, 0, err)
            text, error = t.tool_text(out[0])
            self.assertFalse(error, text)
            # 500 entries would pass the 60000 characters of a result: the first that fit are
            # listed whole, so the total and the note still arrive.
            self.assertLessEqual(len(text), 60000)
            self.assertGreater(len(text), 60000 - 400)
            listed = json.loads(text)
            shown = len(listed["entries"])
            self.assertLess(shown, 500)
            # Oldest first: the node's order is the other way round.
            self.assertEqual([e["start"] for e in listed["entries"][:2]],
                             ["2026-02-01T00:00:00Z", "2026-02-01T00:01:00Z"])
            self.assertEqual(listed["note"], f"501 entries in the range, the first {shown} "
                                             "shown; narrow the range for the rest")
            # 251 whole minutes and 250 half ones, which count for nothing.
            self.assertEqual(listed["total_minutes"], 251)
        finally:
            node.close()


if __name__ == "__main__":
    t.KORVEL, t.TESTNODE, CLOCK_SHIM = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1])
