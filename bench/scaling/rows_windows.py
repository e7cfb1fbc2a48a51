"""Torn-out and detached windows: their opens, the list of them, the changes of their state and
the store that remembers the torn-out ones across runs."""

import hashlib
import json
import os
import shutil
import struct
import threading

from harness import Failed, Row, cached_file, declared_answer_bound, headless_run, home

STORE_FOLDER = ("config", "dev.tessim.korvel")
STORE_FILE = "torn-out-windows.json"
# Commands are written while the answers are read, at most this many unanswered, as a front end
# that tears out several views at once: the app's cost is the figure, and a round trip each would
# only add the harness's waiting. It stays far below the commands the app lets wait at once.
IN_FLIGHT = 256


def label_of(kind, at):
    return "resource-%s-%d" % (kind, at)


def open_request(kind, at):
    return {"request": {"kind": kind, "resourceId": label_of(kind, at), "title": "View %d" % at}}


def window_label(kind, at):
    """The label the app gives the window of a view with no profile, node or vault."""
    identity = b""
    for part in (b"", b"", b"", label_of(kind, at).encode()):
        identity += struct.pack("<Q", len(part)) + part
    return "detached-%s-%s" % (kind, hashlib.sha256(identity).hexdigest()[:16])


def pipelined(app, lines):
    """Writes each of `lines` (a command's window, name and arguments, or an operation) while
    the answers are read; answers the commands' answers in the order they were sent."""
    lines = list(lines)
    commands = sum(1 for line in lines if "op" not in line)
    first_id = app.next_id
    app.next_id += commands
    room = threading.Semaphore(IN_FLIGHT)
    failure = []

    def write():
        try:
            call_id = first_id
            for line in lines:
                if "op" in line:
                    app.proc.stdin.write((json.dumps(line) + "\n").encode())
                    continue
                room.acquire()
                app.proc.stdin.write((json.dumps(
                    {"id": call_id, "cmd": line["cmd"], "args": line["args"],
                     "window": line.get("window", "main"), "origin": "local"}) +
                    "\n").encode())
                app.proc.stdin.flush()
                call_id += 1
            app.proc.stdin.flush()
        except (OSError, ValueError) as error:
            failure.append(error)

    writer = threading.Thread(target=write)
    writer.start()
    answers = {}
    try:
        # Answers come in the order the commands end; the events and shell lines between them
        # are the front end's, not the figure's.
        while len(answers) < commands:
            line = app.line()
            if "id" not in line:
                continue
            if "err" in line:
                raise Failed("%s" % line["err"][:300])
            answers[line["id"]] = line
            room.release()
    finally:
        for _ in range(IN_FLIGHT):
            room.release()
        writer.join()
    if failure:
        raise Failed("writing to korvel_app: %s" % failure[0])
    return [answers[call_id] for call_id in range(first_id, first_id + commands)]


def open_all(app, kind, n):
    answers = pipelined(app, ({"cmd": "open_detached_window", "args": open_request(kind, at)}
                              for at in range(n)))
    labels = [a["ok"] for a in answers]
    if len(set(labels)) != n:
        raise Failed("%d windows opened of %d" % (len(set(labels)), n))
    return labels


def store_path(work):
    return os.path.join(work, *STORE_FOLDER, STORE_FILE)


def stored_entries(work, n):
    with open(store_path(work), encoding="utf-8") as f:
        entries = json.load(f)
    if len(entries) != n:
        raise Failed("%d torn-out windows saved of %d" % (len(entries), n))


def saved_check(work, n, saved=None):
    """Status 0, and the store holds n windows, when the run had `saved` of them (n by default)
    to save."""
    def check(status, out, err):
        if status != 0:
            raise Failed("status %d: %s" % (status, err.decode(errors="replace")[-200:]))
        if saved if saved is not None else n:
            stored_entries(work, n)
    return check


def with_check(run, check):
    run.check = check
    return run


def app_open_torn_out(n, work):
    """Tearing out n workspace (layout) windows in one run; each open asks for a save of the
    torn-out list, and the exit saves it with all of them."""
    return with_check(headless_run(work, lambda app: open_all(app, "layout", n)),
                      saved_check(work, n))


