"""Runs the multicast DNS browse's contract cases of the Windows build (MdnsBrowseContract in
desktop_doors_contract_test.exe) under Wine inside a network namespace of their own, whose only
link is loopback, with multicast on it. The browse sends its queries on every link it finds and
finds none but loopback there, so nothing leaves the namespace; the build's other cases list
none of these. The prefix is these cases' own, so that its wineserver, which makes the program's
sockets, starts inside the namespace too. Responders of the test's own (mdns_responder.py)
answer the queries there, with more services and addresses than the cases keep, so that the
cases see answers as well. Skipped, saying why, where namespaces cannot be made."""

import os
import re
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from discovery_scenarios import wine_server  # noqa: E402
from mdns_responder import Responder  # noqa: E402
from namespace_run import run_command_in_namespace  # noqa: E402
from wine_environment import for_wine  # noqa: E402

WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
CASES_PROGRAM = os.environ.get("KORVEL_CONTRACT_CASES", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
CASES = "MdnsBrowseContract.*"
# Loopback alone, carrying multicast: the multicast DNS group is routed to it.
SETUP = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"
# The bounds of a run, which only tell a hang: a first start of Wine in a new prefix takes a
# while on a loaded machine.
RUN_SECONDS = 600
SERVER_SECONDS = 120
# Three services (one more than the cases keep), two of them on one host with an address each,
# which that host's record then holds both of (one more than the cases keep of a record).
ANNOUNCED = (
    ("one", "shared-host.local", "127.0.0.1", 9178, ["node_id=n-1"]),
    ("two", "shared-host.local", "127.0.0.2", 9178, ["node_id=n-2"]),
    ("three", "third-host.local", "127.0.0.3", 9179, ["node_id=n-3"]),
)


@unittest.skipIf(os.environ.get("KORVEL_IN_NETNS"), "already inside the namespace")
class InNamespace(unittest.TestCase):
    def test_the_browse_cases_run_in_a_namespace_of_their_own(self):
        output = run_command_in_namespace(
            self, SETUP, [sys.executable, "-m", "unittest", "-v", "mdns_contract_test.Inside"],
            cwd=HERE, timeout=RUN_SECONDS + 2 * SERVER_SECONDS)
        ran = re.findall(r"^Ran (\d+) tests? in ", output, re.M)
        self.assertTrue(ran and int(ran[-1]) > 0, "the run inside the namespace ran no case: " +
                        output)
        self.assertNotIn("skipped", output.split("Ran ")[-1], output)
        print(output[-3000:], file=sys.stderr)


@unittest.skipUnless(os.environ.get("KORVEL_IN_NETNS"), "runs inside the network namespace")
class Inside(unittest.TestCase):
    def setUp(self):
        self.assertTrue(CASES_PROGRAM and PREFIX, "KORVEL_CONTRACT_CASES and KORVEL_WINE_PREFIX "
                        "name the cases' program and their prefix")
        self.env = for_wine(WINEPREFIX=PREFIX)
        # A server of the prefix left by an earlier run would serve this one from outside.
        self.stop_server()
        self.addCleanup(self.stop_server)

    def stop_server(self):
        server = wine_server()
        if server:
            subprocess.run([server, "-k"], env=self.env, timeout=SERVER_SECONDS, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_the_cases_pass_and_their_queries_stay_on_loopback(self):
        self.assertEqual([name for _, name in socket.if_nameindex()], ["lo"])
        responders = [Responder(["127.0.0.1"], *announced) for announced in ANNOUNCED]
        for responder in responders:
            self.addCleanup(responder.stop)
        run = subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", PREFIX, CASES_PROGRAM,
                              "--gtest_filter=" + CASES], env=self.env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=RUN_SECONDS)
        output = (run.stdout + run.stderr).decode(errors="replace")
        self.assertEqual(run.returncode, 0, output)
        self.assertRegex(output, r"(?m)^\[       OK \] MdnsBrowseContract\.")
        self.assertNotIn("[  FAILED  ]", output)
        for responder in responders:
            self.assertGreater(responder.queries, 0, output)
        print(output[-2000:], file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
