#!/usr/bin/env python3
"""The streams of the command line against a node whose host vanished: the stand-in node is
stopped (SIGSTOP) once each stream runs, so the connection stays open (no FIN, no RST) and
nothing more comes, not even an answer to a ping. Each stream ends on its own within its stated
silence and a bound, with its line and status 1; a stream whose node still answers its pings
streams on past that silence, idle, and so does one whose own program was frozen (SIGSTOP) for
longer than that silence: its freeze is no silence of the node's. A stream whose node ends the
connection (a close, a drop, the node stopped) before the session ended says so at once, naming
the node and how it ended, with status 1. Usage: dead_link_test.py KORVEL TESTNODE"""

import os
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from command_ends_test import FIXTURE, FROM, SESSION, TEAM  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
REPLY_LIMIT = 5
# The stated silence after which a stream takes its node as lost.
SILENCE = 40
SILENT_LINE = ("the node has sent nothing for 40 seconds, not even an answer to a ping: the "
               "connection is taken as lost")
# The end comes within the silence and this much more (a hang guard, not a measurement).
SLACK = 10
# Time for the pong that says a prompt was taken to follow the prompt's first output.
TAKEN_SETTLES = 0.5
# Each stream, and the line it ends with: the output streams on the silence, the inbox's watch at
# its next poll's reply limit.
CASES = [
    (["attach", SESSION], SILENT_LINE),
    (["send", SESSION, "hi"], SILENT_LINE),
    (["open", "--dir", "/w"], SILENT_LINE),
    (["team", "inbox", TEAM, "--session", FROM, "--watch"],
     "the node did not answer within 5 seconds"),
]


def start(node, args, own_session=False):
    """A stream; one the test stops runs in a session of its own: a stopped process in the
    test's process group would have the kernel hang up the whole group once another of its
    processes ends."""
    return subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=own_session,
                            env=node.env(KORVEL_REPLY_TIMEOUT_SECS=str(REPLY_LIMIT)))


def release(proc):
    """Ends a stream the test no longer needs (one still running is killed) and closes its
    pipes."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGCONT)
        proc.kill()
        proc.wait()
    proc.stdout.close()
    proc.stderr.close()


def wait_for_output(test, proc, what):
    """Reads the stream's standard output until its first line arrived."""
    taken = b""
    deadline = time.monotonic() + node_cli.LIMIT
    while b"\n" not in taken and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            taken += chunk
    test.assertIn(b"\n", taken, what + " printed no output")


class DeadLink(unittest.TestCase):
    def test_each_stream_ends_within_its_silence_when_its_node_vanishes(self):
        lost = node_cli.Node(TESTNODE, FIXTURE, own_session=True)
        alive = node_cli.Node(TESTNODE, FIXTURE)
        procs = []
        try:
            for args, _ in CASES:
                proc = start(lost, args)
                procs.append(proc)
                wait_for_output(self, proc, "korvel " + args[0])
            idle = start(alive, ["attach", SESSION])
            procs.append(idle)
            wait_for_output(self, idle, "korvel attach (alive)")
            frozen = start(alive, ["attach", SESSION], own_session=True)
            procs.append(frozen)
            wait_for_output(self, frozen, "korvel attach (frozen)")
            lost.proc.send_signal(signal.SIGSTOP)
            frozen.send_signal(signal.SIGSTOP)
            stopped_at = time.monotonic()
            for (args, line), proc in zip(CASES, procs):
                with self.subTest(command=" ".join(args[:2])):
                    left = SILENCE + SLACK - (time.monotonic() - stopped_at)
                    try:
                        process_end.expect_end(proc, "korvel " + args[0], 1, max(1.0, left))
                    except process_end.EndedBadly as ended:
                        self.fail("%s: %s" % (ended, proc.stderr.read().decode(errors="replace")))
                    err = proc.stderr.read().decode(errors="replace")
                    self.assertIn("Error: " + line + "\n", err)
            # Idle past the silence, its pings answered: it streams on until it is ended, and so
            # does the one frozen past the silence once it runs again.
            time.sleep(max(0.0, SILENCE + 2 - (time.monotonic() - stopped_at)))
            frozen.send_signal(signal.SIGCONT)
            time.sleep(3)
            for proc, what in ((idle, "idle"), (frozen, "frozen")):
                with self.subTest(stream=what):
                    self.assertIsNone(proc.poll(), "the %s stream of a node that answers ended: %s"
                                      % (what, proc.stderr.read().decode(errors="replace")
                                         if proc.poll() is not None else ""))
                    # Ctrl+C ends it as ever: status 130.
                    proc.send_signal(signal.SIGINT)
                    process_end.expect_end(proc, "korvel attach (%s)" % what, 130,
                                           node_cli.LIMIT)
        finally:
            for proc in procs:
                release(proc)
            lost.proc.send_signal(signal.SIGCONT)
            lost.close()
            alive.close()


class NodeEndsTheConnection(unittest.TestCase):
    """Each output stream, its node ending the connection before the session ended: the user is
    told which node, how the connection ended, and that the stream of the session ended with it
    (status 1); the session's own end is another thing (the stream tests of the sessions)."""

    CLOSED = "the node closed it with code 1000"
    DROPPED = "the node dropped it without a close frame"
    # How the node ends it (a line pushed from its input, or SIGTERM), and the causes the stream
    # may name: a stopping node may end before its close frame went out.
    ENDS = [
        ("a close frame", '{"close":"clean"}', [CLOSED]),
        ("a drop", '{"close":"drop"}', [DROPPED]),
        ("the node stopped", None, [CLOSED, DROPPED]),
    ]

    def test_each_stream_names_the_node_and_the_end(self):
        for args, _ in CASES[:3]:  # the output streams: attach, send, open
            for what, push, causes in self.ENDS:
                with self.subTest(command=args[0], end=what):
                    node = node_cli.Node(TESTNODE, FIXTURE, extra=["--push-stdin"])
                    proc = start(node, args)
                    try:
                        wait_for_output(self, proc, "korvel " + args[0])
                        if args[0] == "send":
                            # Its prompt counts as taken once the node's pong to the ping behind
                            # it came; a connection that ends before then is told as such.
                            time.sleep(TAKEN_SETTLES)
                        if push is None:
                            process_end.stop(node.proc, "korvel-testnode", 0)
                        else:
                            node.proc.stdin.write(push.encode() + b"\n")
                            node.proc.stdin.flush()
                        process_end.expect_end(proc, "korvel " + args[0], 1, node_cli.LIMIT)
                        err = proc.stderr.read().decode(errors="replace")
                        told = ["Error: the connection to the node at 127.0.0.1:%d ended while "
                                "streaming session %s\n\nCaused by:\n    %s\n"
                                % (node.port, SESSION, cause) for cause in causes]
                        self.assertTrue(any(err.endswith(t) for t in told), err)
                    finally:
                        release(proc)
                        if node.proc.poll() is None:
                            node.close()
                        else:
                            node.proc.stdin.close()
                            node.proc.stdout.close()
                            node.dir.cleanup()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
