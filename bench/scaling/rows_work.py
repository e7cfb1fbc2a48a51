"""Tasks, teams and their workers, factory boards, cards and goals."""

import json
import threading

from harness import (Failed, Node, Row, Run, cached_file, headless_run, home, item_id,
                     lines_at_least, program)

STAMP = "2026-01-01T00:00:00Z"
NODE = "0d0d0d0d-0000-4000-8000-000000000001"


def cli_row(fixture_name, build, argv, shown=lambda n: n):
    """A row of one `korvel` command against a node answering from the fixture of its size; the
    run must print at least `shown(n)` lines."""
    def make(n, work):
        node = Node(work, cached_file(fixture_name, n, build))
        return Run([program("korvel"), *argv(n)], node.cli_env(home(work)),
                   check=lines_at_least(shown(n)), cleanup=[node.end])
    return make


def tool_row(fixture_name, build, tool, marker):
    """A row of one tool of `korvel mcp` called once against a node answering from the fixture
    of its size; `marker` is a text the answer holds once for each item shown. A tool's text
    stops at 60,000 characters, marked: the tool builds it whole first, so the row asks for every
    item below that and for a clipped text of at least 100 above it."""
    def make(n, work):
        node = Node(work, cached_file(fixture_name, n, build))
        call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": tool}}) + "\n"

        def check(status, out, err):
            answer = json.loads(out) if out.strip() else {}
            text = answer.get("result", {}).get("content", [{}])[0].get("text", "")
            shown = text.count(marker) if n else 0
            whole = shown == n or (text.endswith("... [clipped]") and shown >= 100)
            if status != 0 or answer.get("result", {}).get("isError", True) and n or not whole:
                raise Failed("status %d, %d items: %s %s" % (status, shown, out[:200],
                                                             err.decode(errors="replace")[-200:]))

        return Run([program("korvel"), "mcp"], node.cli_env(home(work)), stdin=call.encode(),
                   check=check, cleanup=[node.end])
    return make


def app_row(fixture_name, build, cmd, event, marker):
    """A row of one desktop command whose answer the node sends back as `event`; `marker` is a
    text the event line holds once for each item."""
    def make(n, work):
        node = Node(work, cached_file(fixture_name, n, build))

        def steps(app):
            got = app.event_text(cmd, None, event).count(marker)
            if got != n:
                raise Failed("%d items forwarded of %d" % (got, n))

        return headless_run(work, steps, node=node)
    return make


def app_pushes(fixture_name, build, event):
    """A row of the node's pushes of n messages (the lines of the fixture `build(n)` gives),
    each of which korvel_app forwards to the front end as `event`."""
    def make(n, work):
        node = Node(work, {}, extra=("--push-stdin",))
        lines = cached_file(fixture_name, n, build)

        def send():
            with open(lines, "rb") as f:
                for line in json.load(f):
                    node.proc.stdin.write(line.encode() + b"\n")
            node.proc.stdin.flush()

        def steps(app):
            sender = threading.Thread(target=send)
            sender.start()
            head = b'{"event":"%s"' % event.encode()
            got = 0
            try:
                while got < n:
                    text = app.proc.stdout.readline()
                    if not text:
                        raise Failed("korvel_app closed its output after %d events" % got)
                    got += text.startswith(head)
            finally:
                sender.join()

        return headless_run(work, steps, node=node)
    return make


# ---- tasks ----

def task(at):
    return {"id": item_id("7a5c", at), "project_id": None, "node_id": NODE, "name": "t%d" % at,
            "executor": {"kind": "shell", "command_line": "make check %d" % at},
            "working_dir": "/w/%d" % at, "schedule": {"type": "interval", "seconds": 60},
            "status": "pending", "created_at": STAMP, "last_run_at": None, "next_run_at": None,
            "session_id": None, "last_exit_code": None}


def task_updates(n):
    return [json.dumps({"type": "task_updated", "task": task(at)}) for at in range(n)]


