#!/usr/bin/env python3
"""Runs a suite that drives korvel against korvel-testnode, with the program given, where that
program can talk to a node on this system.

A Windows program sends its token to a plain loopback port only once the system has said which
account holds the port; a system whose TCP listing names no process for a socket (Wine's) leaves
it no way to tell, and every command that talks to a plain node is refused (node_commands_test
checks those refusals). There a suite whose nodes can speak TLS (--tls: their node's identity is
pinned, so the token goes only to the holder of its key) runs over TLS, whole or the cases named
after the programs (those Wine can show: the suite takes their names after its two programs); of
another, the cases named, which talk to no node, run alone, or, with none named, the suite is
skipped (77).

Usage: node_suite.py [--tls] SUITE.py KORVEL KORVEL_TESTNODE [CASE...]"""

import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "korvel"))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

SKIP = 77
UNKNOWN_HOLDER = b"the system's TCP listing names no process for the socket), so the token was not sent"


def holder_unknown(korvel, testnode):
    node = node_cli.Node(testnode, {"list_sessions": [{"type": "session_list", "sessions": []}]},
                         tls=False)
    try:
        done = subprocess.run([*shlex.split(korvel), "ls"], stdin=subprocess.DEVNULL,
                              capture_output=True, env=node.env(), timeout=600)
        process_end.no_signal(done, "korvel ls")
        return done.returncode == 1 and UNKNOWN_HOLDER in done.stderr
    finally:
        node.close()


def main(argv):
    over_tls = argv[1:2] == ["--tls"]
    if over_tls:
        argv = argv[1:]
    if len(argv) < 4:
        sys.exit(__doc__)
    suite, korvel, testnode = argv[1:4]
    cases = argv[4:]
    unknown = holder_unknown(korvel, testnode)
    if unknown and over_tls:
        print("%s: every node speaks TLS, its identity pinned: this system's TCP listing names no "
              "process for a socket (Wine's cannot), so the program sends no token to a plain "
              "node's port%s" % (os.path.basename(suite),
                                 "; the cases run: " + " ".join(cases) if cases else ""),
              flush=True)
        return subprocess.run([sys.executable, suite, korvel, testnode, *cases],
                              env={**os.environ, node_cli.TLS_VARIABLE: "1"}).returncode
    if unknown and cases:
        print("%s: only the cases that talk to no node run: this system's TCP listing names no "
              "process for a socket (Wine's cannot), so the program sends no token to any node"
              % os.path.basename(suite), flush=True)
        return subprocess.run([sys.executable, suite, korvel, testnode, *cases]).returncode
    if unknown:
        print("skipped: %s: this system's TCP listing names no process for a socket (Wine's "
              "cannot), so the program cannot tell which account holds a node's port and "
              "sends no token to any; its cases talk to a node" % os.path.basename(suite))
        return SKIP
    sys.stdout.flush()
    return subprocess.run([sys.executable, suite, korvel, testnode]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
