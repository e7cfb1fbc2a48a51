"""How the test drives each surface that sends a request: a `korvel` command with arguments made
from its declared rows, an agent tool called through the tool server that lists it, a desktop
command of `korvel_app --headless`. Each run gives how the program ended, what it showed and
when it took its answer (time.monotonic()), so that an answer taken before the node sent the
request's own is seen."""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

TOKEN = "subject-test-token"
MINE = "0d0d0d0d-0000-4000-8000-000000000003"
LIMIT = float(os.environ.get("SUBJECTS_LIMIT", "40"))
# The values of the command line's own kinds of argument.
KIND_VALUES = {"uuid": MINE, "text": "mine", "path": "mine.txt", "port": "9178", "u32": "1",
               "u64": "1", "count": "1"}
# The `korvel` command that serves a tool family of its own, and the variables the sessions
# that start it carry; then the command of each declared catalogue (a `server` row).
FAMILY_SERVERS = {
    "team": (["team", "mcp"], {"KORVEL_TEAM_ID": MINE, "KORVEL_SESSION_ID": MINE}),
    "report": (["report", "mcp"], {}),
    "agent_context": (["agent", "mcp"], {"KORVEL_SESSION_ID": MINE, "KORVEL_AGENT_ID": MINE,
                                         "KORVEL_AGENT_KIND": "assistant"}),
}
CATALOGUE_SERVERS = {"korvel": (["mcp"], {"KORVEL_SESSION_ID": MINE})}


def tool_servers(surface):
    """Every `korvel` command that serves the tool; none when the test knows no way to."""
    out = [FAMILY_SERVERS[surface["family"]]] if surface["family"] in FAMILY_SERVERS else []
    return out + [CATALOGUE_SERVERS[name] for name in surface["servers"]
                  if name in CATALOGUE_SERVERS]


class Run:
    """How one run of a surface went."""

    def __init__(self, status, shown, taken_at, error=None):
        self.status = status          # 0 / the exit status / "ok" / "err" / "isError"
        self.shown = shown            # what it showed: output, answer or tool text
        self.taken_at = taken_at      # when it ended or answered
        self.error = error            # why it could not run at all


def cli_argv(surface):
    """The words of a `korvel` command with every required argument given."""
    words = list(surface["words"])
    extra = surface.get("extra", [])
    for arg in surface["args"]:
        if not arg["required"]:
            continue
        value = cli_value(arg)
        if arg["form"] == "positional":
            words.append(value)
        elif arg["form"] == "option":
            words += ["--" + (arg["long"] or arg["name"].replace("_", "-")), value]
    return words + extra


# Arguments named for a time take one.
TIME_NAMES = ("start", "end", "from", "to", "at", "since", "until")
STAMP = "2026-01-02T03:04:05Z"


def cli_value(arg):
    if arg["members"]:
        return arg["members"][0]
    if arg["name"] == "id" or arg["name"].endswith("_id"):
        return MINE
    if arg["name"] in TIME_NAMES:
        return STAMP
    kind = arg["type"]
    if kind.startswith("words("):
        return kind[len("words("):].split(",")[0].rstrip(")")
    return KIND_VALUES.get(kind, "mine")


def node_env(node, home, **extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("KORVEL_", "OLMET_", "CLAUDE_", "CODEX_"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), KORVEL_HOST="127.0.0.1",
               KORVEL_PORT=str(node.port), KORVEL_TOKEN=TOKEN,
               KORVEL_DAEMON_SOCKET=node.address)
    env.update(extra)
    return env


