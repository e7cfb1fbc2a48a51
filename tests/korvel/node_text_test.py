#!/usr/bin/env python3
"""Node text that holds terminal controls, printed by the built korvel: on a terminal every
control is shown as a visible escape, so a name cannot retitle the terminal (ESC ] 0 ; ... BEL)
or clear it (ESC [ 2 J); into a pipe the tool answers pass on as the node gave them, as an agent
reading the same tool gets them. Usage: node_text_test.py KORVEL TESTNODE"""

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


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
