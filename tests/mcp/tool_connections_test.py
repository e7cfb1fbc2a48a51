#!/usr/bin/env python3
"""How many node connections a tool call opens, counted by korvel-testnode's
--record-connections: one per call, whichever way the call is made and however many requests it
sends; none for a call refused before its first request. Usage: tool_connections_test.py KORVEL
TESTNODE"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_servers_test as t  # noqa: E402

STAMP = "2026-01-01T00:00:00Z"
STARTED = "e1e10000-0000-4000-8000-000000000006"
TERMINAL = "5e550000-0000-4000-8000-000000000001"
CHAT = "5d5d5d5d-0000-4000-8000-000000000007"
FIXTURE = {
    "list_time_data": [{"type": "time_data", "from": "{{request.from}}", "to": "{{request.to}}",
                        "projects": [], "entries": [], "syncs": []}],
    "start_timer": [{"type": "time_entry_saved", "entry": {
        "id": STARTED, "description": "{{request.description}}", "start": STAMP,
        "owner": "{{request.owner}}", "removed": False, "created_at": STAMP,
        "updated_at": STAMP}}],
    # A terminal session and an agent session whose screens are read back in two pieces.
    "list_sessions": [{"type": "session_list", "sessions": [
        {"id": TERMINAL, "name": "build", "mode": "pty", "working_dir": "/w", "model": None,
         "created_at": STAMP, "last_active": STAMP, "attached_clients": 0},
        {"id": CHAT, "name": "chat", "mode": "sdk", "working_dir": "/w", "model": None,
         "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}]}],
    "list_agents": [{"type": "agent_list", "agents": []}],
    "get_session_history": [
        {"type": "session_history", "session_id": "{{request.session_id}}",
         "request_id": "{{request.request_id}}", "lines": ["a\r\n"], "more": True},
        {"type": "session_history", "session_id": "{{request.session_id}}",
         "request_id": "{{request.request_id}}", "lines": ["b\r\n"], "more": False}],
    "send_input": {"no_reply": True},
    "list_vaults": [{"type": "vault_list", "node_id": None, "vaults": []}],
    "get_cluster_preferences": [{"type": "cluster_preferences", "preferences": {"values": {}}}],
}
WILDCARD_WARNING = ("KORVEL_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; "
                    "ignoring it")


class CountingNode(t.Node):
    """A stand-in node that records the requests it gets and each connection that authenticates."""

    def __init__(self):
        super().__init__(FIXTURE, recorded=True)

    @staticmethod
    def take(path):
        """The lines of `path` since the last look, parsed; the file is emptied."""
        if not os.path.exists(path):
            return []
        with open(path) as f:
            lines = [json.loads(line) for line in f]
        open(path, "w").close()
        return lines


class AgainstCountingNode(unittest.TestCase):
    """Calls against one CountingNode, named by the options; each test sees what it caused."""

    @classmethod
    def setUpClass(cls):
        cls.node = CountingNode()
        cls.env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(cls.node.port),
                                KORVEL_TOKEN=t.TOKEN, TZ="UTC", HOSTNAME="build-box")

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def setUp(self):
        self.node.take(self.node.record)
        self.node.take(self.node.connections)

    def run_korvel(self, args, lines=()):
        status, out, err = t.serve(args, list(lines), self.env)
        self.assertEqual(status, 0, err)
        return out

    def observed(self):
        """(connections that authenticated, request types) since the last look."""
        connections = len(self.node.take(self.node.connections))
        requests = [line["type"] for line in self.node.take(self.node.record) if "type" in line]
        return connections, requests


class ConnectionsPerCall(AgainstCountingNode):
    def test_each_call_shares_one_connection_among_its_requests(self):
        start = ["list_time_data", "start_timer"]
        cases = [
            ("korvel mcp", ["mcp"], [t.call(1, "korvel_timer_start", {"description": "x"})],
             1, start),
            ("korvel time start", ["time", "start", "x"], [], 1, start),
            ("korvel tool call", ["tool", "call", "korvel_timer_start", '{"description":"x"}'],
             [], 1, start),
            # A connection per call, not per server.
            ("two calls", ["mcp"], [t.call(1, "korvel_timer_start", {"description": "x"}),
                                    t.call(2, "korvel_timer_status")],
             2, start + ["list_time_data"]),
        ]
        for what, args, lines, connections, requests in cases:
            with self.subTest(what):
                out = self.run_korvel(args, lines)
                observed = self.observed()
                if lines:
                    self.assertEqual(len(out), len(lines), out)
                    self.assertTrue(all(not t.tool_text(line)[1] for line in out), out)
                self.assertEqual(observed, (connections, requests))

    def test_a_session_is_found_read_and_typed_into_on_one_connection(self):
        find = ["list_sessions", "list_agents"]
        cases = [
            ("read a terminal", "korvel_read_session", {"session": "build", "rows": 5},
             find + ["get_session_history"]),
            ("read an agent session", "korvel_read_session", {"session": CHAT},
             find + ["get_session_history"]),
            # The typed text goes out as input frames, which carry no request type.
            ("type into a terminal", "korvel_send_to_session", {"session": TERMINAL, "text": "ls"},
             find + ["get_session_history"]),
            ("type into an agent session", "korvel_send_to_session",
             {"session": "chat", "text": "hi"}, find + ["send_input", "get_session_history"]),
        ]
        for what, tool, arguments, requests in cases:
            with self.subTest(what):
                out = self.run_korvel(["mcp"], [t.call(1, tool, arguments)])
                text, failed = t.tool_text(out[0])
                self.assertFalse(failed, text)
                self.assertIn('"screen": "a\\nb"', text)
                self.assertEqual(self.observed(), (1, requests))

    def test_a_call_refused_before_its_first_request_opens_none(self):
        out = self.run_korvel(["mcp"], [t.call(1, "korvel_send_to_session", {"session": "s", "text": "", "enter": False})])
        self.assertEqual(t.tool_text(out[0]), ("error: nothing to send: pass text, or enter = true", True))
        self.assertEqual(self.observed(), (0, []))


class WildcardDaemonSocket(AgainstCountingNode):
    """A session socket naming a wildcard bind address names no node: every command that reads it
    says so in one warning and dials the node its options name."""

    def test_every_road_warns_once_and_dials_the_options(self):
        initialize = '{"jsonrpc":"2.0","id":1,"method":"initialize"}'
        roads = [
            ("korvel mcp", ["mcp"], [t.call(1, "korvel_timer_status")], ["list_time_data"]),
            ("korvel tool call", ["tool", "call", "korvel_timer_status", "{}"], [],
             ["list_time_data"]),
            ("korvel time", ["time", "status"], [], ["list_time_data"]),
            ("korvel notes", ["notes", "vaults"], [], ["list_vaults"]),
            ("korvel settings", ["settings", "ls"], [], ["get_cluster_preferences"]),
            ("korvel agent mcp", ["agent", "mcp"], [initialize], []),
            ("korvel report mcp", ["report", "mcp"], [initialize], []),
        ]
        # The unused port 1 shows that the socket's port is not dialled either.
        for name, value in (("KORVEL_DAEMON_SOCKET", "0.0.0.0:1"),
                            ("OLMET_DAEMON_SOCKET", "[::]:1")):
            env = dict(self.env, **{name: value})
            for what, args, lines, requests in roads:
                with self.subTest(what, socket=value):
                    status, out, err = t.serve(args, lines, env)
                    self.assertEqual(status, 0, err)
                    warned = [line for line in err.splitlines() if WILDCARD_WARNING in line]
                    self.assertEqual(len(warned), 1, err)
                    self.assertIn(" korvel::connect: ", warned[0])
                    self.assertTrue(warned[0].endswith(f" socket={value}"), warned[0])
                    self.assertEqual(self.observed()[1], requests)


if __name__ == "__main__":
    t.KORVEL, t.TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
