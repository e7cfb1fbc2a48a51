"""Memory, threads and descriptors that run out refuse commands, never end the program: under a
bound of the address space, a flood of waiting commands is answered, each either waiting for its
node as ever or refused in words, and the program goes on and ends in order, also when the
refusals' own answers meet the bound; one command without descriptors for its connection or
memory for its one large line is refused alone; a start under any bound too small to reach its
ready line says why and ends with a status, never a signal or a hang. Driven through korvel_app
--headless against a node of the test's own (raw_node.py)."""

import concurrent.futures
import json
import os
import re
import resource
import subprocess
import time
import unittest

from headless_harness import APP, App, Home, status_of
from held_connection_test import TwoNodes
from raw_node import RawNode
import process_end  # noqa: E402  (on the path the harness set)

PROJECT = "22222222-3333-4444-5555-666666666666"
GIT_LOG = {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}
NOT_ENOUGH = "not enough memory to start this command; try again once some have answered"
GIT_LOST = "connection lost before git answered"
CALLS = 3000
WAIT = 20.0
# For every answer of a flood, together: the longest of the program's own limits on what they wait
# for (20 s, for a call on a path) and room for a busy machine, where the last of them come a
# while after that limit has passed.
ANSWERS_WAIT = 90.0


def answers_of(app, calls):
    """The answers of `calls`, in their order, all within ANSWERS_WAIT."""
    deadline = time.monotonic() + ANSWERS_WAIT
    return [app.finish(call_id, timeout=max(0.1, deadline - time.monotonic()))
            for call_id in calls]


def beside_a_silent_node(case, preexec_fn=None):
    """The program in a home of its own and a node that never answers, both ended at the case's
    end, the program first, in its orderly way with its end checked; and the home."""
    home = Home()
    case.addCleanup(home.cleanup)
    app = App(home, preexec_fn=preexec_fn)
    node = RawNode("silent", receive_buffer=None)
    case.addCleanup(node.stop)
    case.addCleanup(app.close)
    return app, node, home


def bound_above_now(app, room):
    """Bounds the running program's address space `room` bytes above what it has now."""
    bound = status_of(app.proc.pid, "VmSize") + room
    resource.prlimit(app.proc.pid, resource.RLIMIT_AS, (bound, bound))


LINE_FULL = re.compile(r"too many \w+ requests are waiting for their turn \(64\); this one "
                       r"was not sent: try it again once some of them have answered")


class AnAddressSpaceThatRunsOut(TwoNodes):
    def test_refuses_the_commands_it_cannot_start_and_goes_on(self):
        node = self.node()
        self.connect(node)
        # Room for a few hundred task stacks more, not for thousands.
        bound_above_now(self.app, 512 << 20)
        calls = [self.app.start("git_log", GIT_LOG) for _ in range(CALLS)]
        time.sleep(3.0)
        self.assertEqual(self.app.call("is_connected").get("ok"), True)
        self.assertIsNone(self.app.call("disconnect").get("ok"))
        answers = [answer.get("err") for answer in answers_of(self.app, calls)]
        self.assertEqual(sorted(set(answers)), [GIT_LOST, NOT_ENOUGH])
        self.assertEqual(len(node.requests("git_log")), answers.count(GIT_LOST))


# A sanitized program at the very bound has no room for its sanitizer's own bookkeeping either,
# which ends it (SIGABRT) whenever that bookkeeping asks the system for more, at a moment of its own.
@unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                 "a sanitizer at the very bound of the address space ends the program itself")
class AProgramAtItsBound(unittest.TestCase):
    """Bounded at the very address space it has once ready, the program has no room left even for
    the words of a refusal, and nothing of its own to free while it waits: each command is still
    answered, and the program goes on and ends in order."""

    def test_answers_each_command_in_words(self):
        app, node, _ = beside_a_silent_node(self)
        bound_above_now(app, 0)
        # Commands that wait for the node and one that answers at once, each more than once.
        calls = 2 * [("connect", {"addresses": [node.address], "token": "T"}),
                     ("is_connected", {})]
        for cmd, args in calls:
            with self.subTest(cmd=cmd):
                answer = app.call(cmd, args)
                self.assertTrue("ok" in answer or answer.get("err") == NOT_ENOUGH, answer)


