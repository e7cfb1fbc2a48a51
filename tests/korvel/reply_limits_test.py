#!/usr/bin/env python3
"""KORVEL_REPLY_TIMEOUT_SECS bounds each wait for a node's reply, of the commands with a list to
fetch as of the others, and a value that is not a whole number of seconds from 1 to a day is
refused in words before anything is sent. Usage: reply_limits_test.py KORVEL TESTNODE"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
SILENT = {"no_reply": True}
# A node that reads every request and answers none.
FIXTURE = {"list_projects": SILENT, "list_sessions": SILENT, "list_tasks": SILENT}
REFUSED = "KORVEL_REPLY_TIMEOUT_SECS is out of range: at most 86400 seconds (a day), got "


class ReplyLimit(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE

    def test_each_wait_ends_at_the_configured_limit(self):
        # The hang guard of every run (node_cli.LIMIT, 30 s) is far below the fixed limits these
        # waits had (60 s, 120 s): a run that waits for them fails there.
        for args, value in [(["workspace", "ls"], "1"), (["ls"], "1"), (["task", "ls"], "+1")]:
            with self.subTest(args=args):
                code, _, err, sent = self.korvel(
                    *args, env=self.node.env(KORVEL_REPLY_TIMEOUT_SECS=value))
                self.assertEqual(code, 1, err)
                self.assertRegex(err, r"within 1( second|s)\b")
                self.assertTrue(sent, "the request never reached the node")

    def test_a_value_that_is_no_number_of_seconds_is_refused_before_a_request(self):
        for value in ["abc", "-1", "1.5", "", "0", " 5", "5s", "86401", "90000"]:
            for args in (["workspace", "ls"], ["notes", "ls"]):
                with self.subTest(value=value, args=args):
                    code, out, err, sent = self.korvel(
                        *args, env=self.node.env(KORVEL_REPLY_TIMEOUT_SECS=value))
                    self.assertEqual(code, 1, err)
                    self.assertEqual(out, "")
                    self.assertIn(REFUSED + value + "\n", err)
                    self.assertEqual(sent, [])


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
