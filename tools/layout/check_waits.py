#!/usr/bin/env python3
"""Checks that the desktop program blocks on nothing outside its room of waits.

Usage: check_waits.py [CHECKOUT]
  CHECKOUT   the tree (default: the folder above this script's folder's parent)

Every wait of `app/` is a task wait of a scope, made with the primitives of `app/waits/`; only
that room may block a thread on its own. In every other source of `app/` (`.cpp`, `.h`) this
refuses:
- a call that waits for the session bus or the toolkit (`g_..._sync(`);
- `waitpid(` whose call does not say `WNOHANG`;
- a condition variable (`std::condition_variable`, `std::condition_variable_any`);
- a sleep (`sleep_for`, `usleep(`, `nanosleep(`);
- a blocking write to the front end: the C streams' writes (`fwrite(`, `fputs(`, `fputc(`,
  `fflush(`, `printf(`, `puts(`, `putchar(`, `fprintf(stdout`), `std::cout`, and
  `write(STDOUT_FILENO` or `write(1`.
Comments and the text of string literals are not read.

In the command bodies (`app/commands/handlers/`, `app/shell/plugins/`) it also refuses the
owners' conditions (`TaskCondition`, `Handover`), the one wait that may be handed no scope: a
body waits only through what its command is given, which the compiler holds.

In every source of `app/` but the connection's owners (`app/connection/`, which connects,
probes and runs the connection's own arms, and the slot itself, `app/state/connection_slot.*`) it
also refuses asking for the current connection (`.current()`, `->current()`): a command, and
whatever it starts (a listener, a timer, a task of its own), holds the connection it works on
(`ConnectionSlot::held`), taken once at its first request, so that none of its requests,
windows, retries, pauses or later hand-overs moves to the next node.

In every source of `app/`, the room of waits too, it also refuses including
`app/waits/scopes_for_tests.h`: the scopes made there on their own are the tests' (and the
benchmarks' and fuzzers'); the program makes only the application's so.

In the sources of both programs (`app/`, `client/`, `core/`, `platform/`, `node/`, `net/`,
`release/`, `tunnel/`, `identity/`) it refuses each synchronous form of an outside call that the
list of outside calls declares (`kSynchronousForms` of `core/outside_calls.h`: a GTK nested loop,
avahi's loop with no end, libsecret's blocking calls, a poll with no time-out, a wait on the node
with no deadline) outside the modules its row names, the ones that wrap it.

Prints each fault as `path:line: what` and exits 1 when there is any.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
PROGRAM = "app"
ROOM = "waits"

LINE_RULES = [
    (re.compile(r"\bg_\w+_sync\s*\("), "a call that blocks on the session bus or the toolkit"),
    (re.compile(r"\bstd::condition_variable(_any)?\b"), "a condition variable"),
    (re.compile(r"\bsleep_for\b|\busleep\s*\(|\bnanosleep\s*\("), "a sleep"),
    (re.compile(r"(?<![\w:.>])(?:std::|::)?(fwrite|fputs|fputc|fflush|printf|puts|putchar)\s*\("
                r"|\bfprintf\s*\(\s*stdout\b|\bstd::cout\b"
                r"|(?<![\w.>])(?:::)?write\s*\(\s*(STDOUT_FILENO|1)\s*,"),
     "a blocking write to the front end"),
]
WAITPID = re.compile(r"\bwaitpid\s*\(")
BODIES = (os.path.join(PROGRAM, "commands", "handlers"), os.path.join(PROGRAM, "shell", "plugins"))
BODY_RULES = [
    (re.compile(r"\b(TaskCondition|Handover)\b"),
     "an owner's condition in a command's body (it waits through what its command is given)"),
]
CONNECTION_OWNERS = (os.path.join(PROGRAM, "connection"),)
CONNECTION_SLOT = os.path.join(PROGRAM, "state", "connection_slot.")
CURRENT_CONNECTION = re.compile(r"(?:\.|->)\s*current\s*\(\s*\)")
CURRENT_CONNECTION_FAULT = ("the current connection asked for outside its owners (what a command "
                            "starts holds the connection it works on)")
TEST_SCOPES = re.compile(r'^[ \t]*#[ \t]*include\s*[<"]app/waits/scopes_for_tests\.h[>"]', re.M)


def code_of(text):
    """The text with comments removed and string and character literals emptied, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif text.startswith('R"', i):
            open_end = text.find("(", i)
            delimiter = text[i + 2:open_end]
            end = text.find(")" + delimiter + '"', open_end)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_text(code, start):
    """The text of the call whose name ends just before the parenthesis at or after `start`."""
    open_at = code.index("(", start)
    depth = 0
    for j in range(open_at, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return code[open_at:j + 1]
    return code[open_at:]


def test_scope_faults(path, text):
    return ["%s:%d: the tests' own scopes, included in the program"
            % (path, text.count("\n", 0, match.start()) + 1)
            for match in TEST_SCOPES.finditer(text)]


def in_folders(path, folders):
    return any(path == folder or path.startswith(folder + os.sep) for folder in folders)


def current_connection_faults(path, text):
    if in_folders(os.path.dirname(path), CONNECTION_OWNERS) or path.startswith(CONNECTION_SLOT):
        return []
    return ["%s:%d: %s" % (path, number, CURRENT_CONNECTION_FAULT)
            for number, line in enumerate(code_of(text).split("\n"), 1)
            if CURRENT_CONNECTION.search(line)]


OUTSIDE_CALLS = os.path.join("core", "outside_calls.h")
BOTH_PROGRAMS = ("app", "client", "core", "platform", "node", "net", "release", "tunnel",
                 "identity")
FORM_ROW = re.compile(r'^\{R"re\((.*?)\)re",\s*"([^"]*)",\s*"([^"]*)"\},\s*$', re.M)


def synchronous_forms(root):
    """The declared synchronous forms: (pattern, what, wrappers) of each row."""
    path = os.path.join(root, OUTSIDE_CALLS)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [(re.compile(pattern), what, wrappers.split())
            for pattern, what, wrappers in FORM_ROW.findall(text)]


def wrapped_by(path, wrappers):
    for wrapper in wrappers:
        wrapper = os.path.normpath(wrapper)
        if path == wrapper or path.startswith(wrapper + os.sep):
            return True
    return False


def outside_call_faults(path, text, forms):
    found = []
    code = code_of(text)
    for rule, what, wrappers in forms:
        if wrapped_by(path, wrappers):
            continue
        for number, line in enumerate(code.split("\n"), 1):
            if not rule.search(line):
                continue
            if wrappers:
                found.append("%s:%d: %s outside the module that wraps it (%s)"
                             % (path, number, what, " ".join(wrappers)))
            else:
                found.append("%s:%d: %s, which no module makes any more" % (path, number, what))
    return found


def faults_of(path, text):
    code = code_of(text)
    found = []
    folder = os.path.dirname(path)
    rules = LINE_RULES + (BODY_RULES if in_folders(folder, BODIES) else [])
    for number, line in enumerate(code.split("\n"), 1):
        for rule, what in rules:
            if rule.search(line):
                found.append("%s:%d: %s" % (path, number, what))
    for match in WAITPID.finditer(code):
        if "WNOHANG" not in call_text(code, match.start()):
            number = code.count("\n", 0, match.start()) + 1
            found.append("%s:%d: a wait for a child process that blocks (waitpid without "
                         "WNOHANG)" % (path, number))
    return found


def main():
    program = os.path.join(ROOT, PROGRAM)
    faults = []
    for folder, subfolders, files in os.walk(program):
        subfolders.sort()
        relative = os.path.relpath(folder, ROOT)
        in_room = relative.split(os.sep)[:2] == [PROGRAM, ROOM]
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(relative, name)
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            faults.extend(test_scope_faults(path, text))
            faults.extend(current_connection_faults(path, text))
            if not in_room:
                faults.extend(faults_of(path, text))
    forms = synchronous_forms(ROOT)
    for tree in BOTH_PROGRAMS:
        for folder, subfolders, files in os.walk(os.path.join(ROOT, tree)):
            subfolders.sort()
            relative = os.path.relpath(folder, ROOT)
            for name in sorted(files):
                path = os.path.join(relative, name)
                if not name.endswith((".cpp", ".h")) or path == OUTSIDE_CALLS:
                    continue
                with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                    faults.extend(outside_call_faults(path, f.read(), forms))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
