"""Projects (workspaces) and the folders offered for import as projects, agent workspaces, saved
layouts and their slots, files in a listing and in a tree, a watched project's changed files,
git status and log entries and repositories, and the desktop's per-project state store."""

import os
import shutil

from harness import (CACHE, Failed, Node, Row, Run, cached_file, declared_answer_bound,
                     expect_count, headless_run, home, item_id, lines_at_least, program)

STAMP = "2026-01-01T00:00:00Z"
PROJECT = "9a0e0000-0000-4000-8000-000000000001"


def status_ok(status, err):
    if status != 0:
        raise Failed("status %d: %s" % (status, err.decode(errors="replace")[-200:]))


def cli_run(work, fixture, argv, n):
    node = Node(work, fixture)
    return Run([program("korvel"), *argv], node.cli_env(home(work)), check=lines_at_least(n),
               cleanup=[node.end])


def app_row(fixture_name, build, cmd, args, event, pattern):
    """A desktop command whose outcome is the node's answer as an event, which must carry every
    item (`pattern` occurs once an item)."""
    def make(n, work):
        node = Node(work, cached_file(fixture_name, n, build))

        def steps(app):
            expect_count(event, app.event_text(cmd, args, event).count(pattern), n)

        return headless_run(work, steps, node=node)
    return make


# ---- projects ----

def project(at, layouts=None):
    value = {"id": item_id("9a0e", at), "name": "p%d" % at, "description": None,
             "working_dir": "/w/p%d" % at, "created_at": STAMP, "last_active": None,
             "updated_at": STAMP, "node_id": None}
    if layouts is not None:
        value["workspace"] = {"layouts": layouts}
    return value


def project_list(n):
    return {"list_projects": [{"type": "project_list", "projects": [project(at)
                                                                      for at in range(n)]}]}


def cli_workspace_ls(n, work):
    return cli_run(work, cached_file("projects", n, project_list), ["workspace", "ls"], n)


# ---- saved layouts and their slots ----

def slot(at):
    return {"id": item_id("51a7", at), "name": "slot%d" % at, "kind": "shell"}


def leaf(at):
    return {"type": "leaf", "slot": slot(at)}


def balanced_tree(first, count):
    """The panes of `count` slots as a balanced tree of splits: each split has two children."""
    if count == 1:
        return leaf(first)
    half = count // 2
    return {"type": "split", "direction": "horizontal", "ratio": 0.5,
            "children": [balanced_tree(first, half), balanced_tree(first + half, count - half)]}


def layouts_of_one_slot(n):
    layouts = [{"id": item_id("1a70", at), "name": "l%d" % at, "tree": leaf(at)}
               for at in range(n)]
    return {"list_projects": [{"type": "project_list", "projects": [project(0, layouts)]}]}


def one_layout_of_slots(n):
    layouts = [{"id": item_id("1a70", 0), "name": "wide",
                "tree": balanced_tree(0, n) if n else leaf(0)}]
    return {"list_projects": [{"type": "project_list", "projects": [project(0, layouts)]}]}


def cli_workspace_layouts(n, work):
    return cli_run(work, cached_file("layouts", n, layouts_of_one_slot),
                   ["workspace", "layouts", "p0"], n)


def cli_layout_slots(n, work):
    def check(status, out, err):
        status_ok(status, err)
        if out.count(b" [shell]") != max(n, 1):
            raise Failed("%d slots shown" % out.count(b" [shell]"))

    node = Node(work, cached_file("layout-slots", n, one_layout_of_slots))
    return Run([program("korvel"), "workspace", "layouts", "p0"], node.cli_env(home(work)),
               check=check, cleanup=[node.end])


