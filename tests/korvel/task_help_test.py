#!/usr/bin/env python3
"""The help of the task options whose help says more than a line: `-h` shows the line, `--help`
the whole text with its paragraph break, as the built korvel prints them.
Usage: task_help_test.py KORVEL KORVEL_TESTNODE"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

KORVEL = sys.argv[1] if len(sys.argv) > 1 else "build/bin/korvel"
INDENT = " " * 10
RUNS_AS = ("Runs as: --user, else the project's Run as for this node, else the node's "
           "default_session_user.")

# (command, option as help names it, its line, its long text)
OPTIONS = [
    (["task", "new"], "--user <USER>", "OS account the task runs as on its node",
     "OS account the task runs as on its node.\n\n" + RUNS_AS + " The account must exist on the "
     "task's node; on Windows it must also be signed in at the console."),
    (["task", "new"], "--failover-node <NODE_ID>",
     "Another node that may run the task when its own node is offline",
     "Another node that may run the task when its own node is offline.\n\nRepeat for more, in "
     "preference order. The task's node keeps a copy of the task and its history on each one; "
     "when the node stays unreachable for two minutes the first reachable one takes the task "
     "over. The working directory must exist on every node. During a network split a run can "
     "happen on both sides. Needs the `tasks.failover` feature flag for the takeover."),
    (["task", "update"], "--user <USER>", 'OS account the task runs as on its node ("" clears it)',
     'OS account the task runs as on its node ("" clears it).\n\n' + RUNS_AS + " An empty --user "
     "clears the task's own account, so it follows the project and node default again."),
]


def help_page(words):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KORVEL_", "OLMET_"))}
    proc = subprocess.run([KORVEL, *words], capture_output=True, env=env, timeout=30)
    process_end.no_signal(proc, "korvel " + " ".join(words))
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


class TaskOptionHelp(unittest.TestCase):
    def test_short_and_long_help(self):
        for command, option, line, long_text in OPTIONS:
            with self.subTest(command=command, option=option):
                code, out, err = help_page(command + ["-h"])
                self.assertEqual((code, err), (0, ""))
                shown = [l for l in out.splitlines() if l.startswith("      " + option + " ")]
                self.assertEqual(len(shown), 1, out)
                self.assertEqual(shown[0][len("      " + option):].strip(), line, out)
                self.assertIn("-h, --help", out)
                self.assertIn("Print help (see more with '--help')", out)

                code, out, err = help_page(command + ["--help"])
                self.assertEqual((code, err), (0, ""))
                block = "      " + option + "\n" + "\n".join(
                    INDENT + part for part in long_text.split("\n")) + "\n\n"
                self.assertIn(block, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
