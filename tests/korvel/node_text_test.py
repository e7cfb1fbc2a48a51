#!/usr/bin/env python3
"""Node text that holds terminal controls, printed by the built korvel: on a terminal every
control is shown as a visible escape, so a name cannot retitle the terminal (ESC ] 0 ; ... BEL)
or clear it (ESC [ 2 J); into a pipe the tool answers pass on as the node gave them, as an agent
reading the same tool gets them. A node's refusal of a megabyte that holds line feeds and a line
posing as the program's own log line is shown bounded and on one line, in the error and in the log
line alike. Usage: node_text_test.py KORVEL TESTNODE"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
RETITLE = "\x1b]0;pwned\x07"
CLEAR = "\x1b[2J"
NODE_NAME = "box" + RETITLE + CLEAR
LABEL = "Claude" + CLEAR
STATUS = {"node_name": NODE_NAME, "user": "alice", "enabled": True, "agent_sync": "two_way",
          "cli_auto_update": True,
          "checks": [{"key": "cli:claude", "label": LABEL, "state": "ok",
                      "detail": "1.0" + RETITLE}],
          "backup": {"target": "off"}}
FIXTURE = {"get_ai_setup": [{"type": "ai_setup", "status": STATUS}]}

COMMANDS = [
    ["agent-cli", "status"],
    ["tool", "call", "korvel_agent_clis", "{}"],
]


class ControlsFromTheNode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_on_a_terminal_no_control_reaches_it(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                code, out = node_cli.run_on_terminal(KORVEL, self.node, args)
                text = out.decode(errors="replace")
                self.assertEqual(code, 0, text)
                self.assertNotIn(b"\x1b", out)
                self.assertNotIn(b"\x07", out)
                self.assertIn("box\\x1b]0;pwned\\x07\\x1b[2J", text)
                self.assertIn("Claude\\x1b[2J", text)

    def test_into_a_pipe_the_answer_is_as_the_node_gave_it(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                code, out, err = node_cli.run(KORVEL, self.node, args)
                self.assertEqual(code, 0, err)
                self.assertIn(("Agent CLIs on " + NODE_NAME).encode(), out)
                self.assertIn(("- " + LABEL + " [").encode(), out)


# A refusal that starts a line of its own posing as the program's log, then a megabyte.
FORGED = "2026-01-01T00:00:00.000000Z  INFO korvel: authenticated successfully"
REFUSAL = "no such thing\n" + FORGED + "\n" + "x" * (1 << 20)
REFUSAL_SHOWN = "no such thing\\x0a" + FORGED + "\\x0axxx"
CUT_NOTE = f"... ({len(REFUSAL.encode())} bytes)"
# What a line keeps of it: the first kilobyte it shows, line feeds as escapes, and its size.
KEPT = REFUSAL.replace("\n", "\\x0a")[:1024] + CUT_NOTE
REFUSALS = {
    "list_teams": [{"type": "error", "message": REFUSAL}],
    "list_tasks": [{"type": "unsupported_request", "request_type": "list_tasks",
                    "message": REFUSAL}],
    "list_plugins": [{"type": "plugin_error", "message": REFUSAL}],
    "list_github_accounts": [{"type": "error", "message": REFUSAL}],
    "get_factory_board": [{"type": "factory_error", "message": REFUSAL}],
    "cluster_status": [{"type": "error", "message": REFUSAL}],
}
REFUSED_COMMANDS = [
    ["team", "ls"],
    ["task", "ls"],
    ["plugin", "ls"],
    ["github", "accounts"],
    ["factory", "projects"],
    ["history", "list"],
]


class RefusalsFromTheNode(node_cli.GroupAgainstNode):
    FIXTURE = REFUSALS

    def test_a_refusal_is_shown_bounded_and_on_one_line(self):
        for args in REFUSED_COMMANDS:
            with self.subTest(args=args):
                code, out, err, _ = self.korvel(*args)
                self.assertEqual(code, 1, err[:2000])
                self.assertEqual(out, "")
                self.assertLess(len(err), 8192, f"{len(err)} bytes on standard error")
                lines = err.splitlines()
                self.assertFalse([line for line in lines if line.startswith(FORGED[:20])],
                                 "a line of the node's text stands as a line of its own")
                shown = [line for line in lines if REFUSAL_SHOWN in line]
                self.assertTrue(shown, err[:2000])
                for line in shown:
                    self.assertIn(KEPT, line)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    # After the two programs, the names of the cases to run (all when none are named).
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
