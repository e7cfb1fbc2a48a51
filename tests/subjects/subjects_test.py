#!/usr/bin/env python3
"""Every request that says what its answers are about, through every surface that declares it
sends it (a `korvel` command, an agent tool on each server that lists it, a desktop command that
waits for its answer), against a node that first answers it about other subjects (each declared
subject changed in turn, a while apart) and then about its own. The surface must wait for its
own answer, show nothing of the others, and end normally. The cases come from the table the
declarations generate, so a request or a sender declared later is tried as soon as it is.
Usage: subjects_test.py TABLE.json KORVEL KORVEL_APP"""

import json
import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "app"))
import subject_node  # noqa: E402
import surfaces  # noqa: E402

TABLE = KORVEL = None
PARALLEL = 6
# How long a command that sends nothing the test judges may run: one that waits on, say, a
# session's output is stopped then, and what it sent so far is what counts.
QUIET_LIMIT = 10.0
OTHER_MARKS = (subject_node.OTHER_UUID, subject_node.OTHER_SUFFIX)
# The debug line of the command line's wait for each message it passes over.
PASSED_OVER = "recv_response: dropping unsolicited push while awaiting reply"

STAMP = "2026-01-02T03:04:05Z"
MINE = surfaces.MINE


def lesson(state):
    return {"id": MINE, "kind": "lesson", "status": state, "name": "mine", "body": "b",
            "created_at": STAMP, "updated_at": STAMP}


# The account's time records, for the commands and tools that change one of them.
TIME = {"projects": [{"id": MINE, "name": "mine", "color": "", "created_at": STAMP,
                      "updated_at": STAMP}],
        "entries": [{"id": MINE, "start": STAMP, "created_at": STAMP, "updated_at": STAMP}]}
TIME_SURFACES = ["korvel time edit", "korvel time rm", "korvel time project edit",
                 "korvel time project rm", "tool korvel_time_entry_update on korvel mcp",
                 "tool korvel_time_project_update on korvel mcp",
                 "tool korvel_time_project_delete on korvel mcp",
                 "tool korvel_time_entry_delete on korvel mcp"]

# A task named "mine", for the tools that find a task by its name or id first.
TASKS = {"tasks": [{"id": MINE, "name": "mine", "executor": {"kind": "shell",
                                                           "command_line": "make"},
                    "working_dir": "/w", "schedule": {"type": "one_shot"}, "status": "pending",
                    "created_at": STAMP}]}
TASK_TOOLS = {
    "korvel mcp": ["korvel_task_trigger", "korvel_task_cancel", "korvel_task_pause",
                   "korvel_task_resume", "korvel_task_runs", "korvel_get_task",
                   "korvel_task_update", "korvel_task_delete"],
    "korvel agent mcp": ["korvel_task_runs", "korvel_get_task"]}
# What a task tool is given beyond its required arguments.
TASK_SETS = {"korvel_get_task": {"task_id": MINE}, "korvel_task_update": {"name": "renamed"}}

# A workspace with one layout of one shell slot, for the commands that bring it up.
SLOT = "0d0d0d0d-0000-4000-8000-0000000000a1"
WORKSPACES = {"projects": [{
    "id": MINE, "name": "mine", "working_dir": "/mine", "created_at": STAMP,
    "updated_at": STAMP, "run_as_users": {}, "workspace": {"layouts": [{
        "id": "0d0d0d0d-0000-4000-8000-0000000000a0", "name": "main",
        "tree": {"type": "leaf", "slot": {"id": SLOT, "name": "sh", "kind": "shell"}}}]}}]}
VAULTS = {"vaults": [{"id": MINE, "name": "mine", "held": True, "nodes": [],
                      "sync_enabled": False}]}
LATER = "2026-01-02T04:04:05Z"

