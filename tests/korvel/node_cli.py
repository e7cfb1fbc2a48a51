"""Runs the built korvel as a user does, against korvel-testnode on loopback with a fixture and
--record: the pieces the command tests of this folder share."""

import json
import os
import pty
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

TOKEN = "project-test-token"
LIMIT = 30  # seconds for any one process
# A command still running this long after its start is killed as hung (process_end.killed_past):
# room for the few waits of LIMIT a case makes of it.
HUNG_AFTER = 3 * LIMIT
# A run of the program is hung past this: LIMIT, but for the Windows program under Wine, whose run
# on a loaded machine may wait that long for Wine's own services.
PROGRAM_LIMIT = 600 if os.environ.get("KORVEL_WINDOWS_BUILD") else LIMIT
# With this set in the test's environment every node speaks TLS and the program is given its
# identity to pin: a system where the program cannot tell who holds a plain loopback port (Wine's)
# runs the suites over TLS (tests/windows_program/node_suite.py).
TLS_VARIABLE = "KORVEL_TEST_NODE_TLS"
# The variables of the test's environment the program runs with: the Windows build a wrapper
# (tests/support/windows_korvel) runs, which must be the build the test names.
KEPT = ("KORVEL_WINDOWS_BUILD",)


def clean_environment():
    """The test's environment without the program's own variables, but those KEPT."""
    return {k: v for k, v in os.environ.items()
            if k in KEPT or not k.startswith(("KORVEL_", "OLMET_", "CLAUDE_", "CODEX_"))}


class Node:
    """A stand-in node answering from `fixture`, recording what it receives; `extra` are more of
    its options. With `own_session` it runs in a session of its own, so that a test may stop it
    (SIGSTOP) without the kernel hanging up the test's process group when another of its
    processes ends meanwhile. With `tls` (by default, TLS_VARIABLE set) it speaks TLS, and the
    program's environment pins its identity."""

    def __init__(self, testnode, fixture, host="127.0.0.1", extra=(), own_session=False,
                 tls=None):
        self.host = host
        self.tls = bool(os.environ.get(TLS_VARIABLE)) if tls is None else tls
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "fixture.json")
        with open(path, "w") as f:
            json.dump(fixture, f)
        self.record_path = os.path.join(self.dir.name, "record.jsonl")
        self.record_seen = 0
        self.proc = subprocess.Popen(
            [testnode, "--host", host, "--port", "0", "--token", TOKEN, "--fixture", path, "--record",
             self.record_path, "--exit-on-stdin-close", *(["--tls"] if self.tls else []),
             *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=own_session)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("listening on "), line
        self.port = int(line.rsplit(":", 1)[1])
        self.identity = None
        if self.tls:
            said = self.proc.stdout.readline().decode().split()
            assert said[:1] == ["identity"] and len(said) == 2, said
            self.identity = said[1]

    def requests(self):
        """Every request recorded since the last call, read as JSON. The node appends while we
        read, so only whole lines are taken and the file is never cut: a cut would lose a line
        written between reading and cutting."""
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, "rb") as f:
            f.seek(self.record_seen)
            text = f.read()
        whole = text[:text.rfind(b"\n") + 1]
        self.record_seen += len(whole)
        return [json.loads(line) for line in whole.decode().splitlines() if line.strip()]

    def env(self, **extra):
        env = clean_environment()
        env["HOME"] = self.dir.name
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir.name, "config")
        env["KORVEL_HOST"] = self.host
        env["KORVEL_PORT"] = str(self.port)
        env["KORVEL_TOKEN"] = TOKEN
        if self.tls:
            env["KORVEL_TLS"] = "true"
            env["KORVEL_IDENTITY"] = self.identity
        env.update(extra)
        return env

    def close(self):
        """Ends the node in its orderly way (the end of its input) and checks it ended with
        status 0."""
        try:
            self.proc.stdin.close()
            process_end.expect_end(self.proc, "korvel-testnode", 0, 10)
        finally:
            self.proc.stdout.close()
            self.dir.cleanup()


def write_script(path, body):
    """A shell program at `path` that runs `body`."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def run(korvel, node, args, stdin=b"", env=None):
    """(status, stdout bytes, stderr text) of `korvel ARGS` with stdout a pipe."""
    done = subprocess.run([korvel] + args, input=stdin, capture_output=True,
                          env=env or node.env(), timeout=PROGRAM_LIMIT)
    process_end.no_signal(done, "korvel " + " ".join(args[:2]))
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def run_on_terminal(korvel, node, args):
    """(status, stdout bytes) of `korvel ARGS` with stdout a terminal."""
    leader, follower = pty.openpty()
    try:
        proc = subprocess.Popen([korvel] + args, stdin=subprocess.DEVNULL, stdout=follower,
                                stderr=subprocess.DEVNULL, env=node.env())
        os.close(follower)
        follower = -1
        out = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal's other side has closed
                break
            if not chunk:
                break
            out += chunk
        proc.wait(PROGRAM_LIMIT)
        process_end.no_signal(proc, "korvel " + " ".join(args[:2]))
        return proc.returncode, out
    finally:
        if follower >= 0:
            os.close(follower)
        os.close(leader)


class GroupAgainstNode(unittest.TestCase):
    """The commands of one group against a node answering from FIXTURE; the programs are set by
    the test file from its arguments."""

    KORVEL = TESTNODE = None
    FIXTURE = {}
    GROUP = []

    @classmethod
    def setUpClass(cls):
        cls.node = Node(cls.TESTNODE, cls.FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def korvel(self, *args, stdin=b"", env=None):
        """(status, stdout text, stderr text, the requests the node recorded) of one run."""
        self.node.requests()
        code, out, err = run(self.KORVEL, self.node, self.GROUP + list(args), stdin, env)
        return code, out.decode(), err, self.node.requests()
