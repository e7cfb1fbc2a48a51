#!/usr/bin/env python3
"""The tool servers of the built korvel, line by line over pipes: the protocol's answers as exact
lines, the bad-input paths, and tool calls against korvel-testnode with scripted replies. Also the
report commands end to end. Usage: tool_servers_test.py KORVEL KORVEL_TESTNODE"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from address_bound import bound_above_now  # noqa: E402
import process_end  # noqa: E402

KORVEL = sys.argv[1] if len(sys.argv) > 1 else "build/bin/korvel"
TESTNODE = sys.argv[2] if len(sys.argv) > 2 else "build/bin/korvel-testnode"
TOKEN = "tool-servers-test-token-0123456789"
AGENT = "11111111-2222-4333-8444-555555555555"
OTHER = "66666666-7777-4888-9999-aaaaaaaaaaaa"
TEAM = "0b0b0b0b-0000-4000-8000-000000000001"
SESSION = "0c0c0c0c-0000-4000-8000-000000000002"
REPORT = "0d0d0d0d-0000-4000-8000-000000000003"
LIMIT = 60  # seconds for any one run
# With this set every node speaks TLS, and the programs are given its identity to pin (as
# tests/korvel/node_cli.py's nodes): a system where the program cannot tell who holds a plain
# loopback port (Wine's) runs the suite so.
OVER_TLS = bool(os.environ.get("KORVEL_TEST_NODE_TLS"))
# The identity of the TLS node listening on each port.
IDENTITIES = {}


def agent_info(agent_id, title, team=None):
    info = {"id": agent_id, "title": title, "provider": "claude", "model": None,
            "workspace_kind": "dedicated", "workspace_dir": "/work/" + title.strip(),
            "session_id": None, "is_working": False, "awaiting_input": False,
            "background_tasks": [], "last_answer_at": None, "read_at": None,
            "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}
    if team:
        info["team"] = team
    return info


def report(attachments=0, title="Nightly"):
    return {"id": REPORT, "source": "agent", "level": "warning", "title": title, "body": "b",
            "attachments": [{"id": REPORT, "name": "a", "mime": "text/plain", "size": 1}] *
            attachments, "tags": ["nightly", "prod"], "created_at": "2026-03-04T08:00:59Z",
            "updated_at": "2026-03-04T08:00:59Z", "read": False, "pinned": False}


FIXTURE = {
    "rename_agent": [
        {"type": "agent_updated", "agent": agent_info(OTHER, "someone else")},
        {"type": "client_notice", "notice": {"level": "info", "code": "output_lagged", "message": "hello"}},
        {"type": "agent_updated", "agent": agent_info(AGENT, "My title")}],
    "list_agent_context": [{"type": "agent_context_listing", "agent_id": AGENT, "entries": []}],
    "list_agents": [{"type": "agent_list", "agents": [
        agent_info(AGENT, "me"), agent_info(OTHER, "  Builder  ")]}],
    "send_agent_from_agent": [
        {"type": "agent_message_delivered", "to_agent_id": OTHER, "queued": True}],
    "relay_team_message": [
        {"type": "team_message_delivery", "team_id": TEAM, "message_id": SESSION,
         "delivered": [OTHER], "undelivered": []}],
    "report_worker_result": [
        {"type": "worker_result_received", "team_id": TEAM, "worker_session_id": SESSION,
         "success": True, "result": "done", "reported_via": "explicit", "reported_count": 2,
         "total_workers": 3}],
    "post_report": [{"type": "report_posted", "report": report(title="{{request.title}}")}],
    "update_report": [{"type": "report_posted", "report": report(title="Renamed")}],
    "add_report_attachment": [{"type": "report_posted", "report": report(attachments=1)}],
    # Another upload's refusal first: only the answer carrying the chunk's own id answers it.
    "stage_upload_chunk": [{"type": "upload_chunk_error", "request_id": "another upload",
                            "upload_id": REPORT, "message": "not this one"},
                           {"type": "upload_chunk_staged", "request_id": None,
                            "upload_id": REPORT}],
    "get_factory_overview": [{"type": "factory_overview", "overview": {"projects": []}}],
    "list_reports": [{"type": "report_list", "reports": [report()], "unread_count": 1}],
}


class Node:
    """The stand-in node with `fixture`; with `recorded`, it writes the requests it gets to
    `self.record` and each connection that authenticates to `self.connections`."""

    def __init__(self, fixture, recorded=False):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "fixture.json")
        with open(path, "w") as f:
            json.dump(fixture, f)
        recording = []
        if recorded:
            self.record = os.path.join(self.dir.name, "record.jsonl")
            self.connections = os.path.join(self.dir.name, "connections.jsonl")
            recording = ["--record", self.record, "--record-connections", self.connections]
        self.proc = subprocess.Popen(
            [TESTNODE, "--port", "0", "--token", TOKEN, "--fixture", path] + recording +
            ["--exit-on-stdin-close"] + (["--tls"] if OVER_TLS else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("listening on "), line
        self.port = int(line.rsplit(":", 1)[1])
        if OVER_TLS:
            said = self.proc.stdout.readline().decode().split()
            assert said[:1] == ["identity"] and len(said) == 2, said
            IDENTITIES[self.port] = said[1]

    def close(self):
        """Ends the node in its orderly way (the end of its input) and checks it ended with
        status 0."""
        try:
            self.proc.stdin.close()
            process_end.expect_end(self.proc, "korvel-testnode", 0, 10)
        finally:
            IDENTITIES.pop(self.port, None)
            self.proc.stdout.close()
            self.dir.cleanup()


def environment(port=None, **extra):
    # The Windows build a wrapper runs (tests/support/windows_korvel) stays the one named.
    env = {k: v for k, v in os.environ.items() if k == "KORVEL_WINDOWS_BUILD" or
           not k.startswith(("KORVEL_", "OLMET_", "CLAUDE_", "CODEX_"))}
    env["HOME"] = tempfile.gettempdir()
    env["XDG_CONFIG_HOME"] = os.path.join(tempfile.gettempdir(), "korvel-mcp-test-config")
    if port is not None:
        env["KORVEL_DAEMON_SOCKET"] = f"127.0.0.1:{port}"
    if port in IDENTITIES:
        env["KORVEL_TLS"] = "true"
        env["KORVEL_DAEMON_IDENTITY"] = IDENTITIES[port]
    elif extra.get("KORVEL_PORT") is not None:
        env.update(over_tls(int(extra["KORVEL_PORT"])))
    env.update(extra)
    return env


def over_tls(port):
    """The variables that name TLS and pin the identity of the node on `port` given as the
    options' port (KORVEL_PORT, --port), when that node speaks TLS; none else."""
    if port not in IDENTITIES:
        return {}
    return {"KORVEL_TLS": "true", "KORVEL_IDENTITY": IDENTITIES[port]}