class AFloodUnderAnAddressSpaceNearlySpent(unittest.TestCase):
    """Bounds so tight that not only the tasks' stacks but the refusals' own answers meet them:
    every command is answered, the refused ones in words, and the program goes on and ends in
    order under the same bound. Each bound is set above what that program has once connected:
    what a start and a connect take differs from run to run by the memory pools its threads
    happened to make."""

    FLOOD = 2000
    CASES = (("update_project", lambda home, i: {"projectId": PROJECT, "name": "x"}),
             ("watch_tokens_list", lambda home, i: {}),
             ("fs_read_chunk", lambda home, i: {"path": "/x/%d" % i, "offset": 0}),
             ("fs_download_to_path",
              lambda home, i: {"srcPath": "/s", "destPath": os.path.join(home.root, "d%d" % i)}))
    # Above what the program has once connected, in the steps where the last stacks and the
    # refusals' texts meet.
    ROOM_MEGABYTES = (128, 256, 384, 512)

    # A sanitized program ends when its sanitizer cannot have the memory a new thread needs at
    # the bound, which the threads of a download's calls on its path meet; the others make none.
    THREADS_OF_THEIR_OWN = ("fs_download_to_path",)

    def test_each_command_is_answered_and_the_program_goes_on(self):
        for cmd, args in self.CASES:
            if os.environ.get("KORVEL_SANITIZED") == "1" and cmd in self.THREADS_OF_THEIR_OWN:
                continue
            for room in self.ROOM_MEGABYTES:
                with self.subTest(cmd=cmd, room_megabytes=room):
                    self.flood(cmd, args, room << 20)

    def flood(self, cmd, args, room):
        # The end comes under the same bound, checked first of the cleanups.
        app, node, home = beside_a_silent_node(self)
        self.assertIn("ok", app.call("connect", {"addresses": [node.address], "token": "T"}))
        self.assertTrue(node.authenticated.wait(WAIT))
        bound_above_now(app, room)
        # All in one write, as a front end's burst comes: the refusals meet in the same instant.
        first = app.next_id
        app.next_id += self.FLOOD
        calls = list(range(first, first + self.FLOOD))
        app.send_raw("\n".join(json.dumps({"id": call_id, "cmd": cmd, "args": args(home, i),
                                            "window": "main", "origin": "local"})
                               for i, call_id in enumerate(calls)))
        time.sleep(3.0)
        self.assertEqual(app.call("is_connected").get("ok"), True)
        self.assertIsNone(app.call("disconnect").get("ok"))
        answers = answers_of(app, calls)
        self.assertEqual([a for a in answers if "err" not in a], [])
        # Refused in words: for want of memory, or (commands that take turns at one key) past
        # the bound of the key's line before memory ran short.
        refusals = [a["err"] for a in answers
                    if a["err"] == NOT_ENOUGH or LINE_FULL.fullmatch(a["err"])]
        self.assertNotEqual(refusals, [], sorted({a["err"] for a in answers}))


@unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                 "a sanitized program ends at an allocation that fails, and opens descriptors of "
                 "its own")
