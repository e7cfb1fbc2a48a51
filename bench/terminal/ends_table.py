#!/usr/bin/env python3
"""The table of the ways a command on a terminal ends or pauses, against what it leaves there:
each case runs in a pseudo-terminal under a shell's job control (tests/support/job_shell.py),
against the stand-in node, and its row says how it ended and what the terminal held after it.
The same cases are asserted by tests/korvel/terminal_given_back_test.py; this prints them, for a
build before and after a change.
Usage: ends_table.py KORVEL TESTNODE"""

import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "korvel"))
import job_shell  # noqa: E402
import node_cli  # noqa: E402
import terminal_given_back_test as cases  # noqa: E402

WAIT = 10


def yes(flag):
    return "yes" if flag else "NO"


def ended(terminal):
    try:
        return terminal.event("ended", WAIT)
    except AssertionError:
        return "hung"


def prompt_row(korvel, testnode, args, prompt, what, end, status):
    node = node_cli.Node(testnode, cases.FIXTURE, extra=["--push-stdin"])
    terminal = job_shell.Terminal(node.env())
    try:
        before = terminal.modes()
        pid = terminal.run([korvel] + args)
        terminal.shows(prompt)
        end(terminal, pid, node)
        code = ended(terminal)
        return [what, str(code), "%d" % status, yes(terminal.modes() == before), "", "", ""]
    finally:
        terminal.close()
        cases.stopped_node(node)


def pause_row(korvel, testnode, args, prompt):
    node = node_cli.Node(testnode, cases.FIXTURE, extra=["--push-stdin"])
    terminal = job_shell.Terminal(node.env())
    try:
        before = terminal.modes()
        terminal.run([korvel] + args)
        terminal.shows(prompt)
        terminal.type(b"\x1a")
        terminal.event("stopped", WAIT)
        stopped_as_before = terminal.modes() == before
        terminal.tell(fg=True)
        time.sleep(0.3)
        echo_off = not terminal.echoes()
        secret = cases.PASSWORD if "pairing" in args else cases.TOKEN
        terminal.type(secret + b"\n")
        if "pairing" in args:
            terminal.shows(b"Repeat the password: ")
            terminal.type(secret + b"\n")
        code = ended(terminal)
        terminal.drain()
        return ["Ctrl+Z, fg, answer", str(code), "0", yes(terminal.modes() == before),
                yes(stopped_as_before), yes(echo_off), yes(secret not in terminal.shown)]
    finally:
        terminal.close()
        cases.stopped_node(node)


def stream_row(korvel, testnode, args, what, end, status, caught):
    node = node_cli.Node(testnode, cases.FIXTURE, extra=["--push-stdin"])
    terminal = job_shell.Terminal(node.env())
    try:
        with tempfile.TemporaryDirectory() as folder:
            before = terminal.modes()
            pid = terminal.run([korvel] + args)
            terminal.shows(cases.FIRST_OUTPUT)
            marker = os.path.join(folder, "typed")
            typed = b"touch " + marker.encode() + b"\n"
            terminal.type(typed)
            terminal.shows(typed.replace(b"\n", b"\r\n"))
            seen = len(terminal.shown)
            end(terminal, pid, node)
            code = ended(terminal)
            terminal.drain()
            after = terminal.shown[seen:]
            undone = all(undo in after for undo in cases.UNDONE)
            left = terminal.pending()
            terminal.run(["/bin/sh"])
            terminal.type(b"exit\n")
            ended(terminal)
            return [what, str(code), str(status), yes(terminal.modes() == before), yes(undone),
                    "%d bytes" % left, yes(not os.path.exists(marker))]
    finally:
        terminal.close()
        cases.stopped_node(node)


def stream_pause_row(korvel, testnode):
    node = node_cli.Node(testnode, cases.FIXTURE, extra=["--push-stdin"])
    terminal = job_shell.Terminal(node.env())
    try:
        before = terminal.modes()
        terminal.run([korvel, "attach", cases.SESSION])
        terminal.shows(cases.FIRST_OUTPUT)
        seen = len(terminal.shown)
        terminal.type(b"\x1a")
        terminal.event("stopped", WAIT)
        terminal.drain()
        undone_while_stopped = all(u in terminal.shown[seen:] for u in cases.UNDONE)
        seen = len(terminal.shown)
        terminal.tell(fg=True)
        cases.push(node, cases.binary(b"after the pause", 2))
        try:
            terminal.shows(b"after the pause", WAIT)
            resumed = True
        except AssertionError:
            resumed = False
        remade = terminal.shown[seen:].startswith(b"\x1b[?1049h")
        cases.push(node, cases.COMPLETED)
        code = ended(terminal)
        return ["Ctrl+Z, fg, completed", str(code), "0", yes(terminal.modes() == before),
                "stopped: %s, fg: %s" % (yes(undone_while_stopped), yes(remade)),
                "resumed: %s" % yes(resumed), ""]
    finally:
        terminal.close()
        cases.stopped_node(node)


def print_table(title, header, rows):
    print("\n" + title)
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    for row in [header, ["-" * w for w in widths]] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |")


def main():
    korvel, testnode = sys.argv[1], sys.argv[2]
    for args, prompt in cases.SecretPrompts.PROMPTS:
        rows = [prompt_row(korvel, testnode, args, prompt, what, end, status)
                for what, end, status in cases.SIGNAL_ENDS]
        rows.append(pause_row(korvel, testnode, args, prompt))
        print_table("korvel " + " ".join(args[:2]) + " at its secret prompt",
                    ["end or pause", "status", "expected", "modes as before after",
                     "as before while stopped", "echo off after fg", "secret not shown"], rows)
    rows = [stream_row(korvel, testnode, cases.stream_args("attach"), what, end, status, caught)
            for what, end, status, caught in cases.StreamEnds.ENDS]
    rows.append(stream_pause_row(korvel, testnode))
    print_table("korvel attach, its session's output having turned on " +
                json.dumps(cases.MODES_ON.decode()) + " and a command line typed",
                ["end or pause", "status", "expected", "modes as before after",
                 "output's modes undone", "typed left for the shell", "typed not run here"], rows)


if __name__ == "__main__":
    main()