def run_cli(korvel, node, surface, limit=None):
    limit = limit or LIMIT
    with tempfile.TemporaryDirectory(prefix="korvel-subjects-") as home:
        argv = [korvel] + cli_argv(surface)
        # As an agent session of a team would run it: some commands name their team and
        # session by these.
        env = node_env(node, home, KORVEL_TEAM_ID=MINE, KORVEL_SESSION_ID=MINE,
                       KORVEL_LOG="debug")
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        try:
            out, err = proc.communicate(b"text\n", timeout=limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            shown = (out + err).decode(errors="replace")
            return Run(None, shown, None,
                       f"{' '.join(argv[1:])} did not end within {limit} s: {shown[-300:]!r}")
        taken = time.monotonic()
        process_end.no_signal(proc, "korvel " + " ".join(argv[1:3]))
        return Run(proc.returncode, out.decode(errors="replace") + err.decode(errors="replace"),
                   taken)


def tool_arguments(surface):
    args = {}
    for prop in surface["properties"]:
        if not prop["required"] and prop["name"] not in surface.get("set", {}):
            continue
        args[prop["name"]] = surface.get("set", {}).get(prop["name"], tool_value(prop))
    return args


def tool_value(prop):
    if prop["enum"]:
        return prop["enum"][0]
    if prop["name"] in TIME_NAMES:
        return STAMP
    t = prop["type"]
    if t in ("u8", "u16", "u32", "u64", "i32", "i64", "usize"):
        return 1
    if t == "bool":
        return False
    if t.startswith("list<"):
        return []
    if t == "uuid" or prop["name"] == "id" or prop["name"].endswith("_id"):
        return MINE
    return "mine"


def run_tool(korvel, node, surface, server):
    """Calls the tool through one server that serves it (a `korvel` command and its
    variables); the call's answer is the line that answers id 2, read as it comes."""
    server, extra = server
    lines = [{"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "subjects", "version": "1"}}},
             {"jsonrpc": "2.0", "method": "notifications/initialized"},
             {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
              "params": {"name": surface["tool"], "arguments": tool_arguments(surface)}}]
    with tempfile.TemporaryDirectory(prefix="korvel-subjects-") as home:
        proc = subprocess.Popen([korvel] + server, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=node_env(node, home, **extra))
        proc.stdin.write("".join(json.dumps(l) + "\n" for l in lines).encode())
        proc.stdin.flush()
        answer, taken = None, None
        deadline = time.monotonic() + LIMIT
        try:
            os.set_blocking(proc.stdout.fileno(), True)
            while time.monotonic() < deadline:
                line = proc.stdout.readline()
                if not line:
                    break
                message = json.loads(line)
                if message.get("id") == 2:
                    answer, taken = message, time.monotonic()
                    break
        finally:
            proc.stdin.close()
            try:
                proc.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            process_end.no_signal(proc, "korvel " + " ".join(server))
            proc.stdout.close()
            proc.stderr.close()
        if answer is None:
            return Run(None, "", None, f"{surface['tool']} was not answered")
        result = answer.get("result") or {}
        text = "".join(c.get("text", "") for c in result.get("content", []))
        status = "isError" if result.get("isError") or "error" in answer else "ok"
        return Run(status, text or json.dumps(answer), taken)


def desktop_arguments(surface):
    args = {}
    for param in surface["params"]:
        if not param["required"]:
            continue
        key = camel(param["name"])
        if (param["as_uuid"] or param["type"] == "uuid" or param["name"] == "id"
                or param["name"].endswith("_id")):
            args[key] = MINE
        elif param["type"] == "string":
            args[key] = "mine"
        else:
            args[key] = param["instance"]
    args.update(surface.get("set", {}))
    return args


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(w.title() for w in rest)


def run_desktop(app, surface):
    """The command's answer through an app already connected to the node."""
    call_id = app.start(surface["command"], desktop_arguments(surface))
    try:
        answer = app.finish(call_id, timeout=LIMIT)
    except Exception as e:  # noqa: BLE001 - the reason is the case's fault text
        return Run(None, "", None, f"{surface['command']} was not answered: {e}")
    taken = time.monotonic()
    status = "ok" if "ok" in answer else "err"
    return Run(status, json.dumps(answer.get("ok", answer.get("err"))), taken)