def task_list(n):
    return {"list_tasks": [{"type": "task_list", "tasks": [task(at) for at in range(n)]}]}


# ---- teams and workers ----

def team(at, workers=0):
    ids = [item_id("3e55", at * 1_000_000 + w + 1) for w in range(workers)]
    return {"id": item_id("7ea0", at), "name": "team %d" % at,
            "leader_session_id": item_id("1ead", at),
            "worker_session_ids": ids, "status": "active", "created_at": STAMP,
            "last_active": STAMP, "updated_at": STAMP,
            # Every other worker has reported; every third runs another agent.
            "worker_results": {w: {"success": True, "result": "ok", "reported_at": STAMP}
                               for w in ids[::2]},
            "worker_agents": {w: {"kind": "codex"} for w in ids[::3]}}


def team_list(n):
    return {"list_teams": [{"type": "team_list", "teams": [team(at) for at in range(n)]}]}


def one_team(n):
    """A team of n workers, as its text: a million workers' values take longer to build than to
    write out."""
    empty = json.dumps(team(0), separators=(",", ":"))
    ids = [item_id("3e55", w + 1) for w in range(n)]
    fields = {
        '"worker_session_ids":[]': '"worker_session_ids":[%s]' % ",".join('"%s"' % w for w in ids),
        '"worker_results":{}': '"worker_results":{%s}' % ",".join(
            '"%s":{"success":true,"result":"ok","reported_at":"%s"}' % (w, STAMP)
            for w in ids[::2]),
        '"worker_agents":{}': '"worker_agents":{%s}' % ",".join(
            '"%s":{"kind":"codex"}' % w for w in ids[::3])}
    for key, value in fields.items():
        empty = empty.replace(key, value)
    return '{"get_team":[{"type":"team_list","teams":[%s]}]}' % empty


def roster(n):
    members = [{"session_id": item_id("3e55", at), "is_leader": at == 0, "name": "w%d" % at,
                "role": "builder", "agent": {"kind": "claude"}, "state": "working",
                "branch": "work/%d" % at} for at in range(n)]
    return {"get_team_roster": [{"type": "team_roster", "team_id": item_id("7ea0", 0),
                                 "members": members, "queued_assignments": []}]}


# ---- the factory ----

def factory_project(at):
    pid = item_id("f9a0", at)
    return {"id": pid, "name": "project %d" % at,
            "source": {"kind": "folder", "node_id": NODE, "path": "/srv/p%d" % at},
            "runner": {"node_id": NODE}, "delivery": {"kind": "pull_request"},
            "autonomy": "manual", "wip_limit": 2, "weight": 10, "paused": False,
            "auto_approve_plan_tier": "t0", "auto_merge_tier": "t0",
            "created_at": STAMP, "updated_at": STAMP}


COLUMNS = ("backlog", "ready", "in_progress", "review", "blocked", "done")


def factory_card(at, project, parent=None):
    card = {"id": item_id("ca4d", at), "project_id": project, "board_id": project,
            "title": "card %d" % at, "body": "", "column": COLUMNS[at % 5],
            "rank": "m%07d" % at, "author": {"kind": "owner"},
            "created_at": STAMP, "updated_at": STAMP}
    if parent is not None:
        card["parent_id"] = parent
    return card


def factory_board(projects, cards, boards=()):
    return {"get_factory_board": [{"type": "factory_board", "board": {
        "projects": projects, "boards": list(boards), "cards": cards,
        "nodes": [{"node_id": NODE, "items": [], "stats": [], "running": 0, "max_running": 2,
                   "companies": []}],
        "defaults": None}}]}


def board_of_many_projects(n):
    """n projects with a card each: the board as a factory of many small projects holds it."""
    projects = [factory_project(at) for at in range(n)]
    return factory_board(projects, [factory_card(at, p["id"]) for at, p in enumerate(projects)])


