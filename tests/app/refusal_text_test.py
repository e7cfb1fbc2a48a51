"""A node's refusal of megabytes answering a waiting command: the command fails with the node's
words cut to a bound, not with the whole text, and a short refusal still comes through as it is.
Driven through korvel_app --headless against korvel-testnode with a fixture."""

import unittest

from node_case import FixtureCase

HUGE = "refused:\n" + "x" * (8 << 20)
# The bound the desktop keeps of a refusal, in bytes.
KEPT = 16 * 1024


class RefusalText(FixtureCase):
    fixture = {
        "list_watch_tokens": {"sequence": [
            [{"type": "error", "message": HUGE}],
            [{"type": "error", "message": "tokens are locked\nfor now"}]]},
    }

    def test_a_huge_refusal_fails_the_command_with_its_first_words(self):
        self.connected()
        failed = self.app.call("watch_tokens_list")["err"]
        self.assertEqual(failed, HUGE[:KEPT] + f"... ({len(HUGE)} bytes)")
        self.assertEqual(self.app.call("watch_tokens_list")["err"], "tokens are locked\nfor now")


if __name__ == "__main__":
    unittest.main()
