#!/usr/bin/env python3
"""What a command's wait for its reply does with the other messages the node sends meanwhile:
each is passed over with one debug log line naming its type ("unknown" for a type this build does
not know), and the command prints what it prints without them. Usage: reply_wait_test.py KORVEL
TESTNODE"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
NODE = "90de0000-0000-4000-8000-000000000001"
SESSION = "5e550000-0000-4000-8000-000000000001"
# A push this build knows but never reads, one of a type it does not know, and terminal output.
PUSHES = [{"type": "detached", "session_id": SESSION},
          {"type": "from_a_newer_node", "x": [1]},
          {"binary_output": {"session_id": SESSION, "seq": 1, "data": "hi"}}]
SKIPPED = ["detached", "unknown", "output"]
DROPPED = "recv_response: dropping unsolicited push while awaiting reply"
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG korvel::connect: "
                      + re.escape(DROPPED) + r" skipped=(\S+)$")
CLUSTER = {"type": "cluster_status",
           "cluster": {"node_id": NODE, "display_name": "home", "peers": [],
                       "addresses": ["127.0.0.1:9178"]}}
EMPTY_BOARD = {"type": "factory_board",
               "board": {"projects": [], "boards": [], "cards": [], "nodes": [],
                         "defaults": None}}
FIXTURE = {
    "list_tasks": PUSHES + [{"type": "task_list", "tasks": []}],
    "list_plugins": PUSHES + [{"type": "plugins", "plugins": []}],
    "list_github_accounts": PUSHES + [{"type": "github_accounts", "accounts": []}],
    "cluster_status": [CLUSTER],
    "list_change_history": PUSHES + [{"type": "change_history", "entries": [],
                                      "unreachable_nodes": []}],
    "get_factory_board": PUSHES + [EMPTY_BOARD],
    "list_teams": PUSHES + [{"type": "team_list", "teams": []}],
}
COMMANDS = [
    ["task", "ls"],
    ["plugin", "ls"],
    ["github", "accounts"],
    ["history", "list", "--json"],
    ["factory", "projects"],
    ["team", "ls"],
]


class PushesWhileACommandWaits(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE

    def run_command(self, args, **env):
        code, out, err, _ = self.korvel(*args, env=self.node.env(**env))
        self.assertEqual(code, 0, err)
        return out, err

    def test_each_push_is_logged_once_with_its_type(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                quiet_out, quiet_err = self.run_command(args)
                out, err = self.run_command(args, KORVEL_LOG="debug")
                skipped = [m.group(1) for m in map(LOG_LINE.match, err.splitlines()) if m]
                self.assertEqual(skipped, SKIPPED, err)
                self.assertEqual(out, quiet_out)
                self.assertNotIn(DROPPED, quiet_err)

    def test_the_output_is_what_it_is_without_pushes(self):
        for args, printed in [(["task", "ls"], "No tasks.\n"),
                              (["plugin", "ls"], "No plugins.\n"),
                              (["factory", "projects"], "No factory projects.\n"),
                              (["history", "list", "--json"],
                               '{\n  "entries": [],\n  "unreachable_nodes": []\n}\n')]:
            with self.subTest(args=args):
                out, _ = self.run_command(args, KORVEL_LOG="debug")
                self.assertEqual(out, printed)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
