#!/usr/bin/env python3
"""Checks that every wait, pause and terminal change of the command line belongs to its command's
scope.

Usage: check_command_waits.py [CHECKOUT]
  CHECKOUT   the tree (default: the folder above this script's folder's parent)

A command of `client/` ends with its scope (`client/scope/`): a signal or a failed output stops
its runtime, which ends every coroutine wait at once; a blocking wait ends only when it looks at
the command's end. So in every source of `client/` (`.cpp`, `.h`) outside `client/scope/` this
refuses:
- a sleep (`sleep_for`, `sleep_until`, `sleep(`, `usleep(`, `nanosleep(`): a blocking loop pauses
  with `scope::pause_blocking`, which ends at a signal;
- a change to a terminal's modes (`tcsetattr(`, `cfmakeraw(`): made with `scope::EchoOff`, which
  a signal's end gives back;
- another program run, a file copied or a loop of its own run without the command's end
  (`platform::run_program(`, `copy_file(`, an `io_context` but the entry's runtime): made with
  `scope::run_program`, `files::copy_contents` or `files::copy_file_durably` handed
  `scope::stop_descriptor`, and `scope::run_on_own_loop` (`client/scope/blocking_steps.h`),
  which end at once at a signal;
- the machine's services made without the command's end (`platform::make_service_backend(`):
  made with `scope::service_backend`, whose systemctl runs end at a signal;
- a signal's handling (`sigaction(`, `signal(`, `sigprocmask(`): the scope's
  (`scope::CommandEnding`) is the program's.
- the scopes made for tests (`#include "client/scope/scopes_for_tests.h"`): in the program only
  the entry makes a command's scope, which every command, stream and loop is handed.
In the command bodies (`client/commands/`) and the tool bodies with the frame they run in
(`client/mcp/`, `client/tool_framework/`) it also refuses a timer of its own (`steady_timer`,
`system_timer`, `deadline_timer`): a command's loop pauses with `CommandScope::pause`, and a tool
call's with its call's scope (`ToolContext::scope`), which the scope's end ends.
Comments and the text of string literals are not read, save the name an include names.

Prints each fault as `path:line: what` and exits 1 when there is any.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_waits import code_of  # noqa: E402

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
PROGRAM = "client"
ROOM = os.path.join(PROGRAM, "scope")
BODIES = [os.path.join(PROGRAM, folder) for folder in ("commands", "mcp", "tool_framework")]

LINE_RULES = [
    (re.compile(r"\bsleep_for\b|\bsleep_until\b|(?<![\w.>])(?:::)?(?:u|nano)?sleep\s*\("),
     "a sleep outside the command's scope (scope::pause_blocking ends at a signal)"),
    (re.compile(r"(?<![\w.>])(?:::)?(?:tcsetattr|cfmakeraw)\s*\("),
     "a terminal mode changed outside the command's scope (scope::EchoOff gives it back)"),
    (re.compile(r"\bplatform::run_program\s*\("),
     "another program run outside the command's scope (scope::run_program ends it at a signal)"),
    (re.compile(r"\bplatform::make_(?:service|systemd)_backend\s*\("),
     "services whose systemctl runs outlive the command (scope::service_backend ends them)"),
    (re.compile(r"(?<![\w.>])(?:std::filesystem::|fs::|::)?copy_file\s*\("),
     "a copy that runs on at a signal (files::copy_file_durably with scope::stop_descriptor)"),
    (re.compile(r"(?<![\w.>])(?:::|std::)?(?:sigaction|signal|sigprocmask)\s*\("),
     "a signal handled outside the command's scope (scope::CommandEnding)"),
]
# The entry makes the command's runtime, the one loop the scope stops by itself.
ENTRY = os.path.join(PROGRAM, "main", "entry.cpp")
LOOP_RULES = [
    (re.compile(r"\bio_context\b"),
     "a loop of its own outside the command's scope (scope::run_on_own_loop stops it at a "
     "signal)"),
]
BODY_RULES = [
    (re.compile(r"\b(?:steady_timer|system_timer|deadline_timer)\b"),
     "a timer in a command's body (it pauses with CommandScope::pause, which its scope ends)"),
]
INCLUDE_RULES = [
    (re.compile(r'^\s*#\s*include\s*[<"]client/scope/scopes_for_tests\.h[>"]'),
     "a scope made for tests (only the entry makes a command's scope)"),
]


def under(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def faults_of(path, text):
    rules = LINE_RULES + (BODY_RULES if any(under(path, body) for body in BODIES) else [])
    rules += LOOP_RULES if path != ENTRY else []
    found = []
    for number, line in enumerate(code_of(text).split("\n"), 1):
        for rule, what in rules:
            if rule.search(line):
                found.append("%s:%d: %s" % (path, number, what))
    for number, line in enumerate(text.split("\n"), 1):
        for rule, what in INCLUDE_RULES:
            if rule.search(line):
                found.append("%s:%d: %s" % (path, number, what))
    return found


def main():
    faults = []
    for folder, subfolders, files in os.walk(os.path.join(ROOT, PROGRAM)):
        subfolders.sort()
        relative = os.path.relpath(folder, ROOT)
        if under(relative, ROOM):
            continue
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(relative, name)
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                faults.extend(faults_of(path, f.read()))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
