"""The log lines a node's pushes cause in korvel_app --headless, pushed by korvel-testnode: a
flood of each kind is a few lines a window and then their count, so the day's file stays small,
while a few pushes of each are written as they always were."""

import os
import re
import time
import unittest

from node_case import FixtureCase

SESSION = "11111111-2222-3333-4444-555555555555"
LOOP = "korvel_app_lib::ws::event_loop"


def uuid(i):
    return "00000000-0000-4000-8000-%012x" % i


def session_record(sid):
    return {"id": sid, "name": "s", "mode": "pty", "working_dir": "/w", "model": None,
            "created_at": "2026-01-01T00:00:00Z", "last_active": "2026-01-01T00:00:00Z",
            "attached_clients": 0}


# Each kind of push that writes a line of its own: the push (of its n-th copy), the line's level
# and its message. Two pushes may share a line (a session the node no longer knows is killed).
PUSHES = [
    (lambda i: {"type": "session_killed", "session_id": uuid(i)}, " INFO",
     "event: session killed"),
    (lambda i: {"type": "session_unknown", "session_id": uuid(i)}, " INFO",
     "event: session killed"),
    (lambda i: {"type": "agent_idle", "session_id": uuid(i), "working_dir": "/w"}, " INFO",
     "event: agent idle"),
    (lambda i: {"type": "session_created", "session": session_record(SESSION)}, " INFO",
     "event: session created"),
    (lambda i: {"type": "session_list", "sessions": []}, " INFO", "event: session list received"),
    (lambda i: {"type": "session_lost", "session_id": uuid(i), "node_id": None}, " WARN",
     "event: session lost on its owner"),
    (lambda i: {"type": "error", "message": "no such thing %d" % i}, " WARN",
     "event: server error"),
]
END = {"type": "cluster_action_ack", "action": "end", "ok": True, "message": ""}


class PeerLines(FixtureCase):
    def day_files(self):
        folder = os.path.join(self.home.env["XDG_DATA_HOME"], "korvel")
        return [os.path.join(folder, n) for n in os.listdir(folder)
                if n.startswith("korvel-app.log.")]

    def lines_of(self, message):
        """The lines of that message: those written, and those that count the ones left out."""
        pattern = re.compile(r"^\S+Z (?: INFO| WARN) %s: %s( |$)" % (LOOP, re.escape(message)))
        found = [l for l in self.log_text().splitlines() if pattern.match(l)]
        counts = [l for l in found if re.search(r" left_out=\d+$", l)]
        return [l for l in found if l not in counts], counts

    def pushed_through(self):
        """Waits until the node's reader has passed every push sent before this."""
        self.push(END)
        self.event("korvel:cluster-action-ack", lambda p: p["action"] == "end", timeout=120)

    def test_a_flood_of_each_kind_is_a_few_lines_a_window_and_their_count(self):
        self.connected()
        count = 5000
        started = time.monotonic()
        for make, _, _ in PUSHES:
            self.push(*(make(i) for i in range(count)))
        self.pushed_through()
        # Its end writes every count as if its window had ended.
        self.app.close()
        windows = int((time.monotonic() - started) // 10) + 1
        sent = {}
        for _, level, message in PUSHES:
            sent[(level, message)] = sent.get((level, message), 0) + count
        for (level, message), pushed in sent.items():
            with self.subTest(message=message):
                written, counts = self.lines_of(message)
                self.assertTrue(counts, written[-3:])
                self.assertTrue(all(l.split("Z ", 1)[1].startswith(level) for l in written))
                # At most 10 a window: the first of the flood, as they were sent.
                self.assertLessEqual(len(written), 10 * windows)
                self.assertGreaterEqual(len(written), 10)
                left_out = sum(int(l.rsplit("left_out=", 1)[1]) for l in counts)
                self.assertEqual(len(written) + left_out, pushed)
        total = sum(os.path.getsize(path) for path in self.day_files())
        self.assertLess(total, 256 * 1024)

    def test_a_few_pushes_are_written_as_always(self):
        self.connected()
        for make, _, _ in PUSHES:
            self.push(*(make(i) for i in range(3)))
        self.pushed_through()
        self.app.close()
        expected = {
            "event: session killed": ["session_id=" + uuid(i) for i in (0, 1, 2, 0, 1, 2)],
            "event: agent idle": ["session_id=" + uuid(i) for i in range(3)],
            "event: session created": ["session_id=%s name=s" % SESSION] * 3,
            "event: session list received": ["count=0"] * 3,
            "event: session lost on its owner": [
                "session_id=%s node_id=none" % uuid(i) for i in range(3)],
            "event: server error": ["message=no such thing %d" % i for i in range(3)],
        }
        levels = {message: level for _, level, message in PUSHES}
        for message, fields in expected.items():
            with self.subTest(message=message):
                written, counts = self.lines_of(message)
                self.assertEqual(counts, [])
                self.assertEqual([l.split("Z ", 1)[1] for l in written],
                                 ["%s %s: %s %s" % (levels[message], LOOP, message, f)
                                  for f in fields])


if __name__ == "__main__":
    unittest.main()
