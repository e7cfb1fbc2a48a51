"""Memory and threads that run out refuse commands, never end the program: under a bound of the
address space, a flood of waiting commands is answered, each either waiting for its node as ever
or refused in words, and the program goes on and ends in order; a start under a bound too small
to reach its ready line says why and ends with a status, not a signal. Driven through
korvel_app --headless against a node of the test's own (raw_node.py)."""

import resource
import subprocess
import time
import unittest

from headless_harness import APP, Home, status_of
from held_connection_test import TwoNodes
import process_end  # noqa: E402  (on the path the harness set)

PROJECT = "22222222-3333-4444-5555-666666666666"
GIT_LOG = {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10}
NOT_ENOUGH = "not enough memory to start this command; try again once some have answered"
GIT_LOST = "connection lost before git answered"
CALLS = 3000
WAIT = 20.0


class AnAddressSpaceThatRunsOut(TwoNodes):
    def test_refuses_the_commands_it_cannot_start_and_goes_on(self):
        node = self.node()
        self.connect(node)
        pid = self.app.proc.pid
        # Room for a few hundred task stacks more, not for thousands.
        bound = status_of(pid, "VmSize") + (512 << 20)
        resource.prlimit(pid, resource.RLIMIT_AS, (bound, bound))
        calls = [self.app.start("git_log", GIT_LOG) for _ in range(CALLS)]
        time.sleep(3.0)
        self.assertEqual(self.app.call("is_connected").get("ok"), True)
        self.assertIsNone(self.app.call("disconnect").get("ok"))
        answers = [self.app.finish(call_id, timeout=WAIT).get("err") for call_id in calls]
        self.assertEqual(sorted(set(answers)), [GIT_LOST, NOT_ENOUGH])
        self.assertEqual(len(node.requests("git_log")), answers.count(GIT_LOST))


class AStartBelowWhatItNeeds(unittest.TestCase):
    # Too little for the pool's threads; too little for the network thread's.
    BOUNDS = (60 << 20, 140 << 20)

    def test_says_why_and_ends_with_a_status(self):
        for bound in self.BOUNDS:
            with self.subTest(megabytes=bound >> 20):
                home = Home()
                self.addCleanup(home.cleanup)

                def bounded(bound=bound):
                    resource.setrlimit(resource.RLIMIT_AS, (bound, bound))

                proc = subprocess.Popen([APP, "--headless"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=home.env, preexec_fn=bounded)
                out, err = proc.communicate(b'{"op":"exit"}\n', timeout=WAIT)
                self.assertGreater(proc.returncode, 0, "ended with %s, stderr %r"
                                   % (process_end.describe(proc.returncode), err[-500:]))
                self.assertNotIn(b'"ready"', out)
                self.assertTrue(err.startswith(b"korvel_app: "), err[-500:])


if __name__ == "__main__":
    unittest.main()