# The slots a workspace opens are matched to the node's live sessions: the layout's one slot is
# carried by the last of n sessions, so nothing starts and every session is looked at.
def open_fixture(n):
    layouts = [{"id": item_id("1a70", 0), "name": "main", "tree": leaf(0)}]
    sessions = [{"id": item_id("5e55", at), "name": "s%d" % at, "mode": "pty",
                 "working_dir": "/w/%d" % at, "model": None, "created_at": STAMP,
                 "last_active": STAMP, "attached_clients": 0} for at in range(n + 1)]
    sessions[-1]["layout_slot"] = slot(0)["id"]
    return {"list_projects": [{"type": "project_list", "projects": [project(0, layouts)]}],
            "list_sessions": [{"type": "session_list", "sessions": sessions}],
            "list_agents": [{"type": "agent_list", "agents": []}]}


def cli_workspace_open(n, work):
    def check(status, out, err):
        status_ok(status, err)
        if b"0 started, 1 already running" not in out:
            raise Failed("not opened: %r" % out[:200])

    node = Node(work, cached_file("open", n, open_fixture))
    return Run([program("korvel"), "workspace", "open", "p0"], node.cli_env(home(work)),
               check=check, cleanup=[node.end])


# The folders agent programs know on a node, offered for import.
NODE = "0de00000-0000-4000-8000-000000000001"


def import_candidates(n):
    return {"list_project_import_candidates": [{
        "type": "project_import_candidates", "node_id": NODE,
        "candidates": [{"path": "/w/c%d" % at, "name": "c%d" % at, "sources": ["claude"],
                        "exists": True} for at in range(n)]}]}


def cli_workspace_import(n, work):
    return cli_run(work, cached_file("import-candidates", n, import_candidates),
                   ["workspace", "import", "--node", NODE], n)


def app_import_candidates(n, work):
    node = Node(work, cached_file("import-candidates", n, import_candidates))

    def steps(app):
        candidates = app.event_text("list_project_import_candidates", {"nodeId": NODE},
                                    "korvel:project-import-candidates")
        expect_count("candidates", candidates.count(b'"exists":'), n)

    return headless_run(work, steps, node=node)


# The named folders agents run in.
def agent_workspaces(n):
    return {"list_agent_workspaces": [{
        "type": "agent_workspace_list",
        "workspaces": [{"id": item_id("a9e0", at), "name": "w%d" % at, "node_id": NODE,
                        "dir": "/w/a%d" % at, "created_at": STAMP, "updated_at": STAMP,
                        "removed": False} for at in range(n)]}]}


# ---- files in a listing ----

def entry(at):
    return {"name": "f%d.txt" % at, "path": "d/f%d.txt" % at, "kind": "file", "size": at,
            "modified": 1767225600}


def project_file_list(n):
    return {"list_project_files": [{"type": "project_file_list", "project_id": PROJECT,
                                    "path": "", "entries": [entry(at) for at in range(n)]}]}


def fs_list(n):
    return {"fs_list": [{"type": "fs_list_result", "node_id": "n1", "path": "/d",
                         "parent": "/", "entries": [entry(at) for at in range(n)]}]}


def fs_tree(n):
    return {"fs_tree": [{"type": "fs_tree_result", "node_id": "n1", "path": "/d",
                         "files": [{"path": "d/f%d.txt" % at, "size": at} for at in range(n)]}]}


def cli_file_ls(n, work):
    return cli_run(work, cached_file("project-files", n, project_file_list),
                   ["file", "ls", PROJECT], n)


