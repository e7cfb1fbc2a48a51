"""Runs the connection cases that need a host other than loopback (TLS, identity pins, pairing)
inside a network namespace of their own, with 10.99.0.1 on its loopback interface: nothing
leaves the namespace. Skipped, saying why, where namespaces cannot be made."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = "ip link set lo up && ip addr add 10.99.0.1/24 dev lo"


class InNamespace(unittest.TestCase):
    def test_cases_in_a_network_namespace(self):
        unshare = shutil.which("unshare")
        ip = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
        if not unshare or not ip:
            self.skipTest("unshare or ip is missing: no network namespace can be made")
        probe = subprocess.run([unshare, "-rn", "sh", "-c", SETUP.replace("ip ", ip + " ")],
                               capture_output=True, timeout=30)
        if probe.returncode != 0:
            self.skipTest("cannot make a network namespace here: " +
                          probe.stderr.decode(errors="replace").strip())
        env = dict(os.environ, KORVEL_IN_NETNS="1")
        run = subprocess.run(
            [unshare, "-rn", "sh", "-c",
             SETUP.replace("ip ", ip + " ") + ' && exec "$0" -m unittest -v netns_scenarios',
             sys.executable],
            cwd=HERE, env=env, capture_output=True, timeout=240)
        output = (run.stdout + run.stderr).decode(errors="replace")
        self.assertEqual(run.returncode, 0, output)


if __name__ == "__main__":
    unittest.main()