def run_korvel(args, env, stdin=b"", cwd=None):
    """(status, stdout text, stderr text) of `korvel ARGS`, which must not end by a signal."""
    done = subprocess.run([KORVEL] + list(args), input=stdin, capture_output=True, env=env,
                          timeout=LIMIT, cwd=cwd)
    process_end.no_signal(done, "korvel " + " ".join(args[:2]))
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def serve(args, lines, env, stdin_bytes=None):
    """Runs `korvel ARGS` with the lines as its input; returns (status, stdout lines, stderr)."""
    data = stdin_bytes if stdin_bytes is not None else "".join(l + "\n" for l in lines).encode()
    done = subprocess.run([KORVEL] + args, input=data, capture_output=True, env=env,
                          timeout=LIMIT)
    process_end.no_signal(done, "korvel " + " ".join(args[:2]))
    out = done.stdout.decode()
    return done.returncode, out.splitlines(), done.stderr.decode()


def call(id_, name, arguments=None):
    params = {"name": name}
    if arguments is not None:
        params["arguments"] = arguments
    return json.dumps({"jsonrpc": "2.0", "id": id_, "method": "tools/call", "params": params})


def tool_text(line):
    answer = json.loads(line)
    result = answer["result"]
    return result["content"][0]["text"], result["isError"]


