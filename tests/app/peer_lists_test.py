"""The lists a node's pushes grow in korvel_app --headless, each held to the cap declared beside
its messages: the session cache (one entry an id, new ids past the cap refused in the log's
rate-limited words) and the cut characters held for sessions' next frames (gone when the frame
completes them, when the session ends, and the oldest past the cap), and the sessions attached
to (one entry an id, new ids past the cap refused in the log's rate-limited words)."""

import base64
import json
import unittest

from node_case import FixtureCase

SESSIONS_CAP = 10000
TAILS_CAP = 4096
ATTACHED_CAP = 10000
FULL = "event: session cache full; session not kept"
ATTACHED_FULL = "event: attached sessions full; attachment not kept"
NOT_UTF8 = "ws reader: binary output frame has non-UTF-8 payload"


def session_id(k):
    return "00000000-0000-4000-8000-%012d" % k


def session(k, name):
    return {"id": session_id(k), "name": name, "mode": "pty", "working_dir": "/w",
            "created_at": "2025-01-15T10:30:00Z", "last_active": "2025-01-15T10:35:00Z",
            "attached_clients": 0}


def frame(k, seq, data):
    return json.dumps({"binary_output": {"session_id": session_id(k), "seq": seq,
                                         "data_base64": base64.b64encode(data).decode()}})


class Pushed(FixtureCase):
    def setUp(self):
        super().setUp()
        self.connected()

    def last_event(self, name, predicate):
        return self.event(name, predicate, timeout=120.0)

    def after_all_output(self):
        """Waits for a message pushed last: the output held before it is emitted before it."""
        self.node.push(json.dumps({"type": "vaults_changed"}))
        self.last_event("korvel:vaults-changed", lambda p: True)

    def frames_of(self, k):
        return [f for line in self.app.other if line.get("event") == "korvel:output-batch"
                and line["payload"]["session_id"] == session_id(k)
                for f in line["payload"]["frames"]]


class SessionCache(Pushed):
    def test_an_id_held_is_replaced_and_ids_past_the_cap_are_refused(self):
        over = 25
        pushes = [{"type": "session_created", "session": session(k, "s%d" % k)}
                  for k in range(SESSIONS_CAP + over)]
        pushes.append({"type": "session_created", "session": session(0, "renamed")})
        self.push(*pushes)
        self.last_event("korvel:session-created",
                        lambda p: p["session"]["id"] == session_id(0)
                        and p["session"]["name"] == "renamed")
        cached = self.app.call("get_connection_snapshot")["ok"]["sessions"]
        self.assertEqual(len(cached), SESSIONS_CAP)
        self.assertEqual(cached[0], dict(cached[0], id=session_id(0), name="renamed"))
        self.assertEqual(len({s["id"] for s in cached}), SESSIONS_CAP)
        self.assertNotIn(session_id(SESSIONS_CAP), {s["id"] for s in cached})
        # A flood of refusals is a few lines a window, not one for each.
        refused = self.log_with(FULL).count(FULL)
        self.assertGreaterEqual(refused, 1)
        self.assertLessEqual(refused, 10)
        # An ended session frees its place for a new one.
        self.push({"type": "session_killed", "session_id": session_id(1)},
                  {"type": "session_created", "session": session(SESSIONS_CAP, "late")})
        self.last_event("korvel:session-created",
                        lambda p: p["session"]["id"] == session_id(SESSIONS_CAP))
        cached = self.app.call("get_connection_snapshot")["ok"]["sessions"]
        self.assertEqual(len(cached), SESSIONS_CAP)
        self.assertEqual(cached[-1]["name"], "late")

    def test_a_list_holds_one_entry_an_id_and_its_first_ids_up_to_the_cap(self):
        listed = [session(k, "s%d" % k) for k in range(SESSIONS_CAP + 3)]
        listed.insert(1, session(0, "again"))
        self.push({"type": "session_list", "sessions": listed})
        self.last_event("korvel:session-list", lambda p: True)
        cached = self.app.call("get_connection_snapshot")["ok"]["sessions"]
        self.assertEqual([s["id"] for s in cached], [session_id(k) for k in range(SESSIONS_CAP)])
        self.assertEqual(cached[0]["name"], "again")
        self.assertIn(FULL, self.log_with(FULL))


class AttachedSessions(Pushed):
    def test_ids_attached_again_are_held_once_and_ids_past_the_cap_are_refused(self):
        again = [{"type": "attached", "session_id": session_id(0)} for _ in range(ATTACHED_CAP)]
        self.push(*again, {"type": "attached", "session_id": session_id(1)})
        self.last_event("korvel:attached", lambda p: p["session_id"] == session_id(1))
        over = 25
        self.push(*[{"type": "attached", "session_id": session_id(k)}
                    for k in range(2, ATTACHED_CAP + over)])
        self.last_event("korvel:attached",
                        lambda p: p["session_id"] == session_id(ATTACHED_CAP + over - 1))
        refused = self.log_with(ATTACHED_FULL)
        self.assertIn("session_id=" + session_id(ATTACHED_CAP), refused)
        self.assertLessEqual(refused.count(ATTACHED_FULL), 10)
        # Ids attached again took one place: the first refused is the one past the cap.
        self.assertNotIn("session_id=" + session_id(ATTACHED_CAP - 1), refused)
        self.assertTrue(self.app.call("is_connected")["ok"])


class CutCharacters(Pushed):
    CUT = "é!".encode()  # b"\xc3\xa9!"

    def test_a_session_that_ends_leaves_no_tail_for_a_later_frame(self):
        self.node.push(frame(1, 1, b"h" + self.CUT[:1]),
                       json.dumps({"type": "session_killed", "session_id": session_id(1)}),
                       frame(1, 2, self.CUT[1:]), frame(1, 3, b"ok"))
        self.after_all_output()
        self.assertEqual([(f["seq"], f["data"]) for f in self.frames_of(1)],
                         [(1, "h"), (3, "ok")])
        self.assertIn(NOT_UTF8, self.log_with(NOT_UTF8))

    def test_past_the_cap_the_oldest_tail_goes_and_the_newest_are_completed(self):
        first, last = 0, TAILS_CAP
        cut = [frame(k, 1, b"x" + self.CUT[:1]) for k in range(first, last + 1)]
        self.node.push(*cut, frame(first, 2, self.CUT[1:]), frame(last, 2, self.CUT[1:]),
                       frame(1, 2, self.CUT[1:]))
        self.after_all_output()
        self.assertEqual([(f["seq"], f["data"]) for f in self.frames_of(first)], [(1, "x")])
        self.assertEqual([(f["seq"], f["data"]) for f in self.frames_of(last)],
                         [(1, "x"), (2, "é!")])
        self.assertEqual([(f["seq"], f["data"]) for f in self.frames_of(1)],
                         [(1, "x"), (2, "é!")])
        self.assertTrue(self.app.call("is_connected")["ok"])


if __name__ == "__main__":
    unittest.main()
