#!/usr/bin/env python3
"""What the command line leaves on the user's terminal and writes to it, with standard input,
output and error on one pseudo-terminal as a shell gives them: however a command that watches
its input or its output's reader ends, the terminal's shared flags are as they were (a
non-blocking terminal fails the next program's reads); a tool server typed at a terminal whose
output another program made non-blocking answers everything; a node's transcript and a peer's
payload reach the terminal with their controls visible (and a pipe unchanged); a question left
without an answer's line break has its line ended before what follows.
Usage: terminal_use_test.py KORVEL TESTNODE"""

import fcntl
import json
import os
import pty
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
SESSION = "0e0e0e0e-0000-4000-8000-000000000001"
TEAM = "0b0b0b0b-0000-4000-8000-000000000002"
FROM = "0c0c0c0c-0000-4000-8000-000000000003"
OTHER = "0c0c0c0c-0000-4000-8000-000000000004"
STAMP = "2026-01-02T03:04:05Z"
# What a session's output and a peer's words may hold: a title change, the alternate screen, a
# hidden cursor, mouse reports, bracketed paste, colour; C1 controls (CSI, NEL) and a
# right-to-left override, which a terminal runs or which reorders what follows.
TRANSCRIPT = ("\x1b]0;T\x07\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?2004h\x1b[31mred\r\n"
              "tab\there\n")
