#!/usr/bin/env python3
"""Checks that the programs meet other accounts of the machine only through the local boundary.

Usage: check_local_boundary.py [CHECKOUT]
  CHECKOUT   the tree (default: the folder above this script's folder's parent)

The room `platform/local_boundary/` finds the programs to run or record and starts every child
with its declared environment and descriptors (docs/local-boundary.md). In every other source
(`.cpp`, `.h`) of the programs' folders it refuses:
- reading PATH (`getenv("PATH")`, `secure_getenv("PATH")`, `environment_value("PATH")`,
  `environment("PATH")`): a program is found by the room's lookup, which skips empty and relative
  entries and programs another account could have put there;
- starting or replacing a program (`posix_spawn`, `posix_spawnp`, `fork`, `vfork`, `clone`,
  `execve`, `execv`, `execvp`, `execvpe`, `execl`, `execlp`, `execle`, `fexecve`, `system`,
  `popen`): a child is started by the room, as its declaration states;
- the process environment handed on (`environ` as a call's argument; reading it is let through);
- a listener's accept (`accept(`, `accept4(`, `accept_cloexec(`, an acceptor's `accept` or
  `async_accept`) outside the room, where the peer is checked.
Comments and the text of string literals are not read (but for the name of the variable read,
on the line of its call).

The tests, benchmarks and fuzzers play the other account and are not read. The stand-in node
(`testnode/`) serves any peer with a token, as the node does.

Prints each fault as `path:line: what` and exits 1 when there is any.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_waits import code_of  # noqa: E402
ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
ROOM = os.path.join("platform", "local_boundary")
NOT_READ = {"tests", "bench", "fuzz", "frontend", "docs", "scripts", "testnode"}

ENVIRONMENT_READS = r"\b(?:secure_getenv|getenv|environment_value|environment)\s*\(\s*"
PATH_CALL = re.compile(ENVIRONMENT_READS + r'""\s*\)')
PATH_READ = re.compile(ENVIRONMENT_READS + r'"PATH"\s*\)')
PATH_FAULT = "PATH read outside the local boundary (find a program with its lookup)"
STRING_FREE_RULES = [
    (re.compile(r"(?<![\w.>])(?:std::|::)?(?:posix_spawnp?|fork|vfork|clone|execve|execv|execvp|"
                r"execvpe|execl|execlp|execle|fexecve|system|popen)\s*\("),
     "a program started outside the local boundary (declare the child and start it there)"),
    (re.compile(r"[(,]\s*(?:::)?environ\s*[,)]"),
     "the process environment handed on outside the local boundary"),
    (re.compile(r"(?<![\w.>])(?:::)?accept4?\s*\(|\baccept_cloexec\s*\(|"
                r"\bacceptor\w*\s*(?:\.|->)\s*(?:async_)?accept\s*\("),
     "a listener's accept outside the local boundary, where its peer is checked"),
]


def faults_of(path, text):
    code = code_of(text)
    raw_lines = text.split("\n")
    found = []
    for number, line in enumerate(code.split("\n"), 1):
        # The variable's name is a string literal, emptied in the code: the call is found there
        # (outside comments) and its name read on the same line of the text.
        if PATH_CALL.search(line) and PATH_READ.search(raw_lines[number - 1]):
            found.append((number, PATH_FAULT))
    for rule, what in STRING_FREE_RULES:
        for match in rule.finditer(code):
            found.append((code.count("\n", 0, match.start()) + 1, what))
    return ["%s:%d: %s" % (path, number, what) for number, what in sorted(found)]


def sources(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        top = relative.split(os.sep)[0]
        if relative == ".":
            subfolders[:] = sorted(d for d in subfolders
                                   if d not in NOT_READ and not d.startswith((".", "build")))
        else:
            subfolders.sort()
        if top in NOT_READ:
            continue
        in_room = relative == ROOM or relative.startswith(ROOM + os.sep)
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and not in_room and relative != ".":
                yield os.path.join(relative, name)


def main():
    faults = []
    for path in sources(ROOT):
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        faults.extend(faults_of(path, text))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
