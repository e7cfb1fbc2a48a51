"""The kind of node daemon installed, asked of a stub `systemctl` as a machine run by systemd
gives it: inside a mount namespace of its own whose private /run says systemd runs (see
local_node_test.py, which runs these)."""

import os
import time
import unittest

from headless_harness import AppCase, App
import process_end  # noqa: E402 (its path is the harness's)

CLOSING = "the application is closing"
# A stub systemctl: `--user show NAME.service --property=...` answers as the case's words say.
SYSTEMCTL = """#!/bin/sh
echo $$ >> "{runs}"
{answer}
"""
RUNNING_OLMETD = """case "$3" in
  olmetd.service) echo LoadState=loaded; echo ActiveState=active ;;
  *) echo LoadState=loaded; echo ActiveState=inactive ;;
esac"""
NEVER_ANSWERS = "exec sleep 600"


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the mount namespace")
class LocalDaemonKindUnderSystemd(AppCase):
    def start_with(self, answer):
        tools = os.path.join(self.home.root, "tools")
        os.makedirs(tools)
        self.runs = os.path.join(self.home.root, "systemctl-runs")
        with open(os.path.join(tools, "systemctl"), "w") as f:
            f.write(SYSTEMCTL.format(runs=self.runs, answer=answer))
        os.chmod(os.path.join(tools, "systemctl"), 0o755)
        units = os.path.join(self.home.env["XDG_CONFIG_HOME"], "systemd", "user")
        os.makedirs(units)
        for name in ("olmetd", "korveld"):
            with open(os.path.join(units, name + ".service"), "w") as f:
                f.write("[Service]\nExecStart=/bin/true\n")
        self.app = App(self.home, extra_env={"PATH": tools + ":" + self.home.env["PATH"]})

    def runs_so_far(self):
        if not os.path.exists(self.runs):
            return []
        with open(self.runs) as f:
            return [int(pid) for pid in f.read().split()]

    def test_the_kind_is_what_systemctl_says_of_each_service(self):
        self.start_with(RUNNING_OLMETD)
        self.assertEqual(self.app.call("local_daemon_kind")["ok"], "olmetd")
        self.assertEqual(len(self.runs_so_far()), 2)

    def test_an_exit_while_systemctl_never_answers_is_over_at_once_and_ends_it(self):
        self.start_with(NEVER_ANSWERS)
        asked = self.app.start("local_daemon_kind")
        deadline = time.monotonic() + 10
        while not self.runs_so_far() and time.monotonic() < deadline:
            time.sleep(0.05)
        [pid] = self.runs_so_far()
        began = time.monotonic()
        self.app.send_raw('{"op":"exit"}')
        self.assertEqual(self.app.finish(asked).get("err"), CLOSING)
        app, self.app = self.app, None
        app.close()
        # A bound that only guards against a hang: systemctl's own limit is 30 s a service.
        self.assertLess(time.monotonic() - began, 10 + process_end.EXIT_SCAN)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        with self.assertRaises(ProcessLookupError, msg="systemctl outlived the program"):
            os.kill(pid, 0)


if __name__ == "__main__":
    unittest.main()