# What a surface needs beyond its required arguments and the smallest answers to reach the
# request: more words (an option that sets an optional subject), and fields of answers.
PREPARED = {
    "desktop new_session": {"set": {"mode": "pty"}},
    **{f"tool {tool} on {server}": {"answers": {"task_list": TASKS},
                                    "set": TASK_SETS.get(tool, {})}
       for server, tools in TASK_TOOLS.items() for tool in tools},
    "korvel workspace open": {"answers": {"project_list": WORKSPACES}},
    "tool korvel_workspace_open on korvel mcp": {"answers": {"project_list": WORKSPACES}},
    "tool korvel_workspace_delete on korvel mcp": {"answers": {"project_list": WORKSPACES}},
    "tool korvel_workspace_update on korvel mcp": {"set": {"name": "renamed"}},
    # A file of the test's own, posted with the report.
    "korvel report post": {"words": ["-a", os.path.abspath(__file__), "--run", MINE]},
    "korvel plugin status": {"words": ["--node", MINE]},
    "korvel team create": {"words": ["--project-id", MINE]},
    "korvel team models": {"words": ["--provider", "claude"]},
    "tool team_models on korvel team mcp": {"set": {"provider": "claude"}},
    "korvel notes ls": {"words": ["--vault", MINE], "answers": {"vault_list": VAULTS}},
    "tool korvel_list_notes on korvel agent mcp": {"set": {"vault": MINE},
                                                   "answers": {"vault_list": VAULTS}},
    "tool korvel_notes_list on korvel mcp": {"set": {"vault": MINE},
                                             "answers": {"vault_list": VAULTS}},
    "korvel time add": {"words": ["--end", LATER]},
    "tool korvel_time_entry_create on korvel mcp": {"set": {"end": LATER}},
    **{f"korvel {words}": {"words": ["--node", MINE]}
       for words in ("agent-cli status", "agent-cli update", "agents users", "node controllers",
                     "daemon link")},
    **{f"tool {tool} on korvel mcp": {"set": {"node": MINE}}
       for tool in ("korvel_agent_clis", "korvel_agent_clis_update",
                    "korvel_agent_clis_auto_update")},
    "korvel plugin install": {"words": ["--yes"]},
    "korvel plugin run": {"words": ["--node", MINE],
                          "answers": {"plugin_command_finished": {"exit_code": 0}}},
    # The optional fields that name the subject where they are set.
    **{f"korvel {words}": {"words": ["--node", MINE, "--user", "mine"]}
       for words in ("agents status", "agents render", "agents apply")},
    **{f"korvel {words}": {"words": ["--name", "mine"]}
       for words in ("team spawn-worker", "team handoff", "team assign")},
    **{f"tool {tool} on korvel team mcp": {"set": {"name": "mine"}}
       for tool in ("team_handoff", "team_assign")},
    "korvel team wait": {"words": ["--wait-id", MINE]},
    "korvel workspace new": {"words": ["--node", MINE]},
    "korvel plugin view": {"words": ["--node", MINE]},
    "korvel file ls": {"words": ["sub"]},
    "korvel logs daemon": {"words": ["--node", MINE]},
    **{f"tool korvel_daemon_log on korvel {server}": {"set": {"node_id": MINE}}
       for server in ("mcp", "agent mcp")},
    **{name: {"answers": {"time_data": TIME}} for name in TIME_SURFACES},
    "korvel lessons approve": {"answers": {"knowledge_entries": {
        "kind": "lesson", "entries": [lesson("proposed")]}}},
    "korvel lessons drop": {"answers": {"knowledge_entries": {
        "kind": "lesson", "entries": [lesson("proposed")]}}},
}

# (request, surface) rows the generic driver cannot judge, each with its reason. A surface is
# "korvel WORDS", "tool NAME on korvel WORDS" or "desktop NAME".
EXCLUDED = {
    ("cluster_self_update_from_url", "korvel doctor"):
        "its repairs run only at a terminal, each one confirmed there: DoctorRepairs "
        "(tests/korvel/reply_subjects_test.py) answers them about other nodes first",
}


