#!/usr/bin/env python3
"""How a command ends when its reader goes away or a signal comes: the streaming commands end
at once, with the reason, when the reader of their output closes it after a few bytes; a signal
at a secret prompt on a terminal ends the command with the conventional status and gives the
terminal its echo back; a self-update ends at a signal or a full output wherever it fetches; a
command whose output failed, or that a signal ended at a question, sends nothing more.
Usage: command_ends_test.py KORVEL TESTNODE [RELEASE_SIGN] (the update's cases need the signer of
a test build)"""

import contextlib
import errno
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "factory_cli"))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = RELEASE_SIGN = None
RELEASE_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                              "release_server.py")
SESSION = "0e0e0e0e-0000-4000-8000-000000000001"
TEAM = "0b0b0b0b-0000-4000-8000-000000000002"
FROM = "0c0c0c0c-0000-4000-8000-000000000003"
STAMP = "2026-01-02T03:04:05Z"
# More than the reader takes, in one chunk: what follows it never comes.
OUTPUT = {"type": "output", "session_id": SESSION, "seq": 1, "data": "x" * 40}
SESSION_INFO = {"id": SESSION, "name": "t", "mode": "pty", "working_dir": "/w", "model": None,
                "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}
FIXTURE = {
    "attach": [{"type": "attached", "session_id": SESSION}, OUTPUT],
    "send_input": [OUTPUT],
    "open_terminal": [{"type": "terminal_opened", "session": SESSION_INFO}],
    "get_team_inbox": [{"type": "team_inbox", "team_id": TEAM, "session_id": FROM,
                        "messages": [{"seq": 1, "from_session_id": FROM, "payload": "y" * 40,
                                      "delivered_at": STAMP}],
                        "next_seq": 2}],
    "read_project_file": [{"type": "project_file_content", "path": "a.txt", "sha256": "ab",
                           "content": "one\n", "project_id": "{{request.project_id}}"}],
    "write_project_file": [{"type": "project_file_saved", "path": "{{request.path}}",
                            "sha256": "s", "project_id": "{{request.project_id}}"}],
    "set_pairing_secret": {"no_reply": True},
    "team_wait": {"no_reply": True},
}
READER_TAKES = 10
# A command whose reader has gone ends quietly, with the status a pipeline's tools end with there
# (128 plus SIGPIPE).
READER_GONE = 141
# How soon a stream notices its reader left: a hang guard, not a measurement.
END_WITHIN = 1.0
# Each other signal whose default action would end a program and that another process may send:
# a request to end as SIGTERM is, with 128 plus its number (a tool server with success). A fault's
# signal (SIGSEGV ... SIGXFSZ) is one only as another process sends it, as here; each of these
# ended a command by the signal, with no word.
REQUESTS_FROM_OUTSIDE = (
    signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
    signal.SIGSTKFLT, signal.SIGPWR, signal.SIGIO, signal.SIGTRAP, signal.SIGSYS,
    signal.SIGRTMIN, signal.SIGRTMIN + 4, signal.SIGRTMAX,
    signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT, signal.SIGXFSZ)


def signal_name(sig):
    """The signal's name, as `kill -l` gives the realtime ones."""
    if signal.SIGRTMIN < sig < signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)
    return signal.Signals(sig).name


class WithNode(unittest.TestCase):
    """Cases against one stand-in node answering from the file's fixture."""

    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()


class ReaderLeaves(WithNode):
    """Each streaming command, its output read by a reader that takes 10 bytes and closes it,
    ends at once and quietly."""

    CASES = [
        ["attach", SESSION],
        ["send", SESSION, "hello"],
        ["open", "--dir", "/w"],
        ["team", "inbox", TEAM, "--session", FROM, "--watch"],
    ]

    def test_each_stream_ends_with_the_reason_once_its_reader_leaves(self):
        for args in self.CASES:
            with self.subTest(command=" ".join(args[:2])):
                proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self.node.env())
                with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                    taken = b""
                    deadline = time.monotonic() + node_cli.LIMIT
                    while len(taken) < READER_TAKES and time.monotonic() < deadline:
                        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
                        if ready:
                            chunk = os.read(proc.stdout.fileno(), READER_TAKES - len(taken))
                            if not chunk:
                                break
                            taken += chunk
                    self.assertEqual(len(taken), READER_TAKES)
                    proc.stdout.close()
                    process_end.expect_end(proc, "korvel " + args[0], READER_GONE, END_WITHIN)
                    self.assertNotIn(b"Error", proc.stderr.read())


# A command whose terminal's window closed ends as the hang-up's signal ends it (128 plus SIGHUP).
CONSOLE_CLOSED = 129


