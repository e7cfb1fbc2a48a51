"""Many commands in flight on one connection, against a node that never answers them: each is
answered within its own bound, with its time-out words, or refused in words at the bound of a
queue; none is left unanswered however many wait beside it. Driven through korvel_app --headless
against korvel-testnode on loopback."""

import time
import unittest

from node_case import FixtureCase

SESSION = "11111111-2222-3333-4444-555555555555"
IN_FLIGHT = 400
# Each command's stated bound, and the words it ends with at that bound.
BOUNDS = {
    "get_session_activity": (5.0, "timed out waiting for the session's activity"),
    # A listing asks on a connection of its own, within 15 s of the call.
    "list_directory": (15.0, "timed out waiting for the node's answer"),
}
ARGS = {"get_session_activity": {"sessionId": SESSION}, "list_directory": {"path": "/tmp"}}
# The words of a queue's bound: a command refused at once rather than left waiting.
REFUSALS = ("too many commands are waiting for an answer",)
# The test's own deadline for every answer: the longest bound many times over, so that a loaded
# machine does not fail it, while a command left waiting behind the others would.
DEADLINE = 8 * max(bound for bound, _ in BOUNDS.values())


class CommandsInFlight(FixtureCase):
    fixture = {"get_session_activity": {"no_reply": True}, "list_directory": {"no_reply": True}}

    def test_each_of_many_commands_in_flight_is_answered_by_its_bound(self):
        self.connected()
        kinds = ["list_directory" if n % 10 == 9 else "get_session_activity"
                 for n in range(IN_FLIGHT)]
        calls = [(kind, self.start(kind, ARGS[kind])) for kind in kinds]
        deadline = time.monotonic() + DEADLINE
        for kind, call_id in calls:
            answer = self.finish(call_id, timeout=max(0.1, deadline - time.monotonic()))
            with self.subTest(kind=kind, id=call_id):
                words = answer.get("err", "")
                self.assertTrue(words == BOUNDS[kind][1] or words.startswith(REFUSALS),
                                answer)
        # The connection is still there, and a command that answers at once still does.
        self.assertEqual(self.app.call("is_connected").get("ok"), True)


if __name__ == "__main__":
    unittest.main()