# The commands whose waits pass answers over without the drop log line, and why; besides them,
# every command on reach=endpoint, whose connection (the agent tools') logs nothing it passes
# over.
QUIET = {
    "korvel attach": "the session's stream passes over what is not about its session unlogged",
    "korvel open": "the session's stream passes over what is not about its session unlogged",
}


def surface_name(surface):
    return "korvel " + " ".join(surface["words"])


def surface_runs(table):
    """[(request, name, surface, how to run it)] for every declared sender of every case."""
    runs = []
    for tag, case in sorted(table["cases"].items()):
        for surface in (s for s in case["surfaces"] if tag in s["sends"]):
            if surface["surface"] == "cli":
                runs.append((tag, surface_name(surface), surface, None))
            elif surface["surface"] == "tool":
                servers = surfaces.tool_servers(surface)
                if not servers:
                    runs.append((tag, f"tool {surface['tool']}", surface, "no server"))
                for server in servers:
                    runs.append((tag, run_name(surface, server), surface, server))
            else:
                runs.append((tag, "desktop " + surface["command"], surface, None))
    return runs


def run_desktop(node, surface):
    import headless_harness
    home = headless_harness.Home()
    try:
        app = headless_harness.App(home)
        try:
            answer = app.call("connect", {"addresses": [node.address],
                                          "token": surfaces.TOKEN})
            if "ok" not in answer:
                return surfaces.Run(None, "", None, f"connect: {answer}")
            return surfaces.run_desktop(app, surface)
        finally:
            app.close()
    finally:
        home.cleanup()


def try_one(row):
    """(row, the faults found) of one surface against a node of its request's own."""
    tag, name, surface, how = row
    if how == "no server":
        return row, ["no `korvel` command serves this tool, so the test cannot call it"], None
    prepared = PREPARED.get(name, {})
    node = subject_node.SubjectNode(TABLE, tag, prepared.get("answers"))
    try:
        if surface["surface"] == "cli":
            run = surfaces.run_cli(KORVEL, node, dict(surface, extra=prepared.get("words", [])))
        elif surface["surface"] == "tool":
            run = surfaces.run_tool(KORVEL, node, dict(surface, set=prepared.get("set", {})),
                                    how)
        else:
            run = run_desktop(node, dict(surface, set=prepared.get("set", {})))
    except AssertionError as e:  # how a program ended badly (a signal)
        return row, [str(e)], None
    finally:
        node.stop()
    return row, judge(tag, surface, node, run), run


def sent_by(surface):
    """(surface, the types of the requests it sent) of one run against a node of its own,
    given what PREPARED gives it."""
    servers = surfaces.tool_servers(surface) if surface["surface"] == "tool" else [None]
    if not servers:
        return surface, ["(no `korvel` command serves it)"]
    prepared = PREPARED.get(run_name(surface, servers[0]), {})
    node = subject_node.SubjectNode(TABLE, None, prepared.get("answers"))
    try:
        if surface["surface"] == "cli":
            surfaces.run_cli(KORVEL, node, dict(surface, extra=prepared.get("words", [])),
                             limit=QUIET_LIMIT)
        else:
            surfaces.run_tool(KORVEL, node, dict(surface, set=prepared.get("set", {})),
                              servers[0])
    finally:
        node.stop()
    return surface, [r.get("type") for r in node.requests()]


def run_name(surface, server):
    if surface["surface"] == "cli":
        return surface_name(surface)
    return f"tool {surface['tool']} on korvel {' '.join(server[0])}"


