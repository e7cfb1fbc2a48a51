#!/usr/bin/env python3
"""The three tool servers driven by the official MCP SDK client (tests/mcp/sdk), each against
korvel-testnode: connect, list the catalogue in order, a call that reads from the node, a call
that fails, ping, close; and the README's MCP client configurations as written. Skipped
(status 77) when Node.js or the SDK is not installed.
Usage: sdk_test.py KORVEL KORVEL_TESTNODE [without-node]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import assistant_tools_test as a  # noqa: E402
import factory_board as fb  # noqa: E402
import factory_tools_test as factory  # noqa: E402
import knowledge_server_test as k  # noqa: E402
import tool_servers_test as t  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SDK = os.path.join(HERE, "sdk")
SKIP = 77


def names(declarations):
    with open(os.path.join(HERE, "..", "..", "client", "mcp", "declarations", declarations)) as f:
        return [line.split()[1] for line in f if line.startswith("tool ")]


def server_families(server):
    """The families a server lists, in catalogue order, as client/mcp/servers.kc declares them."""
    with open(os.path.join(HERE, "..", "..", "client", "mcp", "servers.kc")) as f:
        for line in f:
            words = line.split()
            if words[:2] == ["server", server]:
                return next(w for w in words if w.startswith("families=")).split("=")[1].split(",")
    raise LookupError(server)


# The calls each server refuses before it would talk to a node: with `without-node` after the
# two programs, only these run (on a system where the program can reach no node), each server
# that has such calls still initialized and its catalogue listed.
NODE_FREE_CALLS = {"korvel_docs_search",
                   "korvel_agent_clis_auto_update", "korvel_workspace_create",
                   "korvel_workspace_update", "korvel_cli_help", "korvel_nope"}
WITHOUT_NODE = False


def without_node(plans):
    kept = []
    for plan in plans:
        calls = [c for c in plan["calls"] if c["name"] in NODE_FREE_CALLS]
        if calls and not plan.get("together"):
            kept.append(dict(plan, calls=calls))
    return kept


def main():
    if shutil.which("node") is None:
        print("skipped: Node.js is not installed (scripts/setup installs it with the SDK)")
        return SKIP
    if not os.path.isdir(os.path.join(SDK, "node_modules", "@modelcontextprotocol", "sdk")):
        print("skipped: the MCP SDK is not installed; run `npm ci` in tests/mcp/sdk "
              "(scripts/setup does)")
        return SKIP
    node = t.Node(t.FIXTURE)
    # An empty time tracking: no projects, no entries.
    no_time = [{"type": "time_data", "from": "{{request.from}}", "to": "{{request.to}}",
                "projects": [], "entries": [], "syncs": []}]
    knowledge_node = k.Node(dict(k.FIXTURE, list_time_data=no_time))
    factory_node = k.Node(factory.FIXTURE)
    # A node that never answers one request and drops the connection of another.
    failing_node = k.Node(dict(k.FIXTURE, get_cluster_preferences={"no_reply": True},
                               list_vaults=[{"close": "drop"}], list_time_data=no_time))
    failures = 0
    try:
        knowledge_env = t.environment(None, KORVEL_HOST="127.0.0.1",
                                      KORVEL_PORT=str(knowledge_node.port), KORVEL_TOKEN=t.TOKEN,
                                      TZ="Europe/Berlin")
        korvel_tools = [name for family in server_families("korvel")
                        for name in names(family + ".kc")] + a.ASSISTANT_TOOLS
        base = t.environment(node.port, KORVEL_TOKEN=t.TOKEN)
        agent_tools = names("agent_context.kc")
        plans = [
            {"server": "korvel-agent-context", "args": ["agent", "mcp"],
             "env": dict(base, KORVEL_AGENT_ID=t.AGENT),
             "tools": agent_tools[:13],
             "calls": [
                 {"name": "korvel_list_agents", "arguments": {}, "isError": False,
                  "text": f'- {t.OTHER} "Builder" | workspace Builder | node - | claude | idle'},
                 {"name": "korvel_docs_search", "arguments": {"query": "x"}, "isError": True,
                  "text": "error: korvel_docs_search is only available in Korvel Assistant "
                          "agents"}]},
            {"server": "korvel-team", "args": ["team", "mcp"],
             "env": dict(base, KORVEL_TEAM_ID=t.TEAM, KORVEL_SESSION_ID=t.SESSION),
             "tools": names("team.kc"),
             "calls": [
                 {"name": "team_broadcast", "arguments": {"message": "hello"}, "isError": False,
                  "text": f'{{"delivered":["{t.OTHER}"],"note":null,"undelivered":[]}}'},
                 {"name": "team_send", "arguments": {"to": "nobody", "message": "m"},
                  "isError": True, "startsWith": "error: 'to' is not a valid UUID"}]},
            {"server": "korvel-report", "args": ["report", "mcp"], "env": base,
             "tools": names("report.kc"),
             "calls": [
                 {"name": "report_list", "arguments": {}, "isError": False,
                  "text": f"{t.REPORT}  warning  2026-03-04 08:00Z  * Nightly  [nightly, prod]"},
                 {"name": "report_update", "arguments": {"report_id": 5}, "isError": True,
                  "text": "error: report_id is required"}]},
            {"server": "korvel", "args": ["mcp"], "env": knowledge_env, "tools": korvel_tools,
             "calls": [
                 {"name": "korvel_settings_get", "arguments": {"key": "theme"},
                  "isError": False, "text": "dark"},
                 {"name": "korvel_notes_vaults", "arguments": {}, "isError": False,
                  "text": "v1: Work"},
                 {"name": "korvel_agent_clis_auto_update", "arguments": {"node": 7},
                  "isError": True, "text": "error: node must be a node name or id"},
                 {"name": "korvel_workspace_create",
                  "arguments": {"name": "Blog", "dir": "blog"}, "isError": True,
                  "text": "error: dir must be an absolute path, got blog"},
                 {"name": "korvel_workspace_update",
                  "arguments": {"project_id": "abc", "name": "x"}, "isError": True,
                  "text": "error: project_id abc is not a UUID"},
                 {"name": "korvel_read_session", "arguments": {"session": k.SESSION},
                  "isError": False, "startsWith": '{\n  "note": "The screen is the session'},
                 {"name": "korvel_cli_help", "arguments": {"command": "history nope"},
                  "isError": True, "text": "error: `korvel history` has no subcommand 'nope'. "
                                           "Available: list, show, restore, config, "
                                           "restore-config, restore-db"},
                 {"name": "korvel_nope", "arguments": {}, "isError": True,
                  "text": "error: unknown tool: korvel_nope"},
                 {"name": "korvel_timer_status", "arguments": {}, "isError": False,
                  "text": '{\n  "projects": [],\n  "running": [],\n  "today": {\n'
                          '    "entries": [],\n    "total_minutes": 0\n  }\n}'},
                 # The hour Berlin's clocks skip in spring.
                 {"name": "korvel_time_entry_create",
                  "arguments": {"start": "2026-03-29T02:30", "duration_minutes": 30},
                  "isError": True,
                  "text": "error: 2026-03-29 02:30:00 does not exist in this machine's time "
                          "zone"}]},
            {"server": "korvel", "args": ["mcp"], "tools": korvel_tools,
             "env": t.environment(None, KORVEL_HOST="127.0.0.1",
                                  KORVEL_PORT=str(factory_node.port), KORVEL_TOKEN=t.TOKEN),
             "calls": [
                 {"name": "korvel_factory_cards", "arguments": {"project": "site"},
                  "isError": False, "startsWith": '{\n  "cards": [\n    {'},
                 {"name": "korvel_factory_move_card",
                  "arguments": {"card": fb.SINGLE, "column": "review"}, "isError": False,
                  "text": f'Moved card {fb.SINGLE} "Fix the logo" to Review.'},
                 {"name": "korvel_factory_take_card", "arguments": {"card": "c0a"},
                  "isError": True, "text": "error: give at least 4 characters of the card id"}]},
            # Calls in flight together: the one whose node goes silent ends at its deadline and
            # the one whose connection ends with it, each alone; the others are answered.
            {"server": "korvel", "args": ["mcp"], "tools": korvel_tools, "together": True,
             "env": t.environment(None, KORVEL_HOST="127.0.0.1",
                                  KORVEL_PORT=str(failing_node.port), KORVEL_TOKEN=t.TOKEN,
                                  TZ="Europe/Berlin", KORVEL_REPLY_TIMEOUT_SECS="1"),
             "calls": [
                 {"name": "korvel_settings_get", "arguments": {"key": "theme"}, "isError": True,
                  "text": "error: the node did not answer within 1s"},
                 {"name": "korvel_timer_status", "arguments": {}, "isError": False,
                  "startsWith": '{\n  "projects": []'},
                 {"name": "korvel_notes_vaults", "arguments": {}, "isError": True,
                  "text": "error: connection closed by server"},
                 {"name": "korvel_timer_status", "arguments": {}, "isError": False,
                  "startsWith": '{\n  "projects": []'}]},
        ]
        # The README's configurations, as written but for the stand-in node's port and token.
        for server in k.readme_mcp_servers():
            args, env = k.for_node(server, knowledge_node.port, t.TOKEN)
            plans.append({"server": "korvel", "args": args, "tools": korvel_tools,
                          "env": t.environment(None, TZ="Europe/Berlin",
                                               **t.over_tls(knowledge_node.port), **env),
                          "calls": [{"name": "korvel_settings_get", "arguments": {"key": "theme"},
                                     "isError": False, "text": "dark"}]})
        if WITHOUT_NODE:
            plans = without_node(plans)
        for plan in plans:
            plan["command"] = os.path.abspath(t.KORVEL)
            with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
                json.dump(plan, f)
            try:
                done = subprocess.run(["node", os.path.join(SDK, "sdk_check.mjs"), f.name],
                                      cwd=SDK, capture_output=True, text=True, timeout=120)
            finally:
                os.unlink(f.name)
            sys.stdout.write(done.stdout)
            sys.stderr.write(done.stderr)
            if done.returncode != 0:
                print(f"{plan['server']}: FAILED")
                failures += 1
        if WITHOUT_NODE:
            return 1 if failures else 0
        recorded = [m["type"] for m in knowledge_node.received()]
        expected = ["get_cluster_preferences", "list_vaults", "list_sessions", "list_agents",
                    "get_session_history", "list_time_data", "list_time_data",
                    "get_cluster_preferences", "get_cluster_preferences"]
        if recorded != expected:
            print(f"korvel: the node received {recorded}")
            failures += 1
        recorded = [m["type"] for m in factory_node.received() if "type" in m]
        expected = ["get_factory_board", "get_factory_board", "move_factory_card",
                    "get_factory_board"]
        if recorded != expected:
            print(f"korvel (factory): the node received {recorded}")
            failures += 1
    finally:
        node.close()
        knowledge_node.close()
        factory_node.close()
        failing_node.close()
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        t.KORVEL, t.TESTNODE = sys.argv[1], sys.argv[2]
    WITHOUT_NODE = sys.argv[3:] == ["without-node"]
    sys.exit(main())
