"""Sessions and their output, terminals."""

import json

from harness import (Failed, Node, Row, Run, cached_file, expect_count, headless_run, home,
                     item_id, lines_at_least, program)

STAMP = "2026-01-01T00:00:00Z"
SESSION = "5e55aaaa-0000-4000-8000-000000000001"
REQUEST = "5e55bbbb-0000-4000-8000-000000000002"


def session(at):
    return {"id": item_id("5e55", at),
            "name": "s%d" % at, "mode": "pty", "working_dir": "/w/%d" % at, "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}


def terminal(at):
    shown = session(at)
    shown.update(name=None, kind={"type": "shell", "command": "/bin/bash", "args": ["-l"]},
                 tags=["t%d" % (at % 7)], terminal_title="~/w/%d" % at, pty_cols=120,
                 pty_rows=40)
    return shown


def session_list(n):
    return {"list_sessions": [{"type": "session_list",
                               "sessions": [session(at) for at in range(n)]}]}


def terminal_list(n):
    return {"list_sessions": [{"type": "session_list",
                               "sessions": [terminal(at) for at in range(n)]}]}


def line_text(at):
    return "line %d of the session's output" % at


def cli_run(work, node, args, lines):
    """`korvel ARGS` against `node`; it must end with status 0 having shown at least `lines`
    lines."""
    return Run([program("korvel"), *args], node.cli_env(home(work)),
               check=lines_at_least(lines), cleanup=[node.end])


def cli_listing(fixture, build):
    def make(n, work):
        return cli_run(work, Node(work, cached_file(fixture, n, build)), ["ls"], n)
    return make


def app_listing(fixture, build):
    def make(n, work):
        node = Node(work, cached_file(fixture, n, build))

        def steps(app):
            shown = json.loads(app.event_text("list_sessions", None, "korvel:session-list"))
            expect_count("sessions", len(shown["payload"]["sessions"]), n)

        return headless_run(work, steps, node=node)
    return make


def session_updates(n):
    """The listing, then a change of every session in it, as the node reports each one's work."""
    updates = []
    for at in range(n):
        changed = session(at)
        changed.update(agent_working=True, last_active="2026-01-01T00:00:01Z")
        updates.append({"type": "session_updated", "session": changed})
    return {"list_sessions": [{"type": "session_list",
                               "sessions": [session(at) for at in range(n)]}, *updates]}


def app_session_updates(n, work):
    node = Node(work, cached_file("session-updates", n, session_updates))

    def steps(app):
        app.lines.clear()
        app.call("list_sessions")
        seen = sum(1 for line in app.lines if line.get("event") == "korvel:session-updated")
        while seen < n:
            if app.line().get("event") == "korvel:session-updated":
                seen += 1

    return headless_run(work, steps, node=node)


def announced_sessions(n):
    """An empty listing, then n sessions announced one by one, as a node pushes them."""
    created = [{"type": "session_created", "session": session(at)} for at in range(n)]
    return {"list_sessions": [{"type": "session_list", "sessions": []}, *created]}


def app_announced_sessions(n, work):
    node = Node(work, cached_file("announced-sessions", n, announced_sessions))

    def steps(app):
        app.lines.clear()
        app.call("list_sessions")
        seen = sum(1 for line in app.lines if line.get("event") == "korvel:session-created")
        while seen < n:
            if app.line().get("event") == "korvel:session-created":
                seen += 1
        cached = json.loads(app.answer_text("get_connection_snapshot"))["ok"]["sessions"]
        expect_count("cached sessions", len(cached), n)

    return headless_run(work, steps, node=node)


def attached_sessions(n):
    """An empty listing, then n sessions attached one by one, as a node pushes them."""
    attached = [{"type": "attached", "session_id": item_id("a77a", at)} for at in range(n)]
    return {"list_sessions": [{"type": "session_list", "sessions": []}, *attached]}


def app_attached_sessions(n, work):
    node = Node(work, cached_file("attached-sessions", n, attached_sessions))

    def steps(app):
        app.lines.clear()
        app.call("list_sessions")
        seen = sum(1 for line in app.lines if line.get("event") == "korvel:attached")
        while seen < n:
            if app.line().get("event") == "korvel:attached":
                seen += 1

    return headless_run(work, steps, node=node)


# ---- a session's output: its transcript, the stream a client attaches to, its history ----

def transcript(n):
    content = "".join(line_text(at) + "\n" for at in range(n))
    return {"export_session": [{"type": "session_export", "session_id": "{{request.session_id}}",
                                "filename": "session.txt", "content": content}]}


def cli_export(n, work):
    return cli_run(work, Node(work, cached_file("transcript", n, transcript)),
                   ["export", SESSION], n)


def completed():
    return {"type": "session_completed", "session_id": SESSION, "exit_code": 0}


def output_stream(n):
    chunks = [{"type": "output", "session_id": SESSION, "seq": at + 1, "data": line_text(at)}
              for at in range(n)]
    return {"attach": [{"type": "attached", "session_id": SESSION}, *chunks, completed()]}


def cli_attach(n, work):
    return cli_run(work, Node(work, cached_file("output-stream", n, output_stream)),
                   ["attach", SESSION], n)


def history_lines(n):
    return [line_text(at) + "\r\n" for at in range(n)]


def resync_history(n):
    return {"attach": [{"type": "attached", "session_id": SESSION},
                       {"type": "resync_required", "session_id": SESSION, "last_seq": 0}],
            "get_session_history": [{"type": "session_history", "session_id": SESSION,
                                     "request_id": "{{request.request_id}}", "snapshot_cols": 120,
                                     "snapshot_rows": 40, "last_seq": n, "lines":
                                     history_lines(n), "more": False, "terminal_modes": None}],
            "subscribe_output": [completed()]}


def cli_attach_history(n, work):
    return cli_run(work, Node(work, cached_file("resync-history", n, resync_history)),
                   ["attach", SESSION], n)


def binary_stream(n):
    frames = [{"binary_output": {"session_id": SESSION, "seq": at + 1,
                                 "data": line_text(at) + "\r\n"}} for at in range(n)]
    return {"subscribe_output": frames}


def app_output(n, work):
    node = Node(work, cached_file("binary-stream", n, binary_stream))

    def steps(app):
        app.call("subscribe_output", {"sessionId": SESSION})
        seen = 0
        last = 0
        for line in app.lines:
            if line.get("event") == "korvel:output-batch":
                seen += len(line["payload"]["frames"])
        app.lines.clear()
        while seen < n:
            line = app.line()
            if line.get("event") == "korvel:output-batch":
                frames = line["payload"]["frames"]
                seen += len(frames)
                last = frames[-1]["seq"]
        if seen != n or (n and last != n):
            raise Failed("%d frames forwarded, the last %d" % (seen, last))

    return headless_run(work, steps, node=node)


def cut_characters(n):
    """n sessions' frames, each ending inside a character the session's next frame would end."""
    frames = [{"binary_output": {"session_id": item_id("c07a", at), "seq": 1,
                                 "data_base64": "eMM="}} for at in range(n)]  # "x\xc3"
    return {"subscribe_output": frames}


def app_cut_characters(n, work):
    node = Node(work, cached_file("cut-characters", n, cut_characters))

    def steps(app):
        app.call("subscribe_output", {"sessionId": SESSION})
        seen = 0
        for line in app.lines:
            if line.get("event") == "korvel:output-batch":
                seen += len(line["payload"]["frames"])
        app.lines.clear()
        while seen < n:
            line = app.line()
            if line.get("event") == "korvel:output-batch":
                seen += len(line["payload"]["frames"])
        if seen != n:
            raise Failed("%d frames forwarded" % seen)

    return headless_run(work, steps, node=node)


def history_answer(n):
    return {"get_session_history": [{"type": "session_history", "session_id": SESSION,
                                     "request_id": "{{request.request_id}}", "snapshot_cols": 120,
                                     "snapshot_rows": 40, "last_seq": n,
                                     "lines": history_lines(n), "more": False,
                                     "terminal_modes": None}]}


def app_history(n, work):
    node = Node(work, cached_file("history-answer", n, history_answer))

    def steps(app):
        shown = json.loads(app.event_text("get_session_history",
                                          {"sessionId": SESSION, "requestId": REQUEST},
                                          "korvel:session-history"))
        expect_count("history lines", len(shown["payload"]["lines"]), n)

    return headless_run(work, steps, node=node)


# One message's values are read up to 128 MiB in memory: 114,000 sessions of about 190 bytes
# each in the node's answer are read and 114,200 refused; terminals, with their command line,
# tags and title, are larger.
BOUND = (114_000, "114,000 sessions: one message's values are read up to 128 MiB in memory, "
         "which 114,200 sessions pass")
TERMINAL_BOUND = (108_000, "108,000 terminals: one message's values are read up to 128 MiB in "
                  "memory, which 108,300 terminals pass")
# A resync holds 64 MiB of history, each line with its string (32 bytes) counted: these lines
# of up to 37 bytes fit about 970,000 times; of a larger history the newest lines are shown.
HISTORY_BOUND = (900_000, "900,000 lines: a resync holds 64 MiB of a session's history, about "
                 "970,000 of these lines; of a larger one it shows the newest lines")
# The stand-in node sends 10^6 messages or frames in about as long as the rest of the rows take
# together; 10^5 already shows the shape of a stream past its first thousand items.
STREAM_SIZES = [1000, 10_000, 100_000]

# The lists node pushes grow, at the caps declared beside their messages
# (app/connection/declarations/sessions.ke).
SESSIONS_CAP = (10_000, "10,000 sessions: the cache's cap, declared beside session_created")
ATTACHED_CAP = (10_000, "10,000 sessions: the attached ones held, declared beside attached")
TAILS_CAP = (4096, "4,096 sessions: the cut characters held, declared beside the output frames")

# 10^5 is within a sixth of the bound: the bound is the listings' largest size.
LISTING_SIZES = [1000, 10_000, BOUND[0]]
TERMINAL_SIZES = [1000, 10_000, TERMINAL_BOUND[0]]

ROWS = [
    Row("korvel ls: sessions", cli_listing("sessions", session_list), *BOUND,
        sizes=LISTING_SIZES),
    Row("korvel_app list_sessions: sessions", app_listing("sessions", session_list), *BOUND,
        sizes=LISTING_SIZES),
    Row("korvel ls: terminals", cli_listing("terminals", terminal_list), *TERMINAL_BOUND,
        sizes=TERMINAL_SIZES),
    Row("korvel_app list_sessions: terminals", app_listing("terminals", terminal_list),
        *TERMINAL_BOUND, sizes=TERMINAL_SIZES),
    Row("korvel_app session_updated: changes of listed sessions", app_session_updates,
        sizes=STREAM_SIZES),
    Row("korvel_app session_created: sessions a node announces", app_announced_sessions,
        *SESSIONS_CAP, sizes=[1000, SESSIONS_CAP[0]]),
    Row("korvel_app attached: sessions a node attaches", app_attached_sessions, *ATTACHED_CAP,
        sizes=[1000, ATTACHED_CAP[0]]),
    Row("korvel export: a session's transcript lines", cli_export),
    Row("korvel attach: output chunks", cli_attach, sizes=STREAM_SIZES),
    Row("korvel attach: history lines of a resync", cli_attach_history, *HISTORY_BOUND),
    Row("korvel_app subscribe_output: output frames", app_output, sizes=STREAM_SIZES),
    Row("korvel_app get_session_history: history lines", app_history),
    Row("korvel_app output frames: sessions left inside a character", app_cut_characters,
        *TAILS_CAP, sizes=[1000, TAILS_CAP[0]]),
]