def judge(tag, surface, node, run):
    faults = []
    if not node.started:
        sent = sorted({r.get("type") for r in node.requests()} - {None})
        return [f"never sent {tag} (it sent {', '.join(sent) or 'nothing'}: "
                f"{run.error or 'status ' + str(run.status)}: {run.shown[-300:]!r})"]
    if not node.sent_others:
        return [f"its {tag} sets no subject the node could answer about another"]
    if run.error:
        faults.append(run.error)
    elif node.first_other_at is None or run.taken_at < node.first_other_at:
        return [f"ended before any answer to its {tag}: it does not wait for one, so its "
                "declaration's sends= should leave it out"]
    elif node.own_sent_at is None or run.taken_at < node.own_sent_at:
        faults.append(f"took an answer about another subject (answers sent before its own: "
                      f"{'; '.join(node.sent_others)}): {run.status}: {run.shown[-300:]!r}")
    if (surface["surface"] == "cli" and not faults and PASSED_OVER not in run.shown
            and surface["reach"] != "endpoint" and surface_name(surface) not in QUIET):
        faults.append("passed over the answers about other subjects without its drop log line")
    if any(mark in run.shown for mark in OTHER_MARKS):
        faults.append(f"showed another subject: {run.shown[-300:]!r}")
    if run.status not in (0, "ok") and not faults:
        faults.append(f"did not end normally on its own answer: {run.status}: "
                      f"{run.shown[-300:]!r}")
    undeclared = sorted({r.get("type") for r in node.requests()}
                        & set(TABLE["cases"]) - set(surface["sends"]))
    if undeclared:
        faults.append(f"sends {', '.join(undeclared)}, which its declaration's sends= leaves out")
    return faults


class EveryDeclaredSubject(unittest.TestCase):
    def test_each_surface_waits_for_the_answer_about_its_own_subject(self):
        rows = surface_runs(TABLE)
        self.assertTrue(rows, "the table lists no sender")
        with ThreadPoolExecutor(PARALLEL) as pool:
            results = list(pool.map(try_one, rows))
        passed, excluded_passing = 0, []
        for (tag, name, _, _), faults, _ in results:
            reason = EXCLUDED.get((tag, name))
            if reason is not None:
                if not faults:
                    excluded_passing.append(f"{tag} / {name}")
                continue
            with self.subTest(request=tag, surface=name):
                self.assertEqual(faults, [])
                passed += 1
        print(f"\n{len(results)} runs over {len({r[0] for r in rows})} requests: {passed} "
              f"passed, {len(results) - passed} failed or excluded", file=sys.stderr)
        for row in excluded_passing:
            print(f"now passes, its exclusion can go: {row}", file=sys.stderr)

    def test_what_declares_no_sends_sends_no_request_paired_by_kind(self):
        """The rest of the commands that reach a node, and the rest of the tools, run against a
        node answering every request with its own subject: none of them sends a request whose
        answers say what they are about, or it would be a sender the test above never tries."""
        rows = [s for s in TABLE["surfaces"] if not s["sends"] and s["surface"] != "desktop"]
        self.assertTrue(rows)
        with ThreadPoolExecutor(PARALLEL) as pool:
            results = list(pool.map(sent_by, rows))
        for surface, sent in results:
            name = (surface_name(surface) if surface["surface"] == "cli"
                    else f"tool {surface['tool']}")
            with self.subTest(surface=name):
                self.assertNotIn("(no `korvel` command serves it)", sent)
                self.assertEqual(sorted(set(sent) & set(TABLE["cases"])), [],
                                 "requests its sends= leaves out")

    def test_every_exclusion_names_a_declared_sender(self):
        names = {(tag, name) for tag, name, _, _ in surface_runs(TABLE)}
        self.assertEqual(sorted(set(EXCLUDED) - names), [])