class ProtocolLines(unittest.TestCase):
    """What every server answers, as exact lines, without a node."""

    def test_handshake_ping_and_unknown_methods(self):
        env = environment(KORVEL_TOKEN=TOKEN)
        for server, name in (("agent", "korvel-agent-context"), ("team", "korvel-team"),
                             ("report", "korvel-report")):
            status, out, err = serve([server, "mcp"], [
                '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}',
                '{"jsonrpc":"2.0","id":"two","method":"initialize"}',
                '{"jsonrpc":"2.0","method":"notifications/initialized"}',
                '{not json',
                "   ",
                "[1,2]",
                '{"jsonrpc":"2.0","id":null,"method":"ping"}',
                '{"jsonrpc":"2.0","id":{"b":1,"a":2},"method":5}',
                '{"jsonrpc":"2.0","id":3,"method":"resources/list"}',
            ], env)
            self.assertEqual(status, 0, err)
            self.assertEqual(out, [
                '{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":'
                '"2025-06-18","serverInfo":{"name":"' + name + '","version":"1.15.71"}}}',
                '{"id":"two","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},'
                '"protocolVersion":"2024-11-05","serverInfo":{"name":"' + name +
                '","version":"1.15.71"}}}',
                '{"error":{"code":-32700,"message":"parse error: key must be a string at line 1 '
                'column 2"},"id":null,"jsonrpc":"2.0"}',
                '{"id":null,"jsonrpc":"2.0","result":{}}',
                '{"error":{"code":-32601,"message":"method not found: "},"id":{"a":2,"b":1},'
                '"jsonrpc":"2.0"}',
                '{"error":{"code":-32601,"message":"method not found: resources/list"},"id":3,'
                '"jsonrpc":"2.0"}',
            ])
            self.assertEqual(err.count("dropping unparseable line"), 1, err)

    def test_a_last_line_without_line_feed_and_carriage_returns(self):
        status, out, _ = serve(["report", "mcp"], [], environment(KORVEL_TOKEN=TOKEN),
                               stdin_bytes=b'{"id":1,"method":"ping"}\r\n{"id":2,"method":"ping"}')
        self.assertEqual(status, 0)
        self.assertEqual(out, ['{"id":1,"jsonrpc":"2.0","result":{}}',
                               '{"id":2,"jsonrpc":"2.0","result":{}}'])

    def test_requests_written_one_at_a_time_are_answered_in_turn(self):
        # An agent writes one request and waits for its answer before the next.
        proc = subprocess.Popen([KORVEL, "team", "mcp"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=environment(KORVEL_TOKEN=TOKEN))
        with process_end.killed_past(proc, LIMIT):
            for n in range(1, 4):
                proc.stdin.write(b'{"id":%d,"method":"ping"}\n' % n)
                proc.stdin.flush()
                self.assertEqual(proc.stdout.readline(),
                                 b'{"id":%d,"jsonrpc":"2.0","result":{}}\n' % n)
            proc.stdin.close()
            self.assertEqual(proc.wait(LIMIT), 0)

    def test_oversized_line_is_dropped_and_the_next_answered(self):
        huge = b'{"id":1,"method":"ping","pad":"' + b"x" * (64 << 20) + b'"}\n'
        status, out, err = serve(["agent", "mcp"], [], environment(KORVEL_TOKEN=TOKEN),
                                 stdin_bytes=huge + b'{"id":2,"method":"ping"}\n')
        self.assertEqual(status, 0, err)
        self.assertEqual(out, ['{"error":{"code":-32600,"message":"line longer than 67108864 '
                               'bytes"},"id":1,"jsonrpc":"2.0"}',
                               '{"id":2,"jsonrpc":"2.0","result":{}}'])
        self.assertIn("agent mcp: dropping unparseable line", err)

    def test_every_server_answers_a_request_it_cannot_read_under_its_id(self):
        """An agent waits for the answer to each request with an id: one cut short at the end of
        input, or past what a line may hold in values or bytes, is answered with the reason under
        the id its first members hold (null when they hold none), and the next request after."""
        many = b'{"jsonrpc":"2.0","id":"many","method":"tools/call","params":{"arguments":{"x":[' + \
            b"0," * (8 << 20) + b'0]}}}\n'
        long = b'{"id":9,"method":"tools/call","params":{"name":"' + b"n" * (64 << 20) + b'"}}\n'
        for server in ("korvel", "agent", "team", "report"):
            with self.subTest(server=server):
                args = ["mcp"] if server == "korvel" else [server, "mcp"]
                status, out, err = serve(args, [], environment(KORVEL_TOKEN=TOKEN),
                                         stdin_bytes=many + long + b'{"id":3,"method":"ping"}\n'
                                         b'{"params":[1,\n{"id":4,"method":"tools/call","params":{')
                self.assertEqual(status, 0, err)
                self.assertEqual(out, [
                    '{"error":{"code":-32700,"message":"parse error: the text holds more values '
                    'than this program reads (over 8388608) at line 1 column 16777300"},'
                    '"id":"many","jsonrpc":"2.0"}',
                    '{"error":{"code":-32600,"message":"line longer than 67108864 bytes"},"id":9,'
                    '"jsonrpc":"2.0"}',
                    '{"id":3,"jsonrpc":"2.0","result":{}}',
                    '{"error":{"code":-32700,"message":"parse error: EOF while parsing a value at '
                    'line 1 column 13"},"id":null,"jsonrpc":"2.0"}',
                    '{"error":{"code":-32700,"message":"parse error: EOF while parsing an object '
                    'at line 1 column 40"},"id":4,"jsonrpc":"2.0"}'])
                self.assertEqual(err.count("dropping unparseable line"), 4, err)

    def test_input_that_is_not_utf8_stops_the_server(self):
        status, out, err = serve(["team", "mcp"], [], environment(KORVEL_TOKEN=TOKEN),
                                 stdin_bytes=b'{"id":1,"method":"ping"}\n\xff\xfe\n')
        self.assertEqual(status, 1)
        self.assertEqual(out, ['{"id":1,"jsonrpc":"2.0","result":{}}'])
        self.assertIn("valid UTF-8", err)

    def test_servers_started_without_a_token_refuse_before_reading(self):
        for server in ("agent", "team"):
            status, out, err = serve([server, "mcp"], ['{"id":1,"method":"ping"}'], environment())
            self.assertEqual(status, 1)
            self.assertEqual(out, [])
            self.assertEqual(err, f"error: {server} mcp needs KORVEL_TOKEN, and the agent did "
                             "not pass it to this MCP server. Restart the agent session so Korvel "
                             "starts it with a fresh session token.\n")
        # The report server a person starts also looks for the local node's token.
        with tempfile.TemporaryDirectory() as home:
            status, out, err = serve(["report", "mcp"], ['{"id":1,"method":"ping"}'],
                                     environment(HOME=home, XDG_CONFIG_HOME=home))
        self.assertEqual(status, 1)
        self.assertEqual(out, [])
        self.assertEqual(err, "error: a daemon token is required for report: set KORVEL_TOKEN (or "
                         "OLMET_TOKEN), or pass --token (no token found in the local korveld "
                         "config)\n")

    def test_agent_listing_follows_the_agent_kind(self):
        listing = '{"id":1,"method":"tools/list"}'
        for kind, count in ((None, 13), ("assistant", 33), ("Assistant", 13)):
            extra = {"KORVEL_TOKEN": TOKEN}
            if kind:
                extra["KORVEL_AGENT_KIND"] = kind
            status, out, _ = serve(["agent", "mcp"], [listing], environment(**extra))
            self.assertEqual(status, 0)
            tools = json.loads(out[0])["result"]["tools"]
            self.assertEqual(len(tools), count, kind)
            self.assertEqual(tools[0]["name"], "korvel_set_agent_title")
            for tool in tools:
                self.assertEqual(sorted(tool), ["description", "inputSchema", "name"])
                self.assertNotEqual(tool["inputSchema"].get("required"), [])
        # Sorted keys all the way down, nothing but one compact line.
        self.assertNotIn(" ", out[0].split('"description"')[0])

    def test_call_routing_before_any_connection(self):
        env = environment(KORVEL_TOKEN=TOKEN)
        status, out, _ = serve(["agent", "mcp"], [
            call(1, "korvel_cluster_status"),
            call(2, "korvel_list_notes"),
            call(3, "korvel_propose_action", {"action": {"type": "open_view"}, "summary": "s"}),
        ], env)
        self.assertEqual(status, 0)
        self.assertEqual(tool_text(out[0]), (
            "error: korvel_cluster_status is only available in Korvel Assistant agents", True))
        self.assertEqual(tool_text(out[1]), (
            "error: KORVEL_AGENT_ID/OLMET_AGENT_ID is not set - this tool only works inside a "
            "Korvel agent session", True))
        self.assertEqual(tool_text(out[2]), (
            "error: korvel_propose_action is only available in Korvel Assistant agents", True))

        assistant = environment(KORVEL_TOKEN=TOKEN, KORVEL_AGENT_KIND="assistant",
                                KORVEL_AGENT_ID=AGENT)
        _, out, _ = serve(["agent", "mcp"], [
            call(1, "korvel_propose_action", {"action": {"type": "open_view"}, "summary": "s"}),
            call(2, "korvel_propose_action", {"action": {"type": "run_task", "task_id": AGENT},
                                              "summary": "  "}),
        ], assistant)
        text, failed = tool_text(out[0])
        self.assertTrue(failed)
        self.assertTrue(text.startswith("error: action does not match any action type; see this "
                                        "tool's description: "), text)
        self.assertIn("route", text)
        self.assertEqual(tool_text(out[1]), ("error: summary is required", True))

        _, out, _ = serve(["team", "mcp"], [call(1, "team_status")], env)
        self.assertEqual(tool_text(out[0]), (
            "error: KORVEL_TEAM_ID/OLMET_TEAM_ID is not set - this tool only works inside a Korvel "
            "team session", True))

    def test_a_stopped_node_fails_the_call_and_the_server_goes_on(self):
        env = environment(KORVEL_TOKEN=TOKEN, KORVEL_DAEMON_SOCKET="127.0.0.1:9",
                          KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION)
        status, out, _ = serve(["report", "mcp"], [call(1, "report_list"),
                                                   '{"id":2,"method":"ping"}'], env)
        self.assertEqual(status, 0)
        text, failed = tool_text(out[0])
        self.assertTrue(failed)
        self.assertTrue(text.startswith("error: connecting to Korvel daemon: "), text)
        self.assertEqual(out[1], '{"id":2,"jsonrpc":"2.0","result":{}}')


class AgainstTheNode(unittest.TestCase):
    """Tool calls and report commands against korvel-testnode with scripted replies."""

    @classmethod
    def setUpClass(cls):
        cls.node = Node(FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def env(self, **extra):
        return environment(self.node.port, KORVEL_TOKEN=TOKEN, **extra)

    def test_agent_context_tools(self):
        status, out, err = serve(["agent", "mcp"], [
            call(1, "korvel_set_agent_title", {"title": "  My title "}),
            call(2, "korvel_set_agent_title", {"title": "a\tb"}),
            call(3, "korvel_list_context"),
            call(4, "korvel_send_to_agent", {"agent": " builder ", "text": "hi"}),
            call(5, "korvel_send_to_agent", {"agent": AGENT, "text": "hi"}),
            call(6, "korvel_list_agents"),
            call(7, "korvel_read_agent", {"agent": "x", "last_n": 21}),
            call(8, "no_such_tool"),
        ], self.env(KORVEL_AGENT_ID=AGENT))
        self.assertEqual(status, 0, err)
        self.assertEqual(tool_text(out[0]), ("Chat title set to 'My title'.", False))
        self.assertEqual(tool_text(out[1]), ("error: title cannot contain control characters",
                                             True))
        self.assertEqual(tool_text(out[2]), ("No files or folders are attached to this agent.",
                                             False))
        self.assertEqual(tool_text(out[3]), (
            'Queued for agent "Builder": it is busy and takes the message when its current turn '
            "ends. To get its answer, call korvel_notify_when_idle on it and end your turn.",
            False))
        self.assertEqual(tool_text(out[4]), ("error: that is this agent; name another agent",
                                             True))
        self.assertEqual(tool_text(out[5]), (
            f'- {OTHER} "Builder" | workspace Builder | node - | claude | idle', False))
        self.assertEqual(tool_text(out[6]), ("error: last_n must be a whole number from 1 to 20",
                                             True))
        self.assertEqual(tool_text(out[7]), ("error: unknown tool: no_such_tool", True))

    def test_agent_session_arguments_of_every_kind(self):
        """Blank texts, values of other JSON types and out-of-range numbers, each refused with
        its own text before anything is asked of the node, or read as left out."""
        PROVIDER = "unknown variant `{}`, expected one of `claude`, `codex`, `opencode`, " \
                   "`openrouter`"
        refused = [
            ("korvel_set_agent_title", {"title": None}, "title is required"),
            ("korvel_set_agent_title", {"title": 7}, "title is required"),
            ("korvel_set_agent_title", {"title": " \u00a0 "}, "title cannot be empty"),
            ("korvel_set_agent_title", {"title": "x" * 65}, "title cannot exceed 64 characters"),
            ("korvel_set_agent_title", {"title": "a\u0085b"},
             "title cannot contain control characters"),
            ("korvel_read_context_file", {"path": ["/a"]}, "path is required"),
            ("korvel_read_context_file", {"path": "/a", "node_id": " nope "},
             "node_id 'nope' is not a node id (UUID): UUID parsing failed: invalid character: "
             "found `n` at 0"),
            ("korvel_send_to_agent", {"agent": "Builder", "text": "  "}, "text is required"),
            ("korvel_send_to_agent", {"agent": " ", "text": "hi"}, "agent is required"),
            ("korvel_notify_when_idle", {"agent": 3}, "agent is required"),
            ("korvel_read_agent", {"agent": "Builder", "last_n": 0},
             "last_n must be a whole number from 1 to 20"),
            ("korvel_read_agent", {"agent": "Builder", "last_n": "5"},
             "last_n must be a whole number from 1 to 20"),
            ("korvel_read_agent", {"agent": "Builder", "last_n": 2.0},
             "last_n must be a whole number from 1 to 20"),
            ("korvel_read_agent", {"last_n": None}, "agent is required"),
            ("korvel_spawn_agent", {"name": " ", "prompt": "p"}, "name is required"),
            ("korvel_spawn_agent", {"name": "n", "prompt": False}, "prompt is required"),
            ("korvel_spawn_agent", {"name": "n", "prompt": "p", "provider": " gpt "},
             "provider 'gpt' is not one of claude, codex, opencode, openrouter: " +
             PROVIDER.format("gpt")),
            ("korvel_spawn_agent", {"name": "n", "prompt": "p", "provider": "Claude"},
             "provider 'Claude' is not one of claude, codex, opencode, openrouter: " +
             PROVIDER.format("Claude")),
            ("korvel_close_teammate", {}, "agent is required"),
            ("korvel_read_agent", {"agent": " nobody "},
             "no agent is named 'nobody'; call korvel_list_agents and pass the agent id"),
        ]
        lines = [call(i, name, args) for i, (name, args, _) in enumerate(refused)]
        lines.append(call(90, "korvel_list_agents", {"team_only": "yes"}))
        lines.append(call(91, "korvel_list_agents", {"team_only": None}))
        status, out, err = serve(["agent", "mcp"], lines, self.env(KORVEL_AGENT_ID=AGENT))
        self.assertEqual(status, 0, err)
        for (name, args, text), line in zip(refused, out):
            with self.subTest(tool=name, arguments=args):
                self.assertEqual(tool_text(line), ("error: " + text, True))
        everyone = (f'- {OTHER} "Builder" | workspace Builder | node - | claude | idle', False)
        self.assertEqual([tool_text(line) for line in out[len(refused):]], [everyone] * 2)

    def test_proposed_actions_are_judged_before_connecting(self):
        status, out, err = serve(["agent", "mcp"], [
            call(1, "korvel_propose_action", {"action": None, "summary": "s"}),
            call(2, "korvel_propose_action", {"summary": "s"}),
            call(3, "korvel_propose_action", {"action": {"type": "open_view", "route": "/"},
                                              "summary": " \t "}),
            call(4, "korvel_propose_action", {"action": {"type": "open_view", "route": "/"},
                                              "summary": 1}),
        ], self.env(KORVEL_AGENT_KIND="assistant", KORVEL_AGENT_ID=AGENT))
        self.assertEqual(status, 0, err)
        # A null action is a value of its own, read as an action and refused as one.
        text, error = tool_text(out[0])
        self.assertTrue(error)
        self.assertTrue(text.startswith("error: action does not match any action type; see this "
                                        "tool's description: invalid type: null"), text)
        self.assertEqual([tool_text(line) for line in out[1:]],
                         [("error: action is required", True), ("error: summary is required", True),
                          ("error: summary is required", True)])

    def test_assistant_tools_that_connect_themselves(self):
        status, out, err = serve(["agent", "mcp"], [
            call(1, "korvel_factory_overview"),
            call(2, "korvel_factory_overview", {"project": " ABC "}),
            call(3, "korvel_list_sessions"),
        ], self.env(KORVEL_AGENT_KIND="assistant"))
        self.assertEqual(status, 0, err)
        self.assertEqual(tool_text(out[0]), (
            "No factory projects yet. The owner adds them in the Factory view, or you can help set "
            "one up.", False))
        self.assertEqual(tool_text(out[1]), ("error: no factory project matches abc", True))
        self.assertEqual(tool_text(out[2]), ("[]", False))

    def test_team_tools(self):
        status, out, err = serve(["team", "mcp"], [
            call(1, "team_send", {"to": OTHER, "message": "hi"}),
            call(2, "team_send", {"to": " " + OTHER, "message": "hi"}),
            call(3, "team_broadcast", {}),
            call(4, "team_report_result", {"success": True, "result": "done"}),
            call(5, "team_report_result", {"success": "true"}),
            call(6, "team_instructions", {}),
            call(7, "team_assign", {"prompt": "p", "tier": " "}),
            call(8, "team_wait", {"worker_session_ids": [7]}),
            call(9, ""),
        ], self.env(KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION))
        self.assertEqual(status, 0, err)
        self.assertEqual(tool_text(out[0]), (
            f'{{"delivered":["{OTHER}"],"note":null,"undelivered":[]}}', False))
        text, failed = tool_text(out[1])
        self.assertTrue(failed and text.startswith("error: 'to' is not a valid UUID: "), text)
        self.assertEqual(tool_text(out[2]), ("error: missing 'message'", True))
        self.assertEqual(tool_text(out[3]), ("result recorded (2/3 workers reported)", False))
        self.assertEqual(tool_text(out[4]), ("error: missing 'success'", True))
        self.assertEqual(tool_text(out[5]), (
            "error: pass worker_instructions and/or leader_instructions", True))
        self.assertEqual(tool_text(out[6]), (
            "error: unknown tier ' ' (expected fast, balanced, or deep)", True))
        self.assertEqual(tool_text(out[7]), (
            "error: 'worker_session_ids' entry 7 is not a session id (UUID)", True))
        self.assertEqual(tool_text(out[8]), ("error: unknown tool: ", True))

    def test_report_tools_with_uploads_at_the_chunk_edges(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for size in (0, 8388608, 8388609):
                path = os.path.join(folder, f"f{size}.CSV")
                with open(path, "wb") as f:
                    f.write(b"x" * size)
                paths.append(path)
            missing = os.path.join(folder, "missing.png")
            # The input ends only once every call is answered: the uploads of many megabytes may
            # outlast the grace the calls still under way at the end of input are given.
            status, out = serve_until_answered(["report", "mcp"], [
                call(1, "report_post", {"title": "Nightly", "level": "warning",
                                        "attachments": paths[:1]}),
                call(2, "report_attach", {"report_id": REPORT, "paths": paths}),
                call(3, "report_attach", {"report_id": REPORT, "paths": [1, 2]}),
                call(4, "report_attach", {"report_id": REPORT, "paths": [missing]}),
                call(5, "report_update", {"report_id": "abc"}),
                call(6, "report_post", {"title": 5}),
                call(7, "report_post", {"title": "t", "level": "Warning"}),
                call(8, "report_list", {"limit": 0}),
            ], self.env(), 8)
        self.assertEqual(status, 0)
        out = out.decode().splitlines()
        self.assertEqual(tool_text(out[0]), (f"report {REPORT} posted with 1 attachment(s)",
                                             False))
        self.assertEqual(tool_text(out[1]), (f"report {REPORT} posted with 1 attachment(s)",
                                             False))
        self.assertEqual(tool_text(out[2]), ("error: paths must list at least one file", True))
        text, failed = tool_text(out[3])
        self.assertTrue(failed and text.startswith(f"error: reading {missing}: "), text)
        text, failed = tool_text(out[4])
        self.assertTrue(failed and text.startswith("error: report_id must be a UUID: "), text)
        self.assertEqual(tool_text(out[5]), ("error: title is required", True))
        text, failed = tool_text(out[6])
        self.assertTrue(failed and text.startswith("error: invalid level Warning: "), text)
        self.assertEqual(tool_text(out[7]), (
            f"{REPORT}  warning  2026-03-04 08:00Z  * Nightly  [nightly, prod]", False))

    def test_report_commands(self):
        env = self.env()
        status, out, err = serve(["report", "post", "--title", "Nightly", "--body", "b"], [], env)
        self.assertEqual((status, out), (0, [f"report {REPORT} (0 attachments)"]), err)
        status, out, err = serve(["report", "ls"], [], env)
        self.assertEqual((status, out), (
            0, [f"{REPORT}  warning  2026-03-04 08:00Z  * Nightly  [nightly, prod]"]), err)
        status, out, err = serve(["report", "update", REPORT, "--title", "Renamed"], [], env)
        self.assertEqual((status, out), (0, [f"report {REPORT} (0 attachments)"]), err)
        with tempfile.NamedTemporaryFile(suffix=".txt") as f:
            f.write(b"hello")
            f.flush()
            status, out, err = serve(["report", "attach", REPORT, f.name], [], env)
        self.assertEqual((status, out), (0, [f"report {REPORT} (1 attachment)"]), err)
        # A body file that cannot be read fails before any node is contacted.
        status, out, err = serve(["report", "post", "--title", "t", "--body-file",
                                  "/nonexistent/body.md"], [], environment(KORVEL_TOKEN=TOKEN))
        self.assertEqual((status, out), (1, []))
        self.assertIn("reading /nonexistent/body.md", err)


STOPPED = "127.0.0.1:9"  # nothing listens there
NO_IDENTITY = ("error: KORVEL_AGENT_ID/OLMET_AGENT_ID is not set - this tool only works inside a "
               "Korvel agent session")
NO_TEAM = ("error: KORVEL_TEAM_ID/OLMET_TEAM_ID is not set - this tool only works inside a Korvel "
           "team session")
CONNECTING = "error: connecting to Korvel daemon: "
NO_DAEMON_TOKEN = ("error: no daemon token: run inside a Korvel session, pass --token, or let the "
                   "local Korvel daemon finish setting up (korvel doctor)\n")


class ClosedOutput(unittest.TestCase):
    """An output that cannot be written: a server whose reader closed it stops, quietly and with
    the status of SIGPIPE (141) as a pipeline's tools do, instead of being killed by it or serving
    on; a command ends the same way, and one whose output a full disk took fails with the
    reason."""

    def test_each_server_stops_with_the_write_error(self):
        env = environment(1, KORVEL_TOKEN=TOKEN)
        for args in (["mcp"], ["agent", "mcp"], ["team", "mcp"], ["report", "mcp"]):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.PIPE,
                                            stdout=write_end, stderr=subprocess.PIPE, env=env)
                finally:
                    os.close(write_end)
                with process_end.killed_past(proc, LIMIT):
                    # The input stays open: only the failed write can end the server, and one
                    # that serves on is killed at the limit, a signal that fails the case. No
                    # shorter wait: its start (Wine's first, on a loaded machine) is no part of
                    # what is checked.
                    proc.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n')
                    proc.stdin.flush()
                    proc.wait()
                    err = proc.stderr.read().decode()
                process_end.no_signal(proc, "korvel " + " ".join(args))
                self.assertEqual((proc.returncode, err), (141, ""))

    def test_a_command_whose_output_is_lost_fails_with_the_reason(self):
        """A command's output that went nowhere is no success: a reader gone, or a full disk."""
        for args, output, status, told in [
                (["tool", "ls"], "closed", 141, ""),
                (["guide", "all"], "/dev/full", 1, "Error: writing standard output\n\nCaused by:"
                 "\n    No space left on device (os error 28)\n")]:
            with self.subTest(args=args):
                if output == "closed":
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                else:
                    write_end = os.open(output, os.O_WRONLY)
                try:
                    done = subprocess.run([KORVEL] + args, stdin=subprocess.DEVNULL,
                                          stdout=write_end, stderr=subprocess.PIPE,
                                          env=environment(), timeout=LIMIT)
                finally:
                    os.close(write_end)
                process_end.no_signal(done, "korvel " + " ".join(args))
                self.assertEqual((done.returncode, done.stderr.decode()), (status, told))


class UnknownToolNames(unittest.TestCase):
    """A name no tool has fails only after what every tool of its server needs first."""

    def test_preconditions_come_before_the_unknown_name(self):
        session = {"KORVEL_AGENT_ID": AGENT, "KORVEL_TEAM_ID": TEAM, "KORVEL_SESSION_ID": SESSION}
        cases = [
            # server, environment beyond the token, the answer's text or its beginning
            ("agent", {}, NO_IDENTITY, True),
            ("agent", {"KORVEL_AGENT_ID": AGENT}, CONNECTING, False),
            ("team", {}, NO_TEAM, True),
            ("team", {"KORVEL_TEAM_ID": TEAM}, "error: KORVEL_SESSION_ID/OLMET_SESSION_ID is not "
             "set - this tool only works inside a Korvel team session", True),
            ("team", {"KORVEL_TEAM_ID": TEAM, "KORVEL_SESSION_ID": SESSION}, CONNECTING, False),
            ("report", {}, CONNECTING, False),
            # `korvel mcp` refuses a name it does not serve at once.
            ("", session, "error: unknown tool: ", False),
        ]
        for server, extra, expected, whole in cases:
            env = environment(KORVEL_TOKEN=TOKEN, KORVEL_DAEMON_SOCKET=STOPPED, **extra)
            args = [server, "mcp"] if server else ["mcp"]
            status, out, err = serve(args, [call(1, "no_such_tool"),
                                            json.dumps({"id": 2, "method": "tools/call"})], env)
            self.assertEqual(status, 0, err)
            for line, name in zip(out, ("no_such_tool", "")):
                text, failed = tool_text(line)
                self.assertTrue(failed, (server, text))
                if whole:
                    self.assertEqual(text, expected, (server, extra))
                elif expected == CONNECTING:
                    self.assertTrue(text.startswith(CONNECTING), (server, extra, text))
                else:
                    self.assertEqual(text, expected + name, (server, extra))

    def test_with_the_node_up_the_name_is_refused_after_connecting(self):
        node = Node({})
        try:
            env = environment(node.port, KORVEL_TOKEN=TOKEN, KORVEL_AGENT_ID=AGENT,
                              KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION)
            for server in ("agent", "team", "report"):
                status, out, err = serve([server, "mcp"], [
                    call(1, "no_such_tool"), json.dumps({"id": 2, "method": "tools/call"})], env)
                self.assertEqual(status, 0, err)
                self.assertEqual([tool_text(line) for line in out], [
                    ("error: unknown tool: no_such_tool", True), ("error: unknown tool: ", True)],
                    server)
        finally:
            node.close()


class OwnErrorLines(unittest.TestCase):
    """Commands on the local node's settings print the missing token as their own line."""

    def test_missing_daemon_token(self):
        with tempfile.TemporaryDirectory() as home:
            env = environment(HOME=home, XDG_CONFIG_HOME=home)
            for args in (["mcp"], ["tool", "call", "korvel_notes_list"], ["notes", "vaults"],
                         ["settings", "ls"], ["agent-cli", "status"]):
                status, out, err = serve(args, ['{"id":1,"method":"ping"}'], env)
                self.assertEqual((status, out, err), (1, [], NO_DAEMON_TOKEN), args)


class RequestIds(unittest.TestCase):
    """An id comes back with the very digits it was sent with."""

    def test_ids_beyond_the_integer_range_are_echoed_exactly(self):
        ids = [
            ("18446744073709551616", "18446744073709551616"),
            ("123456789012345678901234567890", "123456789012345678901234567890"),
            ("-9223372036854775809", "-9223372036854775809"),
            ("1.0", "1.0"),
            ("2.50", "2.50"),
            ("1e2", "1e2"),
            ('{"z":18446744073709551617,"a":[1.10, "x"],"z":3.0}', '{"a":[1.10,"x"],"z":3.0}'),
            ("18446744073709551615", "18446744073709551615"),
            ('"18446744073709551616"', '"18446744073709551616"'),
        ]
        lines = ['{"jsonrpc":"2.0","id": %s ,"method":"ping"}' % sent for sent, _ in ids]
        lines.append('{"id":1e2,"method":"tools/call","params":{"name":"no_such_tool"}}')
        lines.append('{"id":1.5,"method":"nope"}')
        for args in (["agent", "mcp"], ["team", "mcp"], ["report", "mcp"], ["mcp"]):
            status, out, err = serve(args, lines, environment(KORVEL_TOKEN=TOKEN,
                                                              KORVEL_DAEMON_SOCKET=STOPPED))
            self.assertEqual(status, 0, err)
            self.assertEqual(out[:len(ids)], ['{"id":%s,"jsonrpc":"2.0","result":{}}' % echoed
                                              for _, echoed in ids], args)
            self.assertTrue(out[len(ids)].startswith('{"id":1e2,"jsonrpc":"2.0","result":{'),
                            out[len(ids)])
            self.assertEqual(out[len(ids) + 1], '{"error":{"code":-32601,"message":"method not '
                             'found: nope"},"id":1.5,"jsonrpc":"2.0"}')


class NodeAnswers(unittest.TestCase):
    """What a tool answers when the node answers badly or not at all."""

    def test_a_silent_node_fails_the_call_with_the_limit_in_seconds(self):
        node = Node({"list_reports": {"no_reply": True}, "get_team_roster": {"no_reply": True},
                     "list_agents": {"no_reply": True}})
        try:
            env = environment(node.port, KORVEL_TOKEN=TOKEN, KORVEL_AGENT_ID=AGENT,
                              KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION,
                              KORVEL_REPLY_TIMEOUT_SECS="1")
            for server, tool in (("report", "report_list"), ("team", "team_status"),
                                 ("agent", "korvel_list_agents")):
                status, out, err = serve([server, "mcp"], [call(1, tool),
                                                           '{"id":2,"method":"ping"}'], env)
                self.assertEqual(status, 0, err)
                self.assertEqual(tool_text(out[0]),
                                 ("error: the node did not answer within 1s", True), server)
                self.assertEqual(out[1], '{"id":2,"jsonrpc":"2.0","result":{}}')
        finally:
            node.close()

    def test_a_huge_node_error_is_clipped(self):
        message = "é" * (12 << 20)  # 24 MiB of two-byte characters
        node = Node({"list_reports": [{"type": "error", "message": message}]})
        try:
            # The input stays open until the answer came: taking in megabytes may outlast the
            # grace an ended input gives a call on a busy machine.
            status, out = serve_until_answered(["report", "mcp"], [call(1, "report_list")],
                                               environment(node.port, KORVEL_TOKEN=TOKEN), 1)
        finally:
            node.close()
        self.assertEqual(status, 0)
        text, failed = tool_text(out.decode().splitlines()[0])
        self.assertTrue(failed)
        self.assertEqual(text, "error: " + "é" * (60000 - len("error: ")) + "... [clipped]")


GRACE = 2.0  # seconds a server gives its calls once its input has ended
SLACK = 3.0
ENDING = "error: the command is ending"


def ping(id_, pad=""):
    return json.dumps({"jsonrpc": "2.0", "id": id_, "method": "ping", "pad": pad},
                      separators=(",", ":"))


def pong(id_):
    return '{"id":%d,"jsonrpc":"2.0","result":{}}' % id_


def serve_until_answered(args, lines, env, answers):
    """Runs `korvel ARGS` as a client that waits for its answers does: the lines written at once,
    the input closed only once `answers` answers came; returns (status, stdout bytes)."""
    proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    with process_end.killed_past(proc, LIMIT):
        proc.stdin.write("".join(l + "\n" for l in lines).encode())
        proc.stdin.flush()
        out = b"".join(proc.stdout.readline() for _ in range(answers))
        proc.stdin.close()
        out += proc.stdout.read()
        process_end.expect_end(proc, "korvel " + " ".join(args), 0, LIMIT)
        return proc.returncode, out


class EndOfInput(unittest.TestCase):
    """A client ends a server by closing its input: what it sent before is answered, a call still
    waiting once the grace has passed is ended as SIGTERM ends it, and the server ends with
    success; what answers in time is answered as when the input stays open."""

    SILENT = {"list_sessions": {"no_reply": True}, "list_reports": {"no_reply": True},
              "get_team_roster": {"no_reply": True}, "list_agents": {"no_reply": True}}

    def test_a_call_waiting_on_a_silent_node_is_ended_by_the_grace(self):
        node = Node(self.SILENT)
        try:
            # A reply limit far past the grace: only the end of input ends these calls in time.
            env = environment(node.port, KORVEL_TOKEN=TOKEN, KORVEL_AGENT_ID=AGENT,
                              KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION,
                              KORVEL_REPLY_TIMEOUT_SECS="60")
            for args, tool in ((["mcp"], "korvel_list_sessions"), (["report", "mcp"], "report_list"),
                               (["team", "mcp"], "team_status"),
                               (["agent", "mcp"], "korvel_list_agents")):
                with self.subTest(server=" ".join(args)):
                    proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            env=env)
                    lines = [ping(1), call(2, tool), ping(3), call(4, tool)]
                    since = time.monotonic()
                    try:
                        # Written, then the input closed at once.
                        out, err = proc.communicate("".join(l + "\n" for l in lines).encode(),
                                                    timeout=GRACE + SLACK)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.communicate()
                        self.fail("%s was not over within the grace" % " ".join(args))
                    took = time.monotonic() - since
                    process_end.no_signal(proc, "korvel " + " ".join(args))
                    self.assertEqual(proc.returncode, 0, err)
                    ended = ('{"id":%d,"jsonrpc":"2.0","result":{"content":[{"text":"' + ENDING +
                             '","type":"text"}],"isError":true}}')
                    self.assertEqual(out.decode().splitlines(),
                                     [pong(1), ended % 2, pong(3), ended % 4])
                    self.assertGreaterEqual(took, GRACE - 0.5)
        finally:
            node.close()

    def test_answers_in_time_are_the_same_when_the_input_ends_at_once(self):
        node = Node(FIXTURE)
        try:
            env = environment(node.port, KORVEL_TOKEN=TOKEN, KORVEL_AGENT_ID=AGENT,
                              KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=SESSION)
            batches = [
                (["agent", "mcp"], [
                    '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}',
                    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
                    call(1, "korvel_set_agent_title", {"title": "  My title "}),
                    call(2, "korvel_list_context"),
                    "{not json",
                    call(3, "korvel_list_agents"),
                    call(4, "no_such_tool"),
                    '{"jsonrpc":"2.0","id":5,"method":"tools/list"}'], 7),
                (["team", "mcp"], [
                    call(1, "team_send", {"to": OTHER, "message": "hi"}),
                    call(2, "team_report_result", {"success": True, "result": "done"}),
                    ping(3), call(4, "team_broadcast", {})], 4),
                (["report", "mcp"], [call(1, "report_list"), ping(2),
                                     call(3, "report_update", {"report_id": REPORT,
                                                               "title": "Renamed"})], 3),
            ]
            for args, lines, answers in batches:
                with self.subTest(server=" ".join(args)):
                    data = "".join(l + "\n" for l in lines).encode()
                    at_once = subprocess.run([KORVEL] + args, input=data, capture_output=True,
                                             env=env, timeout=LIMIT)
                    process_end.no_signal(at_once, "korvel " + " ".join(args))
                    self.assertEqual(at_once.returncode, 0, at_once.stderr)
                    status, held_open = serve_until_answered(args, lines, env, answers)
                    self.assertEqual(held_open.count(b"\n"), answers)
                    self.assertNotIn(ENDING.encode(), held_open)
                    self.assertEqual(at_once.stdout, held_open)
        finally:
            node.close()

    def test_a_flood_behind_a_waiting_call_is_read_no_further_than_a_bound(self):
        """While a call waits, the server reads ahead of it only so far: a client that writes
        without end and reads nothing finds its writes held at a bound far below what it sends,
        and once the call is answered every request is."""
        node = Node({"list_reports": {"no_reply": True}})
        count, pad = 100000, "p" * 64
        lines = [call(0, "report_list")] + [ping(n, pad) for n in range(1, count + 1)]
        data = "".join(l + "\n" for l in lines).encode()
        proc = subprocess.Popen([KORVEL, "report", "mcp"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=environment(node.port, KORVEL_TOKEN=TOKEN,
                                                KORVEL_REPLY_TIMEOUT_SECS="3"))
        written = [0]

        def write():
            try:
                view = memoryview(data)
                while written[0] < len(data):
                    written[0] += os.write(proc.stdin.fileno(), view[written[0]:written[0] + 4096])
                proc.stdin.close()
            except OSError:
                pass

        writer = threading.Thread(target=write, daemon=True)
        try:
            with process_end.killed_past(proc, LIMIT):
                writer.start()
                # Held once it stops moving (the call's reply limit is seconds away).
                seen, deadline = -1, time.monotonic() + 2.5
                while written[0] != seen and time.monotonic() < deadline:
                    seen = written[0]
                    time.sleep(0.2)
                self.assertLess(written[0], 3 << 20, "the server read %d bytes ahead of a waiting "
                                "call" % written[0])
                answers = proc.stdout.read().decode().splitlines()
                writer.join(LIMIT)
                process_end.expect_end(proc, "korvel report mcp", 0, LIMIT)
                self.assertEqual(len(answers), count + 1)
                self.assertEqual(tool_text(answers[0]), ("error: the node did not answer within 3s",
                                                         True))
                self.assertEqual(answers[1], pong(1))
                self.assertEqual(answers[-1], pong(count))
        finally:
            node.close()


NO_MEMORY = ('{"error":{"code":-32603,"message":"not enough memory to answer this request; try '
             'again once some is free"},"id":2,"jsonrpc":"2.0"}')


@unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                 "the sanitizers reserve far more address space than any bound here")
@unittest.skipIf(not sys.platform.startswith("linux") or "windows_korvel" in KORVEL,
                 "the bound is set on the Linux program's own process")
class AnAddressSpaceThatRunsOut(unittest.TestCase):
    """A server bounded above what it has once it answered its first request, a little or by more
    than a line of 60 MiB, cannot hold that line whole, or holds it and cannot answer it: that one
    request is refused in words under its id, the next is answered, and the server ends in order
    at the end of its input. The bound is set then, not at the start: what a start takes differs
    from run to run."""

    BIG = 60 << 20

    def test_a_call_without_room_is_refused_and_the_next_answered(self):
        big = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                          "params": {"name": "korvel_list_sessions",
                                     "arguments": {"pad": "x" * self.BIG}}})
        rest = "".join(l + "\n" for l in [
            '{"jsonrpc":"2.0","method":"notifications/initialized"}', big,
            '{"jsonrpc":"2.0","id":3,"method":"tools/list"}']).encode()
        for room in (16 << 20, 100 << 20):
            with self.subTest(room=room):
                proc = subprocess.Popen([KORVEL, "mcp"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=environment(KORVEL_TOKEN=TOKEN))
                with process_end.killed_past(proc, LIMIT):
                    proc.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"initialize"}\n')
                    proc.stdin.flush()
                    self.assertIn(b'"serverInfo"', proc.stdout.readline())
                    bound_above_now(proc.pid, room)
                    out, err = proc.communicate(rest, timeout=LIMIT)
                    process_end.expect_end(proc, "korvel mcp", 0, LIMIT)
                    answers = out.decode().splitlines()
                    self.assertEqual(len(answers), 2, err[-2000:])
                    self.assertEqual(answers[0], NO_MEMORY)
                    listing = json.loads(answers[1])
                    self.assertEqual(listing["id"], 3)
                    self.assertTrue(listing["result"]["tools"])
                    self.assertIn(b"mcp: refusing a request", err)


