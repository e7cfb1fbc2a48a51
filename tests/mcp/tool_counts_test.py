#!/usr/bin/env python3
"""Every bounded count of every tool server (a limit, a number of rows, lines, turns, minutes or
hours), given as a whole number too large for 64 bits: it stands above every bound, so the call
sends and answers what it does for the largest number it takes, or refuses what it refuses above
its maximum. Against korvel-testnode with the fixtures of the tool families' own tests and
--record. Usage: tool_counts_test.py KORVEL TESTNODE"""

import datetime
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_servers_test as t  # noqa: E402
import knowledge_server_test as k  # noqa: E402
import factory_board as b  # noqa: E402
import factory_tools_test as factory  # noqa: E402
import task_tools_test as tasks  # noqa: E402
import time_tools_test as times  # noqa: E402

KORVEL_MCP, AGENT_MCP, REPORT_MCP, TEAM_MCP = ["mcp"], ["agent", "mcp"], ["report", "mcp"], \
    ["team", "mcp"]
U64_MAX = 2 ** 64 - 1
# Written as whole numbers, each too large for 64 bits.
HUGE = (2 ** 64, 10 ** 30)

# (server, tool, the other arguments, the count, a number in range and the number the huge ones
# behave as: the maximum where the count is brought into range, the first number refused where
# it is refused, the largest 64-bit number where the tool sets no maximum of its own).
COUNTS = [
    (KORVEL_MCP, "korvel_read_session", {"session": k.SESSION}, "rows", 1, 1000),
    (KORVEL_MCP, "korvel_task_runs", {"task_id": tasks.NIGHTLY}, "limit", 1, 50),
    (KORVEL_MCP, "korvel_task_create", {"command": "a", "working_dir": "/w", "schedule": "once"},
     "timeout_seconds", 1, U64_MAX),
    (KORVEL_MCP, "korvel_task_update", {"task": "nightly"}, "timeout_seconds", 1, U64_MAX),
    (KORVEL_MCP, "korvel_task_pause", {"task": "nightly"}, "minutes", 1, U64_MAX),
    (KORVEL_MCP, "korvel_time_entry_create", {"start": "2026-01-01T10:00:00Z"},
     "duration_minutes", 1, 10081),
    (KORVEL_MCP, "korvel_time_entry_update", {"entry_id": times.DONE}, "duration_minutes", 1,
     10081),
    (KORVEL_MCP, "korvel_factory_card_history", {"card": b.PART}, "limit", 1, 201),
    # Read as a 32-bit number, so beyond that range it is refused as no whole number.
    (KORVEL_MCP, "korvel_factory_set_backlog_duty", {"employee": "dev", "mode": "promote"},
     "max_cards", 1, 2 ** 32),
    (KORVEL_MCP, "korvel_factory_share_create", {"name": "N", "label": "l", "accounts": ["main"]},
     "expires_hours", 1, 721),
    (KORVEL_MCP, "korvel_docs_search", {"query": "team"}, "limit", 1, 20),
    (KORVEL_MCP, "korvel_list_reports", {}, "limit", 1, 100),
    (KORVEL_MCP, "korvel_list_reports", {}, "since_hours", 1, U64_MAX),
    (KORVEL_MCP, "korvel_change_history", {}, "limit", 1, 1000),
    (KORVEL_MCP, "korvel_daemon_log", {}, "lines", 1, 500),
    (KORVEL_MCP, "korvel_app_log", {"client_id": "c"}, "lines", 1, 1500),
    # A whole number of minutes up to 2^32 - 1; anything larger is refused.
    (KORVEL_MCP, "korvel_app_perf", {"client_id": "c", "action": "start"}, "minutes", 1, 2 ** 32),
    (AGENT_MCP, "korvel_read_agent", {"agent": "Reviewer"}, "last_n", 1, 21),
    (AGENT_MCP, "korvel_task_runs", {"task_id": tasks.NIGHTLY}, "limit", 1, 50),
    (REPORT_MCP, "report_list", {}, "limit", 1, 200),
]
# Listed with bounds, yet no count: a factory project's settings are 32-bit numbers whose larger
# values are refused, however they are written.
NOT_COUNTS = {("korvel_factory_project_create", "wip_limit"),
              ("korvel_factory_project_create", "weight"),
              ("korvel_factory_project_update", "wip_limit"),
              ("korvel_factory_project_update", "weight")}
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z$")