class TheNodesAnswers(unittest.TestCase):
    """What the node sends for the forms of a subject that name no plain request field: a fixed
    word, and a text compared in any letter case."""

    def script(self, subjects, answer):
        case = {"by": None, "replies": ["ack"], "refused": [], "progress": [], "ends": [],
                "subjects": subjects, "answers": {"ack": answer}}
        return subject_node.Case("ask", case).script({"type": "ask", "name": "mine"})

    def test_a_fixed_word_is_the_own_answers_and_another_word_another_requests(self):
        rows = [({"text": "action:remove_node", "request": [], "answer": ["action"],
                  "kind": "string", "value": "remove_node", "other_value": "adopt_node"},
                 {"type": "ack", "action": ""}, "action", "adopt_node", "remove_node"),
                ({"text": "entry.removed:false", "request": [], "answer": ["entry", "removed"],
                  "kind": "bool", "value": "false", "other_value": "true"},
                 {"type": "ack", "entry": {"removed": False}}, "entry", {"removed": True},
                 {"removed": False})]
        for subject, answer, key, other, own in rows:
            subject.update(where_set=False, absent=False, optional=False)
            with self.subTest(subject=subject["text"]):
                (first, note), (last, mark) = self.script([subject], answer)
                self.assertEqual((first[key], note), (other, f"ack: {subject['text']}"))
                self.assertEqual((last[key], mark), (own, "own"))

    def test_a_folded_text_is_the_requests_in_another_case_or_another_text(self):
        subject = {"text": "name~=team.name", "request": ["name"], "answer": ["team", "name"],
                   "kind": "string", "folded": True, "where_set": False, "absent": False,
                   "optional": False}
        (first, _), (last, mark) = self.script([subject], {"type": "ack", "team": {"name": ""}})
        self.assertEqual((first["team"]["name"], last["team"]["name"], mark),
                         ("mine" + subject_node.OTHER_SUFFIX, "Mine", "own"))


class TheVerdict(unittest.TestCase):
    """What the test makes of a run: when the program took its answer, against when the node
    sent the answers about other subjects and its own."""

    class Node:
        started = True
        sent_others = ["git_status_result: project_id"]

        def __init__(self, first_other_at, own_sent_at, sent=("git_status",)):
            self.first_other_at, self.own_sent_at, self.sent = first_other_at, own_sent_at, sent

        def requests(self):
            return [{"type": t} for t in self.sent]

    SURFACE = {"surface": "cli", "words": ["git", "status"], "reach": "connected",
               "sends": ["git_status"]}

    def test_each_way_a_run_can_go(self):
        quiet = PASSED_OVER + "\n"
        cases = [
            # (first other sent, own sent, taken, shown, status, the fault's beginning)
            (1.0, 2.0, 2.1, quiet, 0, None),
            (1.0, 2.0, 1.5, quiet, 0, "took an answer about another subject"),
            (1.0, None, 1.5, quiet, 0, "took an answer about another subject"),
            (1.0, 2.0, 0.5, "", 0, "ended before any answer"),
            (1.0, 2.0, 2.1, quiet, 1, "did not end normally on its own answer"),
            (1.0, 2.0, 2.1, quiet + OTHER_MARKS[0], 0, "showed another subject"),
            (1.0, 2.0, 2.1, "", 0, "passed over the answers about other subjects without"),
        ]
        global TABLE
        kept, TABLE = TABLE, {"cases": {"git_status": {}, "git_diff": {}}}
        try:
            for first, own, taken, shown, status, fault in cases:
                with self.subTest(taken=taken, shown=shown, status=status):
                    faults = judge("git_status", self.SURFACE, self.Node(first, own),
                                   surfaces.Run(status, shown, taken))
                    if fault is None:
                        self.assertEqual(faults, [])
                    else:
                        self.assertTrue(faults and faults[0].startswith(fault), faults)
            undeclared = judge("git_status", self.SURFACE,
                               self.Node(1.0, 2.0, ("git_status", "git_diff")),
                               surfaces.Run(0, quiet, 2.1))
            self.assertEqual(undeclared, ["sends git_diff, which its declaration's sends= "
                                          "leaves out"])
        finally:
            TABLE = kept


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        TABLE = json.load(f)
    KORVEL = sys.argv[2]
    os.environ["KORVEL_APP"] = sys.argv[3]
    unittest.main(argv=sys.argv[:1])