PAYLOAD = "a\u009b31mb\u0085c\u202ed"
OUTPUT = {"type": "output", "session_id": SESSION, "seq": 1, "data": "streaming-now"}
INBOX_ENTRY = {"seq": 1, "from_session_id": FROM, "payload": PAYLOAD, "delivered_at": STAMP}
FIXTURE = {
    "send_input": [
        {"when": {"input": "finish"},
         "replies": [OUTPUT, {"type": "session_completed", "session_id": SESSION,
                              "exit_code": 0}]},
        {"when": {"input": "refuse"}, "replies": [{"type": "error", "message": "refused"}]},
        {"replies": [OUTPUT]},
    ],
    "get_team_inbox": [
        {"when": {"session_id": FROM},
         "replies": [{"type": "team_inbox", "team_id": TEAM, "session_id": FROM,
                      "messages": [INBOX_ENTRY], "next_seq": 2}]},
        {"replies": [{"type": "error", "message": "no such session"}]},
    ],
    "export_session": [{"type": "session_export", "session_id": SESSION, "filename": "t.txt",
                        "content": TRANSCRIPT}],
    "rotate_cluster_token": {"no_reply": True},
}
PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n'
# A tool server's end at a signal is the end of its input; another command ends with the
# conventional status. SIGQUIT is not caught where no secret prompt is open: its default action
# ends the program, and the status is taken where it is caught.
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class OnTerminal:
    """korvel with its standard input, output and error on one new pseudo-terminal (echo off,
    as a program that types to it sets it, unless `echo`); what it shows is gathered from the
    terminal's other side."""

    def __init__(self, args, env, cwd, echo=False, non_blocking_before=False):
        self.leader, self.follower = pty.openpty()
        if not echo:
            modes = termios.tcgetattr(self.follower)
            modes[3] &= ~termios.ECHO
            termios.tcsetattr(self.follower, termios.TCSANOW, modes)
        if non_blocking_before:
            flags = fcntl.fcntl(self.follower, fcntl.F_GETFL)
            fcntl.fcntl(self.follower, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        self.flags_before = fcntl.fcntl(self.follower, fcntl.F_GETFL)
        self.shown = b""
        self.proc = subprocess.Popen([KORVEL, *args], stdin=self.follower, stdout=self.follower,
                                     stderr=self.follower, env=env, cwd=cwd,
                                     start_new_session=True, preexec_fn=no_core_files)
        self.guard = process_end.killed_past(self.proc, node_cli.HUNG_AFTER)
        self.guard.__enter__()

    def flags(self):
        """The flags of the terminal's open file description, which the test shares."""
        return fcntl.fcntl(self.follower, fcntl.F_GETFL)

    def type(self, data):
        os.write(self.leader, data)

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.leader], [], [], left)
            if not ready:
                return
            try:
                chunk = os.read(self.leader, 65536)
            except OSError:  # the terminal's last user has gone
                return
            if not chunk:
                return
            self.shown += chunk

    def read_until(self, test, seconds=node_cli.LIMIT):
        """Reads until `test(shown)` holds; false when the limit passed first."""
        end = time.monotonic() + seconds
        while not test(self.shown):
            if time.monotonic() > end or self.proc.poll() is not None:
                self.read_for(0.2)
                return test(self.shown)
            self.read_for(0.05)
        return True

    def end(self, statuses):
        """Waits (bounded) for the end, reading what it shows meanwhile; its status must be one
        of `statuses` (a negative one: the signal the test sent on purpose)."""
        end = time.monotonic() + node_cli.LIMIT
        while self.proc.poll() is None and time.monotonic() < end:
            self.read_for(0.05)
        try:
            code = self.proc.wait(timeout=max(0.1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            code = None
        self.read_for(0.2)
        if code is None or code not in statuses:
            raise process_end.EndedBadly("korvel ended with %s, not one of %s; it showed %r" % (
                process_end.describe(code), statuses, self.shown[-300:]))
        return code

    def close(self):
        self.guard.__exit__(None, None, None)
        os.close(self.follower)
        os.close(self.leader)


class WithNode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, FIXTURE)
        cls.cwd = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        cls.cwd.cleanup()

    def on_terminal(self, args, **options):
        return OnTerminal(args, self.node.env(KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=FROM),
                          self.cwd.name, **options)


def shows(text):
    return lambda shown: text in shown


def answered(count):
    return lambda shown: shown.count(b'"result"') >= count


class TerminalFlagsAfterEachEnd(WithNode):
    """The commands that watch their input or their output's reader leave the terminal's flags
    as they found them (blocking) while they run and after every end: normal, an error, each
    signal, the end of input."""

    SERVERS = [["mcp"], ["agent", "mcp"], ["team", "mcp"], ["report", "mcp"]]

    def cases(self):
        # (name, arguments, what shows once it watches, what ends it, the statuses it may end
        # with)
        send = ["send", SESSION]
        inbox = ["team", "inbox", TEAM, "--watch", "--session"]
        streaming = shows(b"streaming-now")
        payload = shows(b'"seq":1')
        yield "send, finished", send + ["finish"], None, None, [0]
        yield "send, refused", send + ["refuse"], None, None, [1]
        yield "team inbox --watch, refused", inbox + [OTHER], None, None, [1]
        for sig in SIGNALS:
            yield (f"send, {sig.name}", send + ["wait"], streaming, sig,
                   [128 + sig, -sig])
            yield (f"team inbox --watch, {sig.name}", inbox + [FROM], payload, sig,
                   [128 + sig, -sig])
        for server in self.SERVERS:
            name = " ".join(server)
            ping = answered(1)
            yield f"{name}, end of input", server, ping, b"\x04", [0]
            yield f"{name}, a line that is not UTF-8", server, ping, b"\xff\n", [1]
            for sig in SIGNALS:
                yield f"{name}, {sig.name}", server, ping, sig, [0, 128 + sig, -sig]

    def test_each_end_leaves_the_terminal_blocking(self):
        for name, args, watching, ending, statuses in self.cases():
            with self.subTest(name):
                run = self.on_terminal(args)
                try:
                    self.assertFalse(run.flags_before & os.O_NONBLOCK)
                    if args[-1] == "mcp":
                        run.type(PING)
                    if watching is not None:
                        self.assertTrue(run.read_until(watching), run.shown)
                        # Its watches are set once it shows this; a moment more for their
                        # first wait.
                        run.read_for(0.3)
                        self.assertEqual(run.flags(), run.flags_before, "while it runs")
                    if isinstance(ending, bytes):
                        run.type(ending)
                    elif ending is not None:
                        run.proc.send_signal(ending)
                    run.end(statuses)
                    self.assertEqual(run.flags(), run.flags_before, run.shown[-300:])
                finally:
                    run.close()


class ToolServerOnANonBlockingTerminal(WithNode):
    """A tool server typed at a terminal that another program left non-blocking, whose reader
    falls behind its answers, waits for room instead of failing its write, answers every
    request and ends with success at the end of its input; it leaves the flags as it found
    them."""

    REQUESTS = 40

    def test_every_request_is_answered(self):
        run = self.on_terminal(["mcp"], non_blocking_before=True)
        try:
            for n in range(1, self.REQUESTS + 1):
                run.type(json.dumps({"jsonrpc": "2.0", "id": n, "method": "tools/list"}).encode()
                         + b"\n")
            # Nothing is read for a while: the answers fill the terminal's buffer.
            time.sleep(1.0)
            self.assertTrue(run.read_until(answered(self.REQUESTS)),
                            run.shown[-300:])
            run.type(b"\x04")
            run.end([0])
            lines = [json.loads(line) for line in run.shown.replace(b"\r\n", b"\n").splitlines()
                     if line.startswith(b"{")]
            self.assertEqual([line["id"] for line in lines], list(range(1, self.REQUESTS + 1)))
            self.assertNotIn(b"Error", run.shown)
            self.assertEqual(run.flags(), run.flags_before)
        finally:
            run.close()


class NodeWordsOnATerminal(WithNode):
    """A node's transcript and a peer's payload: with their controls visible on a terminal,
    byte for byte into a pipe."""

    def test_an_exported_transcript(self):
        code, out = node_cli.run_on_terminal(KORVEL, self.node, ["export", SESSION])
        self.assertEqual(code, 0)
        self.assertNotIn(b"\x1b", out)
        self.assertNotIn(b"\x07", out)
        # The terminal's own line ends (a line feed becomes CR LF) around the visible controls.
        self.assertEqual(out, (b"\\x1b]0;T\\x07\\x1b[?1049h\\x1b[?25l\\x1b[?1000h\\x1b[?2004h"
                               b"\\x1b[31mred\\x0d\r\ntab\there\r\n"))
        code, out, _ = node_cli.run(KORVEL, self.node, ["export", SESSION])
        self.assertEqual((code, out), (0, TRANSCRIPT.encode()))

    def test_a_peers_payload_in_the_inbox(self):
        args = ["team", "inbox", TEAM, "--session", FROM]
        code, out = node_cli.run_on_terminal(KORVEL, self.node, args)
        self.assertEqual(code, 0)
        line = out.decode().removesuffix("\r\n")
        self.assertEqual(line, '{"delivered_at":"2026-01-02T03:04:05Z","from":"%s",'
                               '"payload":"a\\u009b31mb\\u0085c\\u202ed","seq":1}' % FROM)
        # The same JSON: a program reading what the terminal showed gets the payload back.
        self.assertEqual(json.loads(line)["payload"], PAYLOAD)
        code, out, _ = node_cli.run(KORVEL, self.node, args)
        self.assertEqual(code, 0)
        self.assertEqual(out, ('{"delivered_at":"2026-01-02T03:04:05Z","from":"%s",'
                               '"payload":"%s","seq":1}\n' % (FROM, PAYLOAD)).encode())


class QuestionLeftWithoutAnAnswersLineBreak(WithNode):
    """A confirmation on a terminal: an answer typed ends its line by its own echo; the end of
    input or a signal, which echo none, leave the line to the command, which ends it before what
    follows (the reason it stopped, or the shell's prompt)."""

    QUESTION = b"[y/N] "

    def test_what_follows_the_question_starts_a_line_of_its_own(self):
        cases = [
            ("an answer", b"n\n", [1], b"[y/N] n\r\nError: cancelled\r\n"),
            ("the end of input", b"\x04", [1], b"[y/N] \r\nError: cancelled\r\n"),
        ]
        for name, typed, statuses, tail in cases:
            for args in (["node", "rotate-token"], ["node", "members", "revoke", "ab" * 32]):
                with self.subTest(name, command=args[1]):
                    run = self.on_terminal(args, echo=True)
                    try:
                        self.assertTrue(run.read_until(shows(self.QUESTION)), run.shown)
                        run.type(typed)
                        run.end(statuses)
                        self.assertTrue(run.shown.endswith(tail), run.shown[-200:])
                    finally:
                        run.close()

    def test_a_signal_at_the_question(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                run = self.on_terminal(["node", "rotate-token"], echo=True)
                try:
                    self.assertTrue(run.read_until(shows(self.QUESTION)), run.shown)
                    run.read_for(0.2)
                    run.proc.send_signal(sig)
                    run.end([128 + sig])
                    # It ends quietly, the line it left ended for the shell's prompt.
                    self.assertEqual(run.shown.split(self.QUESTION, 1)[1], b"\r\n")
                finally:
                    run.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