def host_tree(n):
    """A folder of n empty files in folders of 1,000, written once for every run of this size."""
    root = os.path.join(CACHE, "host-tree-%d" % n, "tree")
    if not os.path.isdir(root):
        part = root + ".part"
        os.makedirs(part)
        for first in range(0, n, 1000):
            folder = os.path.join(part, "d%d" % (first // 1000))
            os.mkdir(folder)
            handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                for at in range(first, min(n, first + 1000)):
                    os.close(os.open("f%d" % at, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=handle))
            finally:
                os.close(handle)
        os.rename(part, root)
    return root


def app_list_host_tree(n, work):
    root = host_tree(n)

    def steps(app):
        expect_count("files", app.answer_text("list_host_tree", {"paths": [root]}).count(
            b'"dir":false'), n)

    return headless_run(work, steps)


# A watched project's changed files, as the node pushes a batch of them: the stand-in node reads
# the message from its input once the program is connected.
def changed_files(n):
    return {"type": "project_files_changed", "project_id": PROJECT,
            "changes": {"paths": ["d/f%d.txt" % at for at in range(n)], "truncated": False}}


def app_files_changed(n, work):
    node = Node(work, {}, extra=("--push-stdin",))
    message = cached_file("files-changed", n, changed_files)

    def steps(app):
        with open(message, "rb") as source:
            node.proc.stdin.write(source.read() + b"\n")
        node.proc.stdin.flush()
        expect_count("changed paths",
                app.line_starting(b'{"event":"korvel:project-files-changed"').count(b'"d/f'), n)

    return headless_run(work, steps, node=node)


# ---- git ----

def change(at):
    return {"path": "src/f%d.c" % at, "status": "modified"}


def git_status(n):
    third = n // 3
    return {"git_status": [{"type": "git_status_result", "project_id": PROJECT, "is_repo": True,
                            "branch": "main", "upstream": "origin/main", "ahead": 0, "behind": 0,
                            "staged": [change(at) for at in range(third)],
                            "unstaged": [change(at) for at in range(third, 2 * third)],
                            "untracked": ["new/f%d" % at for at in range(2 * third, n)]}]}


def cli_git_status(n, work):
    return cli_run(work, cached_file("git-status", n, git_status), ["git", "status", PROJECT], n)


def repos(n):
    return {"git_list_repos": [{"type": "git_repos_result", "request_id": "{{request.request_id}}",
                                "project_id": PROJECT,
                                "repos": ["r%d/sub" % at for at in range(n)]}]}


def cli_git_repos(n, work):
    return cli_run(work, cached_file("git-repos", n, repos), ["git", "repos", PROJECT], n)


def app_git_repos(n, work):
    node = Node(work, cached_file("git-repos", n, repos))

    def steps(app):
        answer = app.answer_text("git_list_repos", {"projectId": PROJECT})
        expect_count("repositories", answer.count(b'/sub"'), n)

    return headless_run(work, steps, node=node)


def commit(at):
    return {"hash": "%040x" % (at + 1), "parents": ["%040x" % at] if at else [],
            "author_name": "A", "author_email": "a@example.invalid", "author_time": 1767225600 + at,
            "subject": "change %d" % at, "refs": []}


def git_log(n):
    return {"git_log": [{"type": "git_log_result", "request_id": "{{request.request_id}}",
                         "project_id": PROJECT, "commits": [commit(at) for at in range(n)],
                         "has_more": False}]}


def app_git_log(n, work):
    node = Node(work, cached_file("git-log", n, git_log))

    def steps(app):
        answer = app.answer_text("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0,
                                             "limit": max(n, 1)})
        expect_count("commits", answer.count(b'"subject":'), n)

    return headless_run(work, steps, node=node)


# ---- the desktop's per-project state ----

def ui_state(n):
    return {"project_usage": {item_id("9a0e", at): {"count": 1, "last_used_at_ms": 1767225600000}
                              for at in range(n)}}


def app_project_usage(n, work):
    """The store read whole at a load, rewritten whole by one recorded use, and read again."""
    store = os.path.join(work, "project-ui-state.json")
    shutil.copyfile(cached_file("ui-state", n, ui_state), store)

    def steps(app):
        loaded = app.answer_text("load_project_usage")
        expect_count("projects", loaded.count(b'"count":'), n)
        app.call("record_project_usage", {"projectId": item_id("9a0e", n)})
        loaded = app.answer_text("load_project_usage")
        expect_count("projects", loaded.count(b'"count":'), n + 1)

    return headless_run(work, steps, extra_env={"KORVEL_PROJECT_UI_STATE_PATH": store})


# Bounds. The programs read one node message's values up to 128 MiB in memory, and at most
# 8,388,608 values of one message: a list of projects passes the first between 300,000 (read)
# and 400,000 (refused with "the message holds more values than this program reads"), a folder
# listing the second between 500,000 and 900,000. Other lists stop at 100,000 for the
# benchmark's time (a run of a million items costs seconds of CPU in the program and longer to
# load into the stand-in node, and every row of both programs shares the ten minutes); the
# smallest ones, repositories and changed paths, run to a million.
PROJECTS = (300_000, "300,000 projects: one message's values are read up to 128 MiB, which "
            "400,000 projects pass")
TIMED = (100_000, "100,000: a million items take the stand-in node and the program seconds a "
         "run, past this row's share of the benchmark's ten minutes")
LISTING = (100_000, "100,000 entries: the programs read at most 8,388,608 values of one message, "
           "which a listing of 900,000 entries passes (500,000 are read); past 100,000 a run "
           "costs more than this row's share of the benchmark's ten minutes")
HOST_TREE = (100_000, "100,000 files: the program lists at most {:,} entries of a pasted tree, "
             "and writing a tree of them on disk takes longer than this row's share of the "
             "benchmark's ten minutes".format(declared_answer_bound("list_host_tree")))

ROWS = [
    Row("korvel workspace ls: projects", cli_workspace_ls, *PROJECTS),
    Row("korvel_app list_projects: projects",
        app_row("projects", project_list, "list_projects", {}, "korvel:project-list",
                b'"working_dir":'), *PROJECTS),
    Row("korvel workspace layouts: saved layouts", cli_workspace_layouts, *TIMED),
    Row("korvel workspace layouts: slots of one layout", cli_layout_slots, *TIMED),
    Row("korvel workspace open: sessions matched to slots", cli_workspace_open, *TIMED),
    Row("korvel workspace import: import candidates", cli_workspace_import, *TIMED),
    Row("korvel_app list_project_import_candidates: import candidates", app_import_candidates,
        *TIMED),
    Row("korvel_app agent_list_workspaces: agent workspaces",
        app_row("agent-workspaces", agent_workspaces, "agent_list_workspaces", {},
                "korvel:agent-workspace-list", b'"dir":'), *TIMED),
    Row("korvel file ls: files in a listing", cli_file_ls, *LISTING),
    Row("korvel_app list_project_files: files in a listing",
        app_row("project-files", project_file_list, "list_project_files",
                {"projectId": PROJECT}, "korvel:project-file-list", b'"kind":'), *LISTING),
    Row("korvel_app fs_list: files in a listing",
        app_row("fs-list", fs_list, "fs_list", {"path": "/d"}, "korvel:fs-list", b'"kind":'),
        *LISTING),
    Row("korvel_app fs_tree: files in a tree",
        app_row("fs-tree", fs_tree, "fs_tree", {"path": "/d"}, "korvel:fs-tree", b'"size":'),
        *TIMED),
    Row("korvel_app list_host_tree: files in a tree", app_list_host_tree, *HOST_TREE),
    Row("korvel_app project_files_changed: changed files of a watched project",
        app_files_changed),
    Row("korvel git status: status entries", cli_git_status, *TIMED),
    Row("korvel_app git_status: status entries",
        app_row("git-status", git_status, "git_status", {"projectId": PROJECT},
                "korvel:git-status", b'/f'), *TIMED),
    Row("korvel_app git_log: log entries", app_git_log, *TIMED),
    Row("korvel git repos: repositories", cli_git_repos),
    Row("korvel_app git_list_repos: repositories", app_git_repos),
    Row("korvel_app load_project_usage, record_project_usage: projects in the store",
        app_project_usage, *TIMED),
]
