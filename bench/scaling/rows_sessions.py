"""Sessions and their output, terminals."""

import json

from harness import Failed, Node, Row, Run, cached_file, headless_run, home, program

STAMP = "2026-01-01T00:00:00Z"


def session(at):
    return {"id": "5e55%04x-0000-4000-8000-%012x" % (at >> 48, at & 0xFFFFFFFFFFFF),
            "name": "s%d" % at, "mode": "pty", "working_dir": "/w/%d" % at, "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}


def session_list(n):
    return {"list_sessions": [{"type": "session_list",
                               "sessions": [session(at) for at in range(n)]}]}


def lines_at_least(n):
    def check(status, out, err):
        if status != 0 or out.count(b"\n") < n:
            raise Failed("status %d, %d lines: %s" % (status, out.count(b"\n"),
                                                      err.decode(errors="replace")[-200:]))
    return check


def cli_ls(n, work):
    node = Node(work, cached_file("sessions", n, session_list))
    return Run([program("korvel"), "ls"], node.cli_env(home(work)), check=lines_at_least(n),
               cleanup=[node.end])


def app_list_sessions(n, work):
    node = Node(work, cached_file("sessions", n, session_list))

    def steps(app):
        app.lines.clear()
        app.call("list_sessions")
        shown = app.wait_event("korvel:session-list")["payload"]
        if len(shown["sessions"]) != n:
            raise Failed("%d sessions shown" % len(shown["sessions"]))

    return headless_run(work, steps, node=node)


# About 190 bytes a session in the node's answer; the programs read at most 128 MiB of values
# from one message, which 200,000 such sessions pass.
BOUND = (100_000, "100,000 sessions: one message's values are read up to 128 MiB, which "
         "200,000 sessions pass")

ROWS = [
    Row("korvel ls: sessions", cli_ls, *BOUND),
    Row("korvel_app list_sessions: sessions", app_list_sessions, *BOUND),
]