def board_of_many_pipelines(n):
    """n projects with a card and a pipeline each."""
    fixture = board_of_many_projects(n)
    board = fixture["get_factory_board"][0]["board"]
    board["nodes"][0]["pipelines"] = [
        {"project_id": p["id"], "stages": [{"id": "plan", "kind": "builtin", "mode": "auto"}]}
        for p in board["projects"]]
    return fixture


def employee(at):
    return {"id": "e%d" % at, "name": "Employee %d" % at, "role": "builder", "role_text": None,
            "model": None, "autonomy": "propose", "wake": None, "repos": [], "backlog": None,
            "state": "sleeping", "agent_id": None, "next_wake_at": None, "last_turn_at": None,
            "spend_today_micros": 0, "daily_budget_micros": 0, "turns_today": 0,
            "max_turns_per_day": 0, "pending_messages": 0, "turn": None}


def project_teams(n):
    """n projects, each with its team of one employee."""
    projects = [factory_project(at) for at in range(n)]
    fixture = factory_board(projects, [])
    fixture["get_factory_board"][0]["board"]["nodes"][0]["companies"] = [
        {"scope": {"kind": "project", "project_id": p["id"]},
         "company": {"repo": "", "paused": False, "config_error": None, "roster_missing": False,
                     "channel_hours": 0, "factory_toml": None, "factory_toml_error": None,
                     "employees": [employee(at)], "messages": [], "asks": [], "proposals": [],
                     "running": 0, "max_running": 1}}
        for at, p in enumerate(projects)]
    return fixture


def board_of_one_project(n):
    """One project with n cards on its main board."""
    project = factory_project(0)
    return factory_board([project], [factory_card(at, project["id"]) for at in range(n)])


def goal_of_parts(n):
    """One goal whose n parts are the rest of its project's cards; each card's journal is
    empty."""
    project = factory_project(0)
    goal = factory_card(0, project["id"])
    goal["acceptance"] = [{"id": item_id("cccc", 0), "text": "it works"}]
    cards = [goal] + [factory_card(at, project["id"], parent=goal["id"])
                      for at in range(1, n + 1)]
    fixture = factory_board([project], cards)
    fixture["get_factory_card_journal"] = [
        {"type": "factory_card_journal", "card_id": "{{request.card_id}}", "entries": []}]
    return fixture


# The node's answers as the programs read them: the values of one message are read up to
# 128 MiB in memory, which sets each list's largest size (the largest size tried that holds,
# with the next tried that is refused).
TASKS_BOUND = (100_000, "100,000 tasks: one message's values are read up to 128 MiB, which "
               "200,000 tasks pass")
APP_TASKS_BOUND = (50_000, "50,000 tasks: one message's 128 MiB of values hold 100,000, which "
                   "cost the desktop 2 s and 620 MB a run, more than this list's share of the "
                   "benchmark's time (the command line's row reads them to 100,000)")
TEAMS_BOUND = (100_000, "100,000 teams: one message's 128 MiB of values hold 200,000 and refuse "
               "300,000; the 200,000 cost 5 s of the benchmark's time to build, serve and read")
APP_TEAMS_BOUND = (50_000, "50,000 teams: one message's 128 MiB of values hold 200,000, which "
                   "cost the desktop 4 s and 1.5 GB, more than this list's share of the "
                   "benchmark's time (the same forwarding of one message has its row to 100,000 "
                   "tasks)")
WORKERS_BOUND = (200_000, "200,000 workers: a team's worker ids are small and a million read "
                 "(106 MB of team), but cost 7 s of the benchmark's time to build, serve and read")
ROSTER_BOUND = (100_000, "100,000 members: one message's 128 MiB of values hold 200,000 and "
                "refuse 400,000; the 200,000 cost 4 s of the benchmark's time to build, serve "
                "and read")
CARDS_BOUND = (50_000, "50,000 cards: one message's values are read up to 128 MiB, which "
               "100,000 cards pass")
GOAL_BOUND = (10_000, "10,000 parts: each part's journal is a request of its own, and the 50,000 "
              "that one message's 128 MiB of values hold cost 10 s of the benchmark's time")