def now_relative(value, now):
    """A request or an answer with each time the call took from its clock (the only ones with a
    fraction of a second here) as whole hours before `now`, and without its made-up ids."""
    if isinstance(value, dict):
        return {key: now_relative(item, now) for key, item in value.items()
                if key != "request_id"}
    if isinstance(value, list):
        return [now_relative(item, now) for item in value]
    if isinstance(value, str) and STAMP.match(value):
        at = datetime.datetime.fromisoformat(value[:26].rstrip("Z") + "+00:00")
        return ("hours before now", round((now - at).total_seconds() / 3600))
    return value


class BoundedCounts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fixture = {}
        for family in (k.FIXTURE, factory.FIXTURE, tasks.FIXTURE, times.FIXTURE):
            fixture.update(family)
        cls.node = k.Node(fixture)
        cls.env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(cls.node.port),
                                KORVEL_TOKEN=t.TOKEN, KORVEL_AGENT_ID=t.AGENT,
                                KORVEL_AGENT_KIND="assistant", KORVEL_TEAM_ID=t.TEAM,
                                KORVEL_SESSION_ID=t.SESSION)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def outcome(self, server, name, arguments):
        """What a call answers and every request it sent, its clock's times made relative."""
        self.node.received()
        status, out, err = t.serve(server, [t.call(1, name, arguments)], self.env)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(out), 1, out)
        now = datetime.datetime.now(datetime.timezone.utc)
        sent = [m for m in self.node.received() if "type" in m]
        return now_relative({"answer": t.tool_text(out[0]), "sent": sent}, now)

    def test_a_count_of_any_size_stands_above_every_bound(self):
        for server, name, arguments, count, small, largest in COUNTS:
            with self.subTest(" ".join(server), tool=name, count=count):
                expected = self.outcome(server, name, dict(arguments, **{count: largest}))
                # The count decides the outcome here, so the comparisons below say something.
                self.assertNotEqual(self.outcome(server, name, dict(arguments, **{count: small})),
                                    expected)
                for huge in HUGE:
                    self.assertEqual(self.outcome(server, name, dict(arguments, **{count: huge})),
                                     expected, huge)

    def test_the_command_line_road_reads_the_same_numbers(self):
        # `korvel tool call` reads its arguments from the text as given.
        code, out, err = t.run_korvel(["tool", "call", "korvel_read_session",
                                       json.dumps({"session": k.SESSION,
                                                   "rows": 10 ** 30})], self.env)
        self.assertEqual(code, 0, err)
        self.assertIn('"screen": "a\\nb\\nc"', out)
        self.assertEqual([m.get("tail_rows") for m in self.node.received() if "type" in m],
                         [None, None, 1000])

    def test_every_count_with_bounds_in_a_listing_is_in_the_table(self):
        listed = set()
        for server in (KORVEL_MCP, AGENT_MCP, REPORT_MCP, TEAM_MCP):
            status, out, err = t.serve(server, ['{"jsonrpc":"2.0","id":1,"method":"tools/list"}'],
                                       self.env)
            self.assertEqual(status, 0, err)
            for tool in json.loads(out[0])["result"]["tools"]:
                for prop, schema in tool["inputSchema"]["properties"].items():
                    if schema.get("type") == "integer" and \
                            ("minimum" in schema or "maximum" in schema):
                        listed.add((tool["name"], prop))
        covered = {(name, count) for _, name, _, count, _, _ in COUNTS}
        self.assertEqual(listed - covered - NOT_COUNTS, set())


if __name__ == "__main__":
    t.KORVEL, t.TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