class ACommandWhoseResourcesRunOut(unittest.TestCase):
    """One command that cannot have what it needs (descriptors for its connection, memory for
    its one large line) is refused in words; the program goes on and ends in order."""

    TOO_MANY_FILES = "too many open files to start this command; try again once some have answered"

    def started(self, limit, value):
        """The program, its descriptors bounded from the start (its address space is bounded
        once it is connected)."""
        bound = None if limit == resource.RLIMIT_AS else (
            lambda: resource.setrlimit(limit, (value, value)))
        app, node, _ = beside_a_silent_node(self, preexec_fn=bound)
        return app, node

    def test_is_refused_and_the_program_goes_on(self):
        cases = (
            ("descriptors", resource.RLIMIT_NOFILE, 10, "connect",
             lambda node: {"addresses": [node.address], "token": "T"}, self.TOO_MANY_FILES),
            ("a large line", resource.RLIMIT_AS, 128 << 20,
             "fs_write_text", lambda node: {"path": "/x", "content": "y" * (60 << 20)},
             NOT_ENOUGH),
        )
        for what, limit, value, cmd, args, text in cases:
            with self.subTest(what=what):
                app, node = self.started(limit, value)
                if limit == resource.RLIMIT_AS:
                    self.assertIn("ok", app.call("connect",
                                                 {"addresses": [node.address], "token": "T"}))
                    bound_above_now(app, value)
                self.assertEqual(app.finish(app.start(cmd, args(node)), timeout=WAIT),
                                 {"id": app.next_id - 1, "err": text})
                self.assertIn("ok", app.call("is_connected"))


# Starts under every bound of the address space from below what the loader needs up to where the
# program starts, in fine steps: which step meets which of its needs (the loader's libraries, the
# pool's threads, the network thread's, the generated context's thread, the output's buffers)
# differs from machine to machine, and every one of them ends as one of the two ways below.
SWEEP_MEGABYTES = range(24, 325, 4)
LOADER_FAILED = b"error while loading shared libraries"


def start_under(bound):
    """Starts the program under `bound` bytes of address space, asks for its exit at once, and
    gives (return code, its output, its standard error); a start that does not end is killed
    and reported as a hang (None)."""
    home = Home()
    try:
        # The shell sets the bound and becomes the program (no hook in the forked child, which
        # the test's threads would make unsafe).
        bounded = ["sh", "-c", 'ulimit -v %d && exec "$@"' % (bound >> 10), "sh"]
        proc = subprocess.Popen([*bounded, APP, "--headless"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=home.env)
        try:
            out, err = proc.communicate(b'{"op":"exit"}\n', timeout=WAIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            return None, out, err
        return proc.returncode, out, err
    finally:
        home.cleanup()


@unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                 "the sanitizers reserve far more address space than any bound here")
class AStartBelowWhatItNeeds(unittest.TestCase):
    def test_either_starts_and_ends_in_order_or_says_why_with_a_status(self):
        with concurrent.futures.ThreadPoolExecutor(6) as starts:
            ends = dict(zip(SWEEP_MEGABYTES,
                            starts.map(lambda mb: start_under(mb << 20), SWEEP_MEGABYTES)))
        # Below the highest bound the loader refuses, the loader itself may also end by a signal
        # before it can say so: nothing of the program has run there.
        refused = [mb for mb, (code, _, err) in ends.items()
                   if code == 127 and LOADER_FAILED in err]
        ran = [mb for mb in ends if not refused or mb > max(refused)]
        self.assertTrue(ran, "no bound up to %d MiB got past the loader" % SWEEP_MEGABYTES[-1])
        for mb, (code, out, err) in ends.items():
            with self.subTest(megabytes=mb):
                how = "ended with %s, stderr %r" % (process_end.describe(code), err[-300:])
                if mb < ran[0]:
                    continue  # the loader's own refusal, before any of the program runs
                self.assertIsNotNone(code, "still running %.0f s after its exit line" % WAIT)
                if b'"ready"' in out:
                    self.assertEqual(code, 0, how)
                else:
                    self.assertGreater(code, 0, how)
                    self.assertTrue(err.startswith(b"korvel_app: "), how)
        started = [mb for mb in ran if b'"ready"' in ends[mb][1]]
        self.assertTrue(started, "no bound up to %d MiB let it start" % SWEEP_MEGABYTES[-1])
        self.assertLess(ran[0], started[0], "the sweep starts above what the program needs")


if __name__ == "__main__":
    unittest.main()
