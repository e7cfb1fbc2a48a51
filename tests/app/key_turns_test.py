"""The turns of one key go first come, first served: of many requests for the same reply, the
earliest are the ones answered, and a request is refused for want of a turn only once those
before it have had theirs or given up, or at once while the key's line is full. Driven
through korvel_app --headless against a node of the test's own (raw_node.py) that answers each
request a while after it came."""

import threading
import unittest

from held_connection_test import TwoNodes

CALLS = 300
# How long the node takes over each answer; within the 5 s limit only some get a turn.
ANSWER_AFTER = 0.05
# Answered within half the limit, one after another.
EARLIEST = 40
# Refused for want of a turn, or at once when the key's line was full.
REFUSALS = ("another get_local_addresses is still waiting for the node's answer",
            "too many get_local_addresses requests are waiting for their turn (64); this one was "
            "not sent: try it again once some of them have answered")


class TurnsOfOneKey(TwoNodes):
    def test_the_earliest_requests_are_served_and_the_latest_refused(self):
        def later(node, message):
            if message.get("type") == "get_local_addresses":
                threading.Timer(ANSWER_AFTER, node.send, [
                    {"type": "local_addresses", "addresses": ["10.0.0.1"]}]).start()

        node = self.node(on_message=later)
        self.connect(node)
        calls = [self.app.start("get_local_addresses") for _ in range(CALLS)]
        served, refused = [], []
        for order, call_id in enumerate(calls):
            answer = self.app.finish(call_id, timeout=30)
            if "ok" in answer:
                served.append(order)
            else:
                self.assertIn(answer.get("err"), REFUSALS, answer)
                refused.append(order)
        self.assertTrue(served and refused, (len(served), len(refused)))
        # The earliest, whose turns all come well within the limit, are all served; a later one
        # may still be once those before it gave up.
        self.assertEqual(served[:EARLIEST], list(range(EARLIEST)),
                         "served %s, refused %s" % (served[:EARLIEST], refused[:5]))


if __name__ == "__main__":
    unittest.main()