def app_list_detached(n, work):
    """n detached (terminal) windows opened, then the list the front end reads of them."""
    def steps(app):
        open_all(app, "terminal", n)
        shown = app.call("list_detached_windows")["ok"]
        if len(shown) != n:
            raise Failed("%d detached windows listed of %d" % (len(shown), n))

    return headless_run(work, steps)


def torn_out_entry(at):
    label = window_label("layout", at)
    return {"context": {"kind": "layout", "resourceId": label_of("layout", at),
                        "title": "View %d" % at, "profileScope": None, "nodeId": None,
                        "vaultId": None, "label": label, "state": {"tab": at}},
            "bounds": {"x": 10.0, "y": 20.0, "width": 900.0, "height": 700.0}}


def torn_out_store(n):
    return [torn_out_entry(at) for at in range(n)]


def with_store(work, n):
    env = home(work)
    folder = os.path.join(work, *STORE_FOLDER)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    shutil.copyfile(cached_file("torn-out-windows", n, torn_out_store), store_path(work))
    os.chmod(store_path(work), 0o600)
    return env


def app_restore_torn_out(n, work):
    """A start with n torn-out windows remembered: the front end asks for them back, and each is
    opened from the store."""
    env = with_store(work, n)

    def steps(app):
        restored = app.call("restore_torn_out_windows")["ok"]
        if restored != n:
            raise Failed("%d torn-out windows restored of %d" % (restored, n))
        app.lines.clear()

    return with_check(headless_run(work, steps, env=env), saved_check(work, n))


def app_change_torn_out(n, work):
    """n torn-out windows restored, then each window moved, its state changed and the window
    returned to the main one, as a front end does when the user rearranges them: each change is
    of one entry of the list, and once all are returned the store holds none."""
    env = with_store(work, n)

    def steps(app):
        if app.call("restore_torn_out_windows")["ok"] != n:
            raise Failed("the torn-out windows were not restored")
        app.lines.clear()

        def changes():
            for at in range(n):
                label = window_label("layout", at)
                yield {"op": "window_event", "window": label, "event": "moved", "x": 30, "y": 40,
                       "w": 900, "h": 700}
                yield {"cmd": "update_detached_window_state", "window": label,
                       "args": {"newState": {"tab": at, "changed": True}}}
            for at in range(n):
                yield {"cmd": "return_detached_window", "window": window_label("layout", at),
                       "args": {}}

        pipelined(app, changes())

    return with_check(headless_run(work, steps, env=env), saved_check(work, 0, saved=n))


# A run keeps as many detached windows open as list_detached_windows answers (its declared
# answer bound); a saved torn-out window takes about 330 bytes of the store's pretty text, read up
# to 64 MiB. Every open and change is a command the front end sends, with its answer and events
# read back: the torn-out rows stop at 30,000 of them, measured at 1,000, 3,000 and 30,000, the
# detached windows (which no store holds) at 10,000, and the restore, a single command, at
# 50,000, so that the benchmark keeps within its time.
OPEN_BOUND = declared_answer_bound("list_detached_windows")
COMMAND_SIZES = (1_000, 3_000, 30_000)
STORE_BOUND = (50_000, "50,000 windows: a run keeps {:,} open, and past 50,000 a restore passes "
               "the benchmark's share of time".format(OPEN_BOUND))
COMMANDS_BOUND = (30_000, "30,000 windows: each is a command the front end sends and its events "
                  "(a run keeps {:,} open); past 30,000 the row passes the benchmark's share of "
                  "time".format(OPEN_BOUND))
DETACHED_BOUND = (10_000, "10,000 windows: each open is a command the front end sends and its "
                  "events (a run keeps {:,} open); past 10,000 the row passes the benchmark's "
                  "share of time".format(OPEN_BOUND))

ROWS = [
    Row("korvel_app open_detached_window: torn-out windows", app_open_torn_out, *COMMANDS_BOUND,
        sizes=COMMAND_SIZES),
    Row("korvel_app restore_torn_out_windows: torn-out windows store", app_restore_torn_out,
        *STORE_BOUND),
    Row("korvel_app window moves, update_detached_window_state, return_detached_window: "
        "torn-out windows",
        app_change_torn_out, *COMMANDS_BOUND, sizes=COMMAND_SIZES),
    Row("korvel_app list_detached_windows: detached windows", app_list_detached,
        *DETACHED_BOUND, sizes=(1_000, 3_000, 10_000)),
]
