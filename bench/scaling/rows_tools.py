"""Tool lists and tool calls in flight on the four tool servers; queued commands and waits: many
desktop commands in flight against a node that answers late, and a command line wait that passes
over the node's other messages before its answer."""

import hashlib
import threading

from harness import Failed, Node, Row, Run, cached_file, headless_run, home, item_id, program

STAMP = "2026-01-01T00:00:00Z"
SERVERS = {"korvel mcp": ["mcp"], "agent mcp": ["agent", "mcp"], "team mcp": ["team", "mcp"],
           "report mcp": ["report", "mcp"]}
INITIALIZE = b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}\n'


def streamed(run, lines, answers, marker):
    """Makes `run` write `lines` to the program while its answers are read as they come (a tool
    server answers each line in turn: neither side waits for the other's pipe), and checks that
    the initialize and `answers` answers came, each of the latter holding `marker` (a listing,
    a call's result that is no error). What was answered is kept for comparing two builds as its
    digest and its count of lines: the answers of a thousand listings are tens of megabytes."""
    def drive(proc):
        failure = []

        def write():
            try:
                for line in lines:
                    proc.stdin.write(line)
                proc.stdin.close()
            except OSError as error:
                failure.append(error)

        writer = threading.Thread(target=write)
        writer.start()
        digest = hashlib.sha256()
        count = marked = 0
        for line in proc.stdout:
            digest.update(line)
            count += 1
            marked += marker in line
        writer.join()
        run.transcript.append(("sha256 %s, %d lines\n" % (digest.hexdigest(), count)).encode())
        if failure:
            raise Failed("writing to the tool server: %s" % failure[0])
        if count != answers + 1 or marked != answers:
            raise Failed("%d answers, %d of them as asked, of %d" % (count, marked, answers))

    run.drive = drive
    return run


def mcp_env(work, node=None):
    env = home(work)
    env.update(KORVEL_TOKEN=Node.TOKEN, KORVEL_HOST="127.0.0.1", KORVEL_PORT="1")
    return node.cli_env(env) if node else env


def tools_list(server):
    def make(n, work):
        request = [INITIALIZE] + [
            b'{"jsonrpc":"2.0","id":%d,"method":"tools/list"}\n' % at for at in range(1, n + 1)]
        return streamed(Run([program("korvel"), *SERVERS[server]], mcp_env(work)), request, n,
                        b'"result":{"tools":[{')
    return make


def session(at):
    return {"id": item_id("5e55", at),
            "name": "s%d" % at, "mode": "pty", "working_dir": "/w/%d" % at, "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}


def tool_calls_in_flight(n, work):
    """n calls of korvel_list_sessions written at once to one `korvel mcp`: each asks the node,
    and the server answers them in turn."""
    node = Node(work, {"list_sessions": [{"type": "session_list",
                                          "sessions": [session(at) for at in range(3)]}]})
    request = [INITIALIZE] + [
        b'{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"korvel_list_sessions",'
        b'"arguments":{}}}\n' % at for at in range(1, n + 1)]
    run = Run([program("korvel"), "mcp"], mcp_env(work, node), cleanup=[node.end])
    return streamed(run, request, n, b'"isError":false')


PROJECT = "0b1ec700-0000-4000-8000-000000000001"


def late_node_fixture():
    answer = {"type": "git_repos_result", "request_id": None, "project_id": "{{request.project_id}}",
              "repos": ["."], "truncated": False}
    # The first request is answered after a pause; the node answers in turn, so every command
    # sent meanwhile waits for it.
    return {"git_list_repos": {"sequence": [[{"sleep_ms": 300}, answer], [answer]]}}


def desktop_commands_in_flight(n, work):
    """n git_list_repos commands sent at once, all waiting for a node that answers late."""
    node = Node(work, late_node_fixture())

    def steps(app):
        ids = [app.send("git_list_repos", {"projectId": PROJECT}) for _ in range(n)]
        answered = {}
        while len(answered) < n:
            line = app.line()
            if "id" in line:
                if "err" in line:
                    raise Failed("%s" % line["err"][:300])
                answered[line["id"]] = line
        if sorted(answered) != ids or any(a["ok"]["repos"] != ["."] for a in answered.values()):
            raise Failed("the commands were not answered each once")

    return headless_run(work, steps, node=node)


def passed_over_list(n):
    others = [{"type": "leader_changed", "leader_id": None, "leader_address": None, "term": at}
              for at in range(n)]
    return {"list_sessions": others + [{"type": "session_list",
                                        "sessions": [session(at) for at in range(3)]}]}


def cli_wait_passing_over(n, work):
    """`korvel ls` whose wait passes over n messages of the node before the listing."""
    node = Node(work, cached_file("passed-over", n, passed_over_list))

    def check(status, out, err):
        if status != 0 or out.count(b"\n") < 4:
            raise Failed("status %d: %s" % (status, err.decode(errors="replace")[-200:]))

    return Run([program("korvel"), "ls"], node.cli_env(home(work)), check=check,
               cleanup=[node.end])


# "korvel mcp" lists 100 tools in about 71 KB an answer, the others 5 to 14 tools in 3 to 9 KB:
# 10,000 listings of the first are 700 MB through the pipe, past the benchmark's share of time.
KORVEL_LIST_BOUND = (3_000, "3,000 listings: each of korvel mcp's is about 71 KB, and 3,000 of "
                     "them (210 MB) are the most the benchmark's share of time takes")
LIST_BOUND = (30_000, "30,000 listings: past them the answers (3 to 9 KB each) pass the "
              "benchmark's share of time")
CALLS_BOUND = (3_000, "3,000 calls: each costs the server about 0.4 ms (a round trip to the "
               "node, answered in turn); past 3,000 the row passes the benchmark's share of time")
# The desktop lets 8,192 commands wait at once and refuses the next with "too many commands are
# waiting for an answer".
IN_FLIGHT_BOUND = (8_192, "8,192 commands: the most the desktop lets wait at once; the next is "
                   "refused")
PASSED_OVER_BOUND = (100_000, "100,000 messages: the wait's one deadline (the reply time-out) is "
                     "the bound of what it passes over; past 100,000 the row passes the "
                     "benchmark's share of time")

ROWS = [
    Row("korvel mcp tools/list: tool lists", tools_list("korvel mcp"), *KORVEL_LIST_BOUND),
    Row("korvel agent mcp tools/list: tool lists", tools_list("agent mcp"), *LIST_BOUND),
    Row("korvel team mcp tools/list: tool lists", tools_list("team mcp"), *LIST_BOUND),
    Row("korvel report mcp tools/list: tool lists", tools_list("report mcp"), *LIST_BOUND),
    Row("korvel mcp tools/call: tool calls in flight", tool_calls_in_flight, *CALLS_BOUND),
    Row("korvel_app git_list_repos: commands in flight against a late node",
        desktop_commands_in_flight, *IN_FLIGHT_BOUND),
    Row("korvel ls: a wait passing over the node's other messages", cli_wait_passing_over,
        *PASSED_OVER_BOUND),
]