def controlling_terminal():
    """In the child, after its new session: its standard input, a terminal, becomes the session's
    controlling one, so that closing the window sends the hang-up's signal too."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class TerminalCloses(WithNode):
    """Each streaming command, on a terminal whose window closes (the terminal's other side shut)
    while the stream waits, ends as the console closed, never as a reader gone: on its controlling
    terminal (the hang-up's signal comes as the writes start failing, in either order) and on one
    it only writes to (the failing writes and the watch of the output tell it alone). Several runs
    each, as the order varies from run to run; a pipe's reader gone is ReaderLeaves'."""

    CASES = [["attach", SESSION], ["open", "--dir", "/w"]]
    RUNS = 3

    def test_each_stream_ends_as_the_console_closed(self):
        for args in self.CASES:
            for controlling in (True, False):
                for run in range(self.RUNS):
                    with self.subTest(command=args[0], controlling=controlling, run=run):
                        leader, follower = pty.openpty()
                        try:
                            proc = subprocess.Popen(
                                [KORVEL] + args, stdin=follower, stdout=follower,
                                stderr=follower, env=self.node.env(), start_new_session=True,
                                preexec_fn=controlling_terminal if controlling else None)
                        finally:
                            os.close(follower)
                        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                            try:
                                read_until(leader, b"x" * READER_TAKES if args[0] == "attach"
                                           else b"\n")
                            finally:
                                os.close(leader)
                            process_end.expect_end(proc, "korvel " + args[0], CONSOLE_CLOSED,
                                                   node_cli.LIMIT)

    # Commands started on a terminal whose window has closed already: each write fails, and the
    # parse's own text, a command's end and a stream's writes each end as the console closed.
    ALREADY_CLOSED = [["--help"], ["version"], ["attach", SESSION], ["open", "--dir", "/w"]]

    def test_each_command_on_a_closed_terminal_ends_as_the_console_closed(self):
        for args in self.ALREADY_CLOSED:
            with self.subTest(command=args[0]):
                leader, follower = pty.openpty()
                os.close(leader)
                try:
                    proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL,
                                            stdout=follower, stderr=follower,
                                            env=self.node.env())
                finally:
                    os.close(follower)
                process_end.expect_end(proc, "korvel " + args[0], CONSOLE_CLOSED, node_cli.LIMIT)


class SignalAtEachPointOfTheStart(WithNode):
    """`attach` sent SIGTERM at points spread over its start, from its first instant to its
    stream (its handlers being installed, its scope made, its connection made, its attach asked):
    wherever the signal comes, the command ends within a bound, by the signal. Before its handlers
    are installed the signal's default action ends it; after, its own end with 143."""

    POINTS = 24

    def start(self):
        return subprocess.Popen([KORVEL, "attach", SESSION], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=self.node.env())

    def test_a_signal_anywhere_in_the_start_ends_the_command(self):
        # How long this machine takes to reach the stream, once, to spread the points over it.
        proc = self.start()
        began = time.monotonic()
        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
            read_until(proc.stderr.fileno(), b"Streaming output")
            start = time.monotonic() - began
            proc.send_signal(signal.SIGTERM)
            process_end.expect_end(proc, "korvel attach", 128 + signal.SIGTERM, 10)
        for point in range(self.POINTS + 1):
            after = start * point / self.POINTS
            with self.subTest(after_ms=round(after * 1000, 1)):
                proc = self.start()
                with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                    time.sleep(after)
                    proc.send_signal(signal.SIGTERM)
                    try:
                        code = proc.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        self.fail("korvel attach did not end within 10 s of a SIGTERM sent "
                                  "%.1f ms after its start" % (after * 1000))
                    self.assertIn(code, (128 + signal.SIGTERM, -signal.SIGTERM),
                                  process_end.describe(code))
                    proc.stderr.close()


class ReaderGoneBeforeTheOutput(WithNode):
    """Each printer of the command line's output, into a pipe whose reader has gone (`korvel tool
    ls | head -1`), ends quietly with the status of SIGPIPE."""

    CASES = [["tool", "ls"], ["file", "read", "11111111-2222-4333-8444-555555555555", "a.txt"],
             ["--help"], ["mcp"]]

    def test_each_command_ends_quietly(self):
        for args in self.CASES:
            with self.subTest(command=" ".join(args[:2])):
                out = closed_output()
                try:
                    done = subprocess.run(
                        [KORVEL] + args, stdout=out, stderr=subprocess.PIPE,
                        input=b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
                        env=self.node.env(), timeout=node_cli.LIMIT)
                finally:
                    os.close(out)
                process_end.no_signal(done, "korvel " + args[0])
                self.assertEqual(done.returncode, READER_GONE, done.stderr)
                self.assertNotIn(b"Error", done.stderr)


class UsageErrorIntoAClosedError(unittest.TestCase):
    """An option the command line does not know, told on a standard error whose reader has gone,
    ends with the usage error's status all the same, never by a signal."""

    def test_each_usage_error_ends_with_its_status(self):
        for args in (["--bogus"], ["status", "--bogus"]):
            with self.subTest(command=" ".join(args)):
                err = closed_output()
                try:
                    done = subprocess.run([KORVEL] + args, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=err,
                                          timeout=node_cli.LIMIT)
                finally:
                    os.close(err)
                process_end.no_signal(done, "korvel " + " ".join(args))
                self.assertEqual((done.returncode, done.stdout), (2, b""))


class FullDisk(WithNode):
    """A stream, or a command that prints once, whose standard output is a full disk ends at its
    first write, with the reason: only a reader gone ends a command quietly."""

    def test_each_stream_ends_at_its_first_failed_write(self):
        for args in ReaderLeaves.CASES + ReaderGoneBeforeTheOutput.CASES[:2]:
            with self.subTest(command=" ".join(args[:2])):
                with open("/dev/full", "wb") as full:
                    done = subprocess.run([KORVEL] + args, stdin=subprocess.DEVNULL, stdout=full,
                                          stderr=subprocess.PIPE, env=self.node.env(),
                                          timeout=node_cli.LIMIT)
                process_end.no_signal(done, "korvel " + args[0])
                self.assertEqual(done.returncode, 1)
                self.assertIn(b"Error: writing standard output\n\nCaused by:\n"
                              b"    No space left on device", done.stderr)


class ParseTextsOnAFailedOutput(unittest.TestCase):
    """Each text the command line's parse prints itself (help, a command's help, the version),
    its standard output a full disk or closed, fails in the words of any command's failed output,
    with status 1; into a pipe it is written whole, with success."""

    INVOCATIONS = [["--help"], ["-h"], ["--version"], ["help"], ["help", "ls"], ["ls", "--help"]]
    # (how standard output is given, what standard error holds)
    OUTPUTS = [
        ("full", "Error: writing standard output\n\nCaused by:\n    No space left on device"),
        ("closed", "Error: writing standard output\n\nCaused by:\n    Bad file descriptor"),
    ]

    def test_each_parse_text_fails_with_its_output(self):
        for args in self.INVOCATIONS:
            for output, told in self.OUTPUTS:
                with self.subTest(command=" ".join(args), output=output):
                    with open("/dev/full", "wb") as full:
                        done = subprocess.run(
                            [KORVEL] + args, stdin=subprocess.DEVNULL,
                            stdout=full if output == "full" else subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=node_cli.clean_environment(),
                            preexec_fn=None if output == "full" else lambda: os.close(1),
                            timeout=node_cli.LIMIT)
                    process_end.no_signal(done, "korvel " + args[0])
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(told, done.stderr.decode(errors="replace"))
            with self.subTest(command=" ".join(args), output="pipe"):
                done = subprocess.run([KORVEL] + args, stdin=subprocess.DEVNULL,
                                      capture_output=True, env=node_cli.clean_environment(),
                                      timeout=node_cli.LIMIT)
                process_end.no_signal(done, "korvel " + args[0])
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertTrue(done.stdout.endswith(b"\n"), done.stdout)
                self.assertIn(b"korvel", done.stdout)


class ClosedStandardDescriptors(WithNode):
    """A command started with its standard input, output or error closed uses none of its own
    descriptors in their place: a read or write of the closed one fails as it would on any
    closed descriptor, and the command ends in words; one that needs none of them does its work.
    A stream or a tool server that would go on goes on until a signal ends it."""

    PROJECT = "11111111-2222-4333-8444-555555555555"
    WRITING = "Error: writing standard output\n\nCaused by:\n    Bad file descriptor"
    READING = "Error: reading standard input\n\nCaused by:\n    Bad file descriptor"
    # (the command, its input, the descriptor closed, its status, what standard error holds,
    # or None where it goes on until a signal). A closed standard error takes none of the
    # command's log and progress lines, which end nothing: the command does its work.
    CASES = [
        (["file", "read", PROJECT, "a.txt"], b"", 0, 0, ""),
        (["file", "read", PROJECT, "a.txt"], b"", 1, 1, WRITING),
        (["file", "read", PROJECT, "a.txt"], b"", 2, 0, ""),
        (["file", "write", PROJECT, "x.txt"], b"", 0, 1, "Error: Bad file descriptor\n"),
        (["file", "write", PROJECT, "x.txt"], b"text\n", 1, 0, "Saved: x.txt\n"),
        (["file", "write", PROJECT, "x.txt"], b"text\n", 2, 0, ""),
        (["attach", SESSION], b"", 0, None, "Streaming output"),
        (["attach", SESSION], b"", 1, 1, WRITING),
        (["attach", SESSION], b"", 2, None, ""),
        (["mcp"], b"", 0, 1, READING),
        (["mcp"], b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n', 1, 1, WRITING),
        (["mcp"], b"", 2, 0, ""),
    ]

    def test_each_command_ends_with_a_closed_standard_descriptor(self):
        for args, given, closed, status, told in self.CASES:
            with self.subTest(command=" ".join(args[:2]), closed=closed):
                pipes = [subprocess.PIPE, subprocess.PIPE, subprocess.PIPE]
                proc = subprocess.Popen([KORVEL] + args, stdin=pipes[0], stdout=pipes[1],
                                        stderr=pipes[2], env=self.node.env(),
                                        preexec_fn=lambda fd=closed: os.close(fd))
                with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                    if closed != 0:
                        try:
                            proc.stdin.write(given)
                            proc.stdin.close()
                        except BrokenPipeError:
                            pass
                    if status is None:
                        # Going on is right: it ends at a signal, as any stream does.
                        time.sleep(0.5)
                        self.assertIsNone(proc.poll())
                        proc.send_signal(signal.SIGTERM)
                        process_end.expect_end(proc, "korvel " + args[0], 143, node_cli.LIMIT)
                    else:
                        process_end.expect_end(proc, "korvel " + args[0], status,
                                               node_cli.LIMIT)
                    err = b"" if closed == 2 else proc.stderr.read()
                    self.assertIn(told, err.decode(errors="replace"))


class SignalToAToolServer(unittest.TestCase):
    """A tool server ends at a signal as at the end of its input: with success, after the answers
    it owed; a call in flight is abandoned and answered with the end, in words."""

    def test_each_signal_ends_the_server_with_success(self):
        node = node_cli.Node(TESTNODE, FIXTURE)
        try:
            for command, sig in [("team", s) for s in (signal.SIGINT, signal.SIGTERM,
                                                      signal.SIGHUP)] + \
                    [(None, s) for s in REQUESTS_FROM_OUTSIDE]:
                argv = [KORVEL, command, "mcp"] if command else [KORVEL, "mcp"]
                with self.subTest(command=argv[1:], signal=signal_name(sig)):
                    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=node.env())
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        proc.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n')
                        proc.stdin.flush()
                        self.assertEqual(proc.stdout.readline(),
                                         b'{"id":1,"jsonrpc":"2.0","result":{}}\n')
                        proc.send_signal(sig)
                        process_end.expect_end(proc, " ".join(argv[1:]), 0, node_cli.LIMIT)
                        # As at SIGTERM: nothing to say.
                        self.assertEqual(proc.stderr.read(), b"")
        finally:
            node.close()


    def test_each_signal_during_a_call_answers_it_and_ends_with_success(self):
        node = node_cli.Node(TESTNODE, FIXTURE)
        env = node.env(KORVEL_TEAM_ID=TEAM, KORVEL_SESSION_ID=FROM,
                       KORVEL_DAEMON_SOCKET=f"127.0.0.1:{node.port}")
        call = json.dumps({"jsonrpc": "2.0", "id": 7, "method": "tools/call",
                           "params": {"name": "team_wait", "arguments": {}}})
        try:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(signal=sig.name):
                    asked = waits_asked(node)
                    proc = subprocess.Popen([KORVEL, "team", "mcp"], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                            env=env)
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        proc.stdin.write(call.encode() + b"\n")
                        proc.stdin.flush()
                        # The node never answers the wait: the call is in flight when the
                        # signal comes.
                        deadline = time.monotonic() + node_cli.LIMIT
                        while waits_asked(node) == asked:
                            self.assertLess(time.monotonic(), deadline, "the wait was never asked")
                            time.sleep(0.05)
                        proc.send_signal(sig)
                        line = proc.stdout.readline()
                        process_end.expect_end(proc, "korvel team mcp", 0, node_cli.LIMIT)
                        self.assertTrue(line, "the call in flight was not answered")
                        answer = json.loads(line)
                        self.assertEqual(answer["id"], 7)
                        self.assertTrue(answer["result"]["isError"], answer)
                        self.assertEqual(answer["result"]["content"][0]["text"],
                                         "error: the command is ending")
                        self.assertEqual(proc.stdout.read(), b"")
        finally:
            node.close()


def closed_output():
    """A pipe's writing end whose reader has already gone."""
    read, write = os.pipe()
    os.close(read)
    return write


def full_disk():
    return os.open("/dev/full", os.O_WRONLY)


class ErrorThatTakesNothing(WithNode):
    """A standard error that takes nothing (a full disk, closed, a pipe whose reader has gone)
    drops the command's log, banner and progress lines and ends nothing: the command answers on
    standard output and ends with its own status, a stream goes on until a signal ends it. A
    failure whose words it cannot take still ends with the failing status."""

    ERRORS = {
        "full": (full_disk, None),
        "closed": (lambda: None, lambda: os.close(2)),
        "reader gone": (closed_output, None),
    }
    # (the command, its status, what standard output holds): the list holds the sessions that
    # the cases before it made.
    CASES = [
        (["ls"], 0, rb"(No active sessions\.\n|ID +MODE +CLIENTS +DIR\n(\S+ +pty +0 +/w\n)+)"),
        (["new", "--dir", "/w"], 0, rb"Session created: \S+\n  Mode: Pty\n  Dir:  /w\n"),
        (["kill", SESSION], 1, rb""),
    ]

    def test_each_command_answers_on_its_output(self):
        for name, (opened, preexec) in self.ERRORS.items():
            for args, status, answer in self.CASES:
                with self.subTest(command=args[0], error=name):
                    err = opened()
                    try:
                        done = subprocess.run(
                            [KORVEL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=err if err is not None else subprocess.DEVNULL,
                            preexec_fn=preexec, env=self.node.env(), timeout=node_cli.LIMIT)
                    finally:
                        if err is not None:
                            os.close(err)
                    process_end.no_signal(done, "korvel " + args[0])
                    self.assertEqual(done.returncode, status, done.stdout)
                    self.assertTrue(re.fullmatch(answer, done.stdout), done.stdout)

    def test_a_stream_goes_on_without_its_progress_lines(self):
        for name, (opened, preexec) in self.ERRORS.items():
            with self.subTest(error=name):
                err = opened()
                try:
                    proc = subprocess.Popen(
                        [KORVEL, "attach", SESSION], stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE,
                        stderr=err if err is not None else subprocess.DEVNULL,
                        preexec_fn=preexec, env=self.node.env())
                finally:
                    if err is not None:
                        os.close(err)
                with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                    self.assertEqual(proc.stdout.read(len(OUTPUT["data"])), OUTPUT["data"].encode())
                    # Going on is right: it ends at a signal, as any stream does.
                    time.sleep(0.5)
                    self.assertIsNone(proc.poll())
                    proc.send_signal(signal.SIGTERM)
                    process_end.expect_end(proc, "korvel attach", 143, node_cli.LIMIT)


class NothingSentOnceTheOutputFailed(unittest.TestCase):
    """A command whose output failed sends no request after it: the factory's owner step is not
    run, the doctor asks the node for nothing more and repairs nothing."""

    # (the output, the status, what standard error says: None for the quiet end, no error told)
    OUTPUTS = [(closed_output, READER_GONE, None),
               (full_disk, 1, "Error: writing standard output\n\nCaused by:\n    "
                "No space left on device (os error 28)")]

    def test_each_command_stops_before_its_next_request(self):
        import approval_prompts_test as prompts
        import factory_commands_test as factory
        cases = [
            (["factory", "step", "run", "5e5e", "--yes"],
             factory.board_fixture(run_factory_step=[factory.result("Running")]),
             subprocess.DEVNULL, ["get_factory_board"]),
            # Its local report is written before the node is asked anything.
            (["doctor", "--fix"], prompts.DOCTOR_FIXTURE, "terminal", []),
        ]
        for args, fixture, stdin, sent in cases:
            for output, status, told in self.OUTPUTS:
                with self.subTest(command=" ".join(args[:2]), status=status):
                    node = node_cli.Node(TESTNODE, fixture)
                    leader, follower = pty.openpty()
                    out = output()
                    try:
                        # The doctor's questions would be answered yes.
                        os.write(leader, b"y\ny\ny\n")
                        done = subprocess.run(
                            [KORVEL] + args, stdin=follower if stdin == "terminal" else stdin,
                            stdout=out, stderr=subprocess.PIPE, env=node.env(),
                            timeout=node_cli.LIMIT)
                        process_end.no_signal(done, "korvel " + args[0])
                        self.assertEqual(done.returncode, status, done.stderr)
                        err = done.stderr.decode(errors="replace")
                        if told is None:
                            self.assertNotIn("Error", err)
                        else:
                            self.assertIn(told, err)
                        self.assertEqual([r.get("type") for r in node.requests()], sent)
                    finally:
                        os.close(out)
                        os.close(follower)
                        os.close(leader)
                        node.close()


def recorded_until(test, node, kind, missing):
    """The types of the requests `node` recorded, once one of `kind` is among them; the test
    fails with `missing` if none has come within the limit."""
    seen = []
    deadline = time.monotonic() + node_cli.LIMIT
    while kind not in seen:
        test.assertLess(time.monotonic(), deadline, missing)
        seen += [r.get("type") for r in node.requests()]
        time.sleep(0.05)
    return seen


@contextlib.contextmanager
def doctor_fix_on_terminal(fixture):
    """`korvel doctor --fix` reading its answers from a terminal, against a node answering from
    `fixture`: (node, proc, leader, follower). The program, the terminal and the node are ended
    after."""
    node = node_cli.Node(TESTNODE, fixture)
    leader, follower = pty.openpty()
    proc = subprocess.Popen([KORVEL, "doctor", "--fix"], stdin=follower, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=node.env())
    try:
        with process_end.killed_past(proc, node_cli.HUNG_AFTER):
            yield node, proc, leader, follower
    finally:
        os.close(follower)
        os.close(leader)
        node.close()


class SignalAtARepairQuestion(unittest.TestCase):
    """`doctor --fix` on a terminal, each signal at each of its repair questions: the signal's
    status, the echo kept, and no repair or check asked of the node after it."""

    # The requests made before the question the signal comes at, the first question first.
    BEFORE = [["cluster_status"], ["cluster_status", "remove_node"],
              ["cluster_status", "remove_node", "trust_peer_identity"]]

    def test_each_signal_at_each_question_ends_the_doctor_there(self):
        import approval_prompts_test as prompts
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for answered, sent in enumerate(self.BEFORE):
                with self.subTest(signal=sig.name, question=answered + 1), \
                        doctor_fix_on_terminal(prompts.DOCTOR_FIXTURE) as (node, proc, leader,
                                                                           follower):
                    for _ in range(answered):
                        read_until(proc.stdout.fileno(), b"[y/N]: ")
                        os.write(leader, b"y\n")
                    read_until(proc.stdout.fileno(), b"[y/N]: ")
                    proc.send_signal(sig)
                    process_end.expect_end(proc, "korvel doctor --fix", 128 + sig,
                                           node_cli.LIMIT)
                    self.assertTrue(echoes(follower))
                    self.assertEqual([r.get("type") for r in node.requests()], sent)


    def test_each_signal_during_a_repairs_wait_ends_the_doctor_at_once(self):
        import approval_prompts_test as prompts
        fixture = dict(prompts.DOCTOR_FIXTURE, remove_node={"no_reply": True})
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), \
                    doctor_fix_on_terminal(fixture) as (node, proc, leader, follower):
                read_until(proc.stdout.fileno(), b"[y/N]: ")
                os.write(leader, b"y\n")
                seen = recorded_until(self, node, "remove_node", "the repair was never sent")
                proc.send_signal(sig)
                # Far below the reply limit (60 s) the wait would end at by itself.
                process_end.expect_end(proc, "korvel doctor --fix", 128 + sig, 10)
                self.assertTrue(echoes(follower))
                self.assertEqual(seen + [r.get("type") for r in node.requests()],
                                 ["cluster_status", "remove_node"])


class SignalWhileTheNodeIsSilent(unittest.TestCase):
    """`doctor` (its node steps run on a loop of their own) ended by each signal while the node
    has not answered its cluster check: at once, with the signal's status, and the AI setup's
    check never asked."""

    def test_a_signal_ends_the_connect_to_a_node_that_never_answers_at_once(self):
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as home:
                    env = {"PATH": "/usr/bin:/bin", "HOME": home, "KORVEL_HOST": "127.0.0.1",
                           "KORVEL_PORT": str(silent.getsockname()[1]), "KORVEL_TOKEN": "T",
                           "XDG_CONFIG_HOME": os.path.join(home, "config")}
                    proc = subprocess.Popen([KORVEL, "doctor"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                            env=env)
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        # The local report is written before the node is dialled.
                        read_until(proc.stdout.fileno(), b"korvel install")
                        proc.send_signal(sig)
                        process_end.expect_end(proc, "korvel doctor", 128 + sig, 10)

    def test_each_signal_ends_the_wait_at_once(self):
        # SIGXCPU too, the account's processor time limit spent, and each other request to end
        # from outside, which ended it by the signal.
        fixture = {"cluster_status": {"no_reply": True}, "get_ai_setup": {"no_reply": True}}
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGXCPU,
                    *REQUESTS_FROM_OUTSIDE):
            with self.subTest(signal=signal_name(sig)):
                node = node_cli.Node(TESTNODE, fixture)
                proc = subprocess.Popen([KORVEL, "doctor"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=node.env())
                try:
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        seen = recorded_until(self, node, "cluster_status",
                                              "the check was never asked")
                        proc.send_signal(sig)
                        # Far below the reply limit (60 s) the wait would end at by itself.
                        process_end.expect_end(proc, "korvel doctor", 128 + sig, 10)
                        self.assertEqual(seen + [r.get("type") for r in node.requests()],
                                         ["cluster_status"])
                finally:
                    node.close()


class SignalWhileTheSettingsAreLocked(unittest.TestCase):
    """A change to the settings waits for another program's turn at their lock; a signal ends
    that wait at once, and the change is not made."""

    def test_each_signal_ends_the_wait_for_the_lock_at_once(self):
        import fcntl
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as home:
                folder = os.path.join(home, ".config", "korvel")
                os.makedirs(folder, mode=0o700)
                env = {k: v for k, v in os.environ.items()
                       if not k.startswith(("KORVEL_", "OLMET_"))}
                env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
                with open(os.path.join(folder, "settings.lock"), "w") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    proc = subprocess.Popen([KORVEL, "profile", "add", "x", "--host", "127.0.0.1"],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, env=env)
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        time.sleep(1.0)
                        self.assertIsNone(proc.poll(), "it did not wait for the lock")
                        proc.send_signal(sig)
                        # Far below the lock's 10 s wait.
                        process_end.expect_end(proc, "korvel profile add", 128 + sig, 5)
                self.assertFalse(os.path.exists(os.path.join(folder, "profiles.toml")))


def slow_program(path):
    """A program at `path` that takes 40 s to say anything."""
    node_cli.write_script(path, "sleep 40\n")


class SignalWhileAProgramRuns(unittest.TestCase):
    """Commands that run another program (Tailscale's, the installed daemon's `--version`), each
    ended by each signal while that program runs: at once, with the signal's status, and the
    program ended with it."""

    CASES = [["cert", "--name", "a.b.ts.net"], ["version"], ["daemon", "status"]]

    def test_each_signal_ends_the_command_and_its_program(self):
        for args in self.CASES:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(command=" ".join(args[:2]), signal=sig.name):
                    with tempfile.TemporaryDirectory() as home:
                        for folder in ("stubs", "config/korvel", "data/korvel"):
                            os.makedirs(os.path.join(home, folder))
                        slow_program(os.path.join(home, "stubs", "tailscale"))
                        slow_program(os.path.join(home, "data", "korvel", "korveld"))
                        config = os.path.join(home, "config", "korvel", "config.toml")
                        with open(config, "w") as f:
                            f.write('port = 9178\ntoken = "T"\n')
                        os.chmod(config, 0o600)
                        env = {"PATH": os.path.join(home, "stubs") + ":/usr/bin:/bin",
                               "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                               "XDG_DATA_HOME": os.path.join(home, "data")}
                        proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL, env=env)
                        try:
                            with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                                deadline = time.monotonic() + node_cli.LIMIT
                                while not programs_under(home):
                                    self.assertLess(time.monotonic(), deadline,
                                                    "the program was never started")
                                    time.sleep(0.05)
                                proc.send_signal(sig)
                                # Far below the program's own limit (10 s, 30 s) and its 40 s.
                                process_end.expect_end(proc, "korvel " + args[0], 128 + sig, 5)
                                self.assertEqual(programs_under(home), [])
                        finally:
                            for pid in programs_under(home):
                                os.kill(pid, signal.SIGKILL)


def programs_under(home):
    """The processes running a program from `home`."""
    found = subprocess.run(["pgrep", "-f", home + "/"], capture_output=True, text=True)
    return [int(pid) for pid in found.stdout.split()]


def open_writer(fifo, proc):
    """The writing end of `fifo` once `proc` opened its reading end: a bounded wait, which fails
    at once when the program ended before it read (as when it refused the restore)."""
    deadline = time.monotonic() + node_cli.LIMIT
    while True:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            os.set_blocking(writer, True)
            return writer
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            raise AssertionError("the program ended with %s before it read the copy" %
                                 proc.returncode)
        time.sleep(0.05)


class SignalDuringARestore(unittest.TestCase):
    """`history restore-db` ended by each signal while it copies an earlier database (a pipe that
    has given part of it): at once, the database as it was, and no part of the copy left."""

    def test_each_signal_stops_the_copy_and_replaces_nothing(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as home:
                data = os.path.join(home, "data")
                os.makedirs(os.path.join(data, "pre-update"))
                config = os.path.join(home, "config.toml")
                with open(config, "w") as f:
                    f.write('port = 9178\ntoken = "T"\n')
                os.chmod(config, 0o600)
                with open(os.path.join(data, "data.sqlite3"), "w") as f:
                    f.write("current")
                earlier = os.path.join(data, "pre-update", "1.15.70.sqlite3")
                os.mkfifo(earlier)
                proc = subprocess.Popen(
                    [KORVEL, "history", "restore-db", "1.15.70", "--offline", "--config", config,
                     "--data-dir", data], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin", "HOME": home})
                writer = open_writer(earlier, proc)
                # Closed once the program has ended, so that it never reads the copy's end.
                try:
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        os.write(writer, b"SQLite format 3\0" + b"x" * 1000)
                        deadline = time.monotonic() + node_cli.LIMIT
                        # The copy is staged under a name of the run's own.
                        while not any(n.startswith("data.sqlite3.restoring")
                                      for n in os.listdir(data)):
                            self.assertLess(time.monotonic(), deadline, "the copy never started")
                            time.sleep(0.05)
                        proc.send_signal(sig)
                        # The rest of the copy never comes: only the signal ends it.
                        process_end.expect_end(proc, "korvel history restore-db", 128 + sig,
                                               node_cli.LIMIT)
                        self.assertEqual(sorted(os.listdir(data)),
                                         ["data.sqlite3", "pre-update"])
                        with open(os.path.join(data, "data.sqlite3")) as f:
                            self.assertEqual(f.read(), "current")
                finally:
                    os.close(writer)


def waits_asked(node):
    return sum(1 for r in node.requests() if r.get("type") == "team_wait")


class SignalIgnoredFromTheStart(unittest.TestCase):
    """A signal the command was started with ignored (nohup) stays ignored; the others still
    end it."""

    def test_an_ignored_hangup_does_not_end_a_wait(self):
        node = node_cli.Node(TESTNODE, FIXTURE)
        try:
            proc = subprocess.Popen(
                [KORVEL, "team", "wait", TEAM], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=node.env(),
                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
            with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                deadline = time.monotonic() + node_cli.LIMIT
                while not any(r.get("type") == "team_wait" for r in node.requests()):
                    self.assertLess(time.monotonic(), deadline, "the wait was never asked")
                    time.sleep(0.05)
                proc.send_signal(signal.SIGHUP)
                with self.assertRaises(subprocess.TimeoutExpired):
                    proc.wait(0.5)
                proc.send_signal(signal.SIGTERM)
                process_end.expect_end(proc, "korvel team wait", 143, node_cli.LIMIT)
        finally:
            node.close()


def read_until(fd, text, limit=node_cli.LIMIT):
    """What the terminal shows up to and with `text`, read within `limit` seconds."""
    seen = b""
    deadline = time.monotonic() + limit
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("the terminal never showed %r; it showed %r" % (text, seen))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen


def echoes(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


class SignalAtAPrompt(WithNode):
    """`pairing set` on a terminal, at its password prompt with echo off, ended by signals."""

    # The signals sent, one after the other at once, and the status the command ends with.
    CASES = [
        ([signal.SIGINT], 130),
        ([signal.SIGTERM], 143),
        ([signal.SIGHUP], 129),
        ([signal.SIGQUIT], 131),
        # A second signal while the first is handled ends at once: with either status.
        ([signal.SIGINT, signal.SIGTERM], (130, 143)),
    ]

    def test_each_signal_gives_the_echo_back_and_its_status(self):
        for signals, status in self.CASES:
            with self.subTest(signals=[s.name for s in signals]):
                leader, follower = pty.openpty()
                try:
                    try:
                        self.assertTrue(echoes(leader))
                        proc = subprocess.Popen([KORVEL, "pairing", "set"], stdin=follower,
                                                stdout=follower, stderr=follower,
                                                env=self.node.env(), start_new_session=True)
                    finally:
                        os.close(follower)
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        read_until(leader, b"Pairing password (at least 16 characters): ")
                        self.assertFalse(echoes(leader))
                        for sig in signals:
                            proc.send_signal(sig)
                        code = proc.wait(node_cli.LIMIT)
                        process_end.no_signal(proc, "korvel pairing set")
                        self.assertIn(code, status if isinstance(status, tuple) else (status,))
                        self.assertTrue(echoes(leader))
                        self.assertEqual(self.node.requests(), [], "nothing is sent to the node")
                finally:
                    os.close(leader)


class ReleaseServer:
    """tests/support/release_server.py serving `folder` on loopback, its requests logged."""

    def __init__(self, folder, log, *extra):
        self.log = log
        with open(log, "wb") as out:
            self.proc = subprocess.Popen([sys.executable, RELEASE_SERVER, "--dir", folder, *extra],
                                         stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + node_cli.LIMIT
        while not self.lines():
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError("the release server did not start")
            time.sleep(0.02)
        self.base = "http://" + self.lines()[0].split()[-1]

    def lines(self):
        with open(self.log, "rb") as log:
            text = log.read().decode()
        return text.splitlines() if text.endswith("\n") else text.splitlines()[:-1]

    def paths(self):
        return [json.loads(line)["path"] for line in self.lines()[1:]]

    def close(self):
        self.proc.send_signal(signal.SIGINT)
        process_end.expect_end(self.proc, "the release server", 0, node_cli.LIMIT)


class UpdateEnds(unittest.TestCase):
    """`korvel update` run from a copy of the program: its manifest comes at once from one server
    and its download drips from another, or its manifest drips too. A signal while either is
    fetched ends it at once with the signal's status, the copy as it was and nothing staged
    beside it; a full disk as its output ends it at its first write, before anything is fetched."""

    @classmethod
    def setUpClass(cls):
        if RELEASE_SIGN is None:
            raise unittest.SkipTest("only a test build signs releases")
        cls.root = tempfile.mkdtemp(prefix="korvel-update-ends-")
        for sub in ("bin", "rel", "home"):
            os.mkdir(os.path.join(cls.root, sub))
        cls.program = os.path.join(cls.root, "bin", "korvel")
        shutil.copy2(KORVEL, cls.program)
        rel = os.path.join(cls.root, "rel")
        # Far more than a drip at 5 ms a byte brings in the test's time.
        with open(os.path.join(rel, "korvel-new"), "wb") as new:
            new.write(b"#!/bin/sh\n" + b"#" * (256 << 10))
        cls.servers = []
        cls.drip = cls.serve(rel, "drip", "--mode", "drip", "--drip-ms", "5")
        cls.fast = cls.serve(rel, "fast")
        record = {"kind": "cli", "platform": "windows-x64", "filename": "korvel-new",
                  "url": cls.drip.base + "/korvel-new", "version": "1.15.72",
                  "build_date": "2026-12-01T00:00:00Z", "sha256": "", "size": 0,
                  "signatures": []}
        manifest = os.path.join(rel, "manifest.json")
        with open(manifest, "w") as out:
            json.dump({"version": "0.0.1", "artifacts": [record]}, out)
        signed = subprocess.run([RELEASE_SIGN, "--manifest", manifest, "--artifacts-dir", rel],
                                stdout=subprocess.DEVNULL, timeout=node_cli.LIMIT)
        process_end.no_signal(signed, "korvel-release-sign")
        assert signed.returncode == 0, "the manifest could not be signed"
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "KORVEL_UPDATE_TOKEN")}
        cls.env["HOME"] = os.path.join(cls.root, "home")

    @classmethod
    def serve(cls, rel, name, *extra):
        server = ReleaseServer(rel, os.path.join(cls.root, name + ".log"), *extra)
        cls.servers.append(server)
        return server

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.close()
        shutil.rmtree(cls.root)

    def program_state(self):
        found = os.stat(self.program)
        return sorted(os.listdir(os.path.dirname(self.program))), found.st_ino, found.st_mtime_ns

    def test_each_signal_during_each_fetch_ends_it_at_once_replacing_nothing(self):
        before = self.program_state()
        # Where the manifest comes from, and the fetch the signal comes during.
        fetches = [("the manifest", self.drip, "/manifest.json"),
                   ("the download", self.fast, "/korvel-new")]
        for fetch, source, path in fetches:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(fetch=fetch, signal=sig.name):
                    asked = self.drip.paths().count(path)
                    proc = subprocess.Popen([self.program, "update", "--from", source.base],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, env=self.env)
                    with process_end.killed_past(proc, node_cli.HUNG_AFTER):
                        deadline = time.monotonic() + node_cli.LIMIT
                        while self.drip.paths().count(path) == asked:
                            self.assertIsNone(proc.poll(), "korvel update ended before " + fetch)
                            self.assertLess(time.monotonic(), deadline, fetch + " never began")
                            time.sleep(0.02)
                        proc.send_signal(sig)
                        process_end.expect_end(proc, "korvel update", 128 + sig, END_WITHIN)
                    self.assertEqual(self.program_state(), before)
                    if fetch == "the manifest":
                        self.assertNotIn("/korvel-new", self.drip.paths()[asked:])

    def test_a_full_disk_as_its_output_ends_it_before_any_fetch(self):
        before = self.program_state()
        asked = (len(self.fast.paths()), len(self.drip.paths()))
        with open("/dev/full", "wb") as full:
            done = subprocess.run([self.program, "update", "--from", self.fast.base],
                                  stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                                  env=self.env, timeout=node_cli.LIMIT)
        process_end.no_signal(done, "korvel update")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"Error: writing standard output\n\nCaused by:\n"
                      b"    No space left on device", done.stderr)
        self.assertEqual((len(self.fast.paths()), len(self.drip.paths())), asked)
        self.assertEqual(self.program_state(), before)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    RELEASE_SIGN = sys.argv[3] if len(sys.argv) > 3 else None
    unittest.main(argv=sys.argv[:1])