class LogColours(unittest.TestCase):
    """Log lines on standard error are coloured for a terminal only, and never with NO_COLOR."""

    def run_with_stderr(self, env, terminal):
        import pty
        if not terminal:
            return serve(["team", "mcp"], ["{not json"], env)[2]
        leader, follower = pty.openpty()
        try:
            done = subprocess.run([KORVEL, "team", "mcp"], input=b"{not json\n",
                                  stdout=subprocess.PIPE, stderr=follower, env=env, timeout=LIMIT)
            self.assertEqual(done.returncode, 0)
            os.close(follower)
            follower = -1
            chunks = []
            while True:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # the terminal's other side is closed: all was read
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks).decode()
        finally:
            if follower >= 0:
                os.close(follower)
            os.close(leader)

    def test_colour_only_on_a_terminal(self):
        for terminal, no_color, coloured in ((False, None, False), (True, None, True),
                                             (True, "1", False)):
            extra = {"KORVEL_TOKEN": TOKEN}
            if no_color:
                extra["NO_COLOR"] = no_color
            err = self.run_with_stderr(environment(**extra), terminal)
            self.assertIn("mcp: dropping unparseable line", err)
            self.assertEqual("\x1b[" in err, coloured, (terminal, no_color, err))


if __name__ == "__main__":
    # After the two programs, the names of the cases to run (all when none are named).
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
