"""History entries and notes."""

import json

from harness import Node, Row, cached_file, expect_count, headless_run, item_id
from rows_sessions import cli_run

KINDS = ["config", "node", "project", "task", "chat_workspace", "team", "ssh_connection"]
ACTIONS = ["updated", "deleted", "restored", "pre_update"]


def change_entry(at):
    return {"id": item_id("c4a9", at),
            "node_id": None, "at": 1767225600000 - at * 60000, "kind": KINDS[at % len(KINDS)],
            "action": ACTIONS[at % len(ACTIONS)], "target_id": "t%d" % at,
            "target_name": "thing %d" % at, "actor": "cli", "summary": "changed %d" % at,
            "restorable": at % 3 != 0}


NODE = "c4a90000-0000-4000-8000-00000000000a"


def change_history(n):
    return {"cluster_status": [{"type": "cluster_status", "cluster": {
                "node_id": NODE, "display_name": "home", "peers": [],
                "addresses": ["10.0.0.1:9178"]}}],
            "list_change_history": [{"type": "change_history",
                                     "entries": [change_entry(at) for at in range(n)],
                                     "unreachable_nodes": []}]}


def cli_history(n, work):
    return cli_run(work, Node(work, cached_file("change-history", n, change_history)),
                   ["history", "list", "--limit", str(max(n, 1))], n)


def app_history(n, work):
    node = Node(work, cached_file("change-history", n, change_history))

    def steps(app):
        shown = json.loads(app.event_text("list_change_history", {"limit": max(n, 1)},
                                          "korvel:change-history"))
        expect_count("change entries", len(shown["payload"]["entries"]), n)

    return headless_run(work, steps, node=node)


def note_entry(at):
    if at % 10 == 0:
        return {"name": "f%d" % at, "path": "folder %d" % at, "kind": "dir", "size": 0}
    return {"name": "n%d.md" % at, "path": "folder %d/n%d.md" % (at - at % 10, at),
            "kind": "file", "size": 100 + at, "modified": 1767225600}


def note_list(n):
    return {"list_notes": [{"type": "note_list", "node_id": None, "vault_id": "main",
                            "vault_dir": "/v", "entries": [note_entry(at) for at in range(n)],
                            "folder_colors": {}}]}


def cli_notes(n, work):
    return cli_run(work, Node(work, cached_file("notes", n, note_list)), ["notes", "ls"],
                   max(n - 1, 1))


def app_notes(n, work):
    node = Node(work, cached_file("notes", n, note_list))

    def steps(app):
        shown = json.loads(app.event_text("list_notes", None, "korvel:note-list"))
        expect_count("notes", len(shown["payload"]["entries"]), n)

    return headless_run(work, steps, node=node)


# The desktop asks for at most 1,000 change entries (a larger limit is brought down to it), so
# its row runs below 10^3.
APP_HISTORY_SIZES = [10, 100, 1000]

# The command line reads at most 8,388,608 values (8 Mi) from one text: a change entry takes 21
# (the entry, its ten fields and their names), a note about 11.
ROWS = [
    Row("korvel history list: change entries", cli_history, 398_000,
        "398,000 entries: the command line reads 8 Mi values from one message; a change entry "
        "takes 21, and 402,000 entries pass it"),
    Row("korvel_app list_change_history: change entries", app_history, 1000,
        "1,000 entries: the desktop asks for at most 1,000 (a larger limit is brought down to it)",
        sizes=APP_HISTORY_SIZES),
    Row("korvel notes ls: notes", cli_notes, 773_000,
        "773,000 notes: the command line reads 8 Mi values from one message; a note takes about "
        "11, and 777,000 notes pass it"),
    Row("korvel_app list_notes: notes", app_notes, 100_000,
        "100,000 notes: 10^6 notes take the desktop 1.5 GiB and this group's rows 10 s of the "
        "90 s they may take; from 10^4 to 10^5 and 10^6 a note costs the same",
        sizes=[1000, 10_000, 100_000]),
]