PROJECTS_BOUND = (50_000, "50,000 projects with a card each: one message's values are read up "
                  "to 128 MiB, which 100,000 pass")
MANY_BOARDS_BOUND = (20_000, "20,000 projects with a card and a pipeline each: one message holds "
                     "50,000 (100,000 pass its 128 MiB of values), but those cost 10 s of the "
                     "benchmark's time to build, serve and read; `factory projects` reads them")
TEAMS_OF_PROJECTS_BOUND = (20_000, "20,000 project teams: one message's text is read up to "
                           "8,388,608 values, which hold 50,000 and refuse 100,000; the 50,000 "
                           "cost 11 s of the benchmark's time to build, serve and read")
# A push is a message of its own, so no message bound stops them.
PUSHES_BOUND = (20_000, "20,000 pushes: no message bound stops them (each is its own message); "
                "a million would take 20 s of the benchmark's time")
TOOL_BOUND = (20_000, "20,000 items: a tool's text stops at 60,000 characters, so its answer is "
              "the same from about 300 items on; the command line's rows over the same boards go "
              "to the 50,000 one message holds")

ROWS = [
    Row("korvel task ls: tasks", cli_row("tasks", task_list, lambda n: ["task", "ls"]),
        *TASKS_BOUND),
    Row("korvel_app list_tasks: tasks",
        app_row("tasks", task_list, "list_tasks", "korvel:task-list",
                b'"id":"7a5c'), *APP_TASKS_BOUND),
    Row("korvel_app task_updated pushes: tasks",
        app_pushes("task-updates", task_updates, "korvel:task-updated"), *PUSHES_BOUND),
    Row("korvel team ls: teams", cli_row("teams", team_list, lambda n: ["team", "ls"]),
        *TEAMS_BOUND),
    Row("korvel_app list_teams: teams",
        app_row("teams", team_list, "list_teams", "korvel:team-list",
                b'"leader_session_id"'), *APP_TEAMS_BOUND),
    Row("korvel team workers: workers of a team",
        cli_row("workers", one_team, lambda n: ["team", "workers", item_id("7ea0", 0)]),
        *WORKERS_BOUND),
    Row("korvel team roster: members of a team",
        cli_row("roster", roster, lambda n: ["team", "roster", item_id("7ea0", 0)]),
        *ROSTER_BOUND),
    Row("korvel factory projects: projects with a card each",
        cli_row("factory-projects", board_of_many_projects, lambda n: ["factory", "projects"]),
        *PROJECTS_BOUND),
    Row("korvel factory board: boards of many projects",
        cli_row("factory-pipelines", board_of_many_pipelines, lambda n: ["factory", "board"],
                shown=lambda n: 5 * n), *MANY_BOARDS_BOUND),
    Row("korvel factory team list: project teams",
        cli_row("factory-teams", project_teams, lambda n: ["factory", "team", "list"]),
        *TEAMS_OF_PROJECTS_BOUND),
    Row("korvel mcp korvel_factory_projects: projects with a card each",
        tool_row("factory-projects", board_of_many_projects, "korvel_factory_projects",
                 '"name": "project '), *TOOL_BOUND),
    Row("korvel mcp korvel_factory_team: project teams",
        tool_row("factory-teams", project_teams, "korvel_factory_team", '"team": "project '),
        *TOOL_BOUND),
    Row("korvel factory board: cards of one board",
        cli_row("factory-cards", board_of_one_project, lambda n: ["factory", "board"]),
        *CARDS_BOUND),
    Row("korvel factory goal: parts of a goal",
        cli_row("factory-goal", goal_of_parts,
                lambda n: ["factory", "goal", item_id("ca4d", 0)]),
        *GOAL_BOUND),
    Row("korvel_app factory_board: cards",
        app_row("factory-cards", board_of_one_project, "factory_board", "korvel:factory-board",
                b'"id":"ca4d'), *CARDS_BOUND),
]
