#!/usr/bin/env python3
"""The team's commands that read a stream of messages before their answer (`team handoff`,
`team assign`, `team report`) end at the one deadline of their whole wait while the node keeps
talking: a node that sends one message of the stream a second and never the answer. Usage:
team_streams_test.py KORVEL TESTNODE"""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
TEAM = "0b0b0b0b-0000-4000-8000-000000000001"
LEADER = "0c0c0c0c-0000-4000-8000-000000000002"
WORKER = "0d0d0d0d-0000-4000-8000-000000000003"
STAMP = "2026-01-02T03:04:05Z"
REPLY_LIMIT = 2  # seconds, KORVEL_REPLY_TIMEOUT_SECS
TEAM_RECORD = {"id": TEAM, "name": "builders", "leader_session_id": LEADER,
               "worker_session_ids": [WORKER], "status": "active", "created_at": STAMP,
               "last_active": STAMP}
SPAWNED = {"type": "worker_spawned", "team": TEAM_RECORD,
           "worker_session": {"id": WORKER, "name": None, "mode": "pty", "working_dir": "/w",
                              "model": None, "created_at": STAMP, "last_active": STAMP,
                              "attached_clients": 0}}
MESSAGE = {"type": "team_message", "team_id": TEAM,
           "message": {"id": WORKER, "from_session_id": LEADER, "payload": "p",
                       "sent_at": STAMP}}
UPDATED = {"type": "team_updated", "team": TEAM_RECORD}

# Each command, the messages of its stream the node sends each second, and its one deadline.
CASES = [
    (["team", "handoff", TEAM, "--prompt", "go", "--timeout", "1"], [SPAWNED, MESSAGE],
     1 + REPLY_LIMIT),
    (["team", "assign", TEAM, "--prompt", "go"], [SPAWNED, MESSAGE], REPLY_LIMIT),
    (["team", "report", TEAM, "--success", "--session", WORKER], [UPDATED], REPLY_LIMIT),
]


class TalkingNode:
    """The stand-in node that answers none of the team's requests and pushes what it is given on
    every connection, one message of each kind a second."""

    def __init__(self):
        self.node = node_cli.Node(
            TESTNODE, {kind: {"no_reply": True}
                       for kind in ("handoff", "assign", "report_worker_result")},
            extra=["--push-stdin"])
        self.stream = []
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.pusher = threading.Thread(target=self.push_each_second)
        self.pusher.start()

    def push_each_second(self):
        pushes = self.node.proc.stdin
        while not self.stopped.wait(1.0):
            with self.lock:
                stream = list(self.stream)
            for message in stream:
                pushes.write((json.dumps(message) + "\n").encode())
            pushes.flush()

    def talk(self, stream):
        with self.lock:
            self.stream = stream

    def env(self):
        return self.node.env(KORVEL_REPLY_TIMEOUT_SECS=str(REPLY_LIMIT))

    def close(self):
        self.stopped.set()
        self.pusher.join()
        self.node.close()


class OneDeadlineForAStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = TalkingNode()

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_each_command_ends_at_its_deadline_while_the_node_talks(self):
        for args, stream, limit in CASES:
            with self.subTest(args=args[:2]):
                self.node.talk(stream)
                began = time.monotonic()
                proc = subprocess.Popen([KORVEL] + args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self.node.env())
                try:
                    out, err = proc.communicate(timeout=limit + 1)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    self.fail(f"still waiting {limit + 1} s after it began, with a {limit} s "
                              "limit")
                took = time.monotonic() - began
                process_end.no_signal(proc, "korvel " + " ".join(args[:2]))
                self.assertEqual(proc.returncode, 1, err)
                self.assertGreaterEqual(took, limit)
                self.assertEqual(out, b"")
                self.assertIn(f"within {limit} seconds".encode(), err)
                if stream[0] is SPAWNED:
                    self.assertIn(f"Worker spawned: {WORKER}\n".encode(), err)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
