"""The node's diagnostics requests to korvel_app --headless, pushed by korvel-testnode: the log
tail answered at once, the front end's diagnostics and performance recorder passed to the front
end with one answer each (the front end's or the watchdog's), and a flood of requests that the
application does not hold beyond 64."""

import json
import os
import time
import unittest

from headless_harness import App, Home
from node_case import FixtureCase

R1 = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
R2 = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
EXPIRED = ("the app's WebView did not answer within %ds - a mobile app in the background has its "
           "WebView paused; open the app and retry")


class Diagnostics(FixtureCase):
    extra_env = {"KORVEL_LOG": "debug"}

    def setUp(self):
        super().setUp()
        self.read_to = 0
        self.record_read = []

    def read_record(self):
        """Every complete line of the node's record, parsed; each look reads on from where the
        one before ended, so that a record of many thousand answers is not parsed again and
        again while it grows (a look that took longer the more had come)."""
        if os.path.exists(self.record):
            with open(self.record, "rb") as f:
                f.seek(self.read_to)
                text = f.read()
            whole = text[:text.rfind(b"\n") + 1]
            self.read_to += len(whole)
            self.record_read += [json.loads(line) for line in whole.decode().splitlines()
                                 if line.strip()]
        return self.record_read

    def logged_count(self, words):
        """How many times the log says `words`: the lines written, and those a burst left out,
        counted on the line that follows its window."""
        lines = [l for l in self.log_text().splitlines() if words in l]
        reports = [l for l in lines if "left_out=" in l]
        return len(lines) - len(reports) + sum(int(l.rsplit("left_out=", 1)[1].split()[0])
                                               for l in reports)

    def answers(self, kind, count, timeout=30.0):
        """The node's recorded answers of `kind` once there are `count` of them, or those there
        are once none more has come for `timeout` seconds: a flood answered slowly on a busy
        machine is waited for as long as it goes on."""
        found = []
        deadline = time.monotonic() + timeout
        while True:
            now = [r for r in self.read_record() if r.get("type") == kind]
            if len(now) > len(found):
                deadline = time.monotonic() + timeout
            found = now
            if len(found) >= count or time.monotonic() >= deadline:
                return found
            time.sleep(0.05)

    def test_the_log_request_is_answered_with_the_tail_of_the_log(self):
        self.connected()
        self.push({"type": "app_log_request", "request_id": R1, "lines": 2},
                  {"type": "app_log_request", "request_id": R2})
        # Each is answered by a task of its own: in either order.
        by_id = {a["request_id"]: a for a in self.answers("app_log_response", 2)}
        first, second = by_id[R1], by_id[R2]
        self.assertEqual(list(first), ["type", "request_id", "lines"])
        self.assertEqual(len(first["lines"]), 2, first)
        self.assertGreater(len(second["lines"]), 2)
        self.assertTrue(any("connect" in line for line in second["lines"]))

    def test_a_front_end_answer_is_sent_once_and_the_watchdog_stays_quiet(self):
        self.connected()
        self.push({"type": "frontend_diagnostics_request", "request_id": R1})
        self.assertEqual(self.event("korvel:frontend-log-request"),
                         {"request_id": R1, "lines": None})
        self.assertIsNone(self.app.call("send_frontend_diagnostics_response", {
            "requestId": R1, "lines": ["console: ok"], "error": None})["ok"])
        self.assertIsNone(self.app.call("send_frontend_diagnostics_response", {
            "requestId": R1, "lines": ["late"]})["ok"])
        self.push({"type": "frontend_diagnostics_request", "request_id": R2, "lines": 9})
        self.event("korvel:frontend-log-request", lambda p: p["request_id"] == R2)
        # The second is left to its watchdog, which answers after 5 seconds.
        answers = self.answers("frontend_diagnostics_response", 2)
        self.assertEqual(answers, [
            {"type": "frontend_diagnostics_response", "request_id": R1, "lines": ["console: ok"]},
            {"type": "frontend_diagnostics_response", "request_id": R2, "lines": [],
             "error": EXPIRED % 5}])
        self.assertIsNone(self.app.call("send_frontend_diagnostics_response", {
            "requestId": R2, "lines": []})["ok"])
        self.assertIn("frontend diagnostics answered after the request expired",
                      self.log_with("after the request expired"))
        self.assertEqual(len(self.answers("frontend_diagnostics_response", 3, timeout=1)), 2)

    def test_an_unanswered_performance_request_expires_after_twenty_seconds(self):
        self.connected()
        self.push({"type": "app_perf_request", "request_id": R1, "action": "report"})
        self.assertEqual(self.event("korvel:app-perf-request"),
                         {"request_id": R1, "action": "report", "minutes": None})
        self.assertEqual(self.answers("app_perf_response", 1, timeout=40), [
            {"type": "app_perf_response", "request_id": R1, "error": EXPIRED % 20}])
        self.assertIn("answering app perf request with an error", self.log_with("app perf"))

    def test_a_flood_of_performance_requests_holds_at_most_sixty_four(self):
        self.connected()
        count = 100000
        lines = ['{"type":"app_perf_request","request_id":"00000000-0000-4000-8000-%012x",'
                 '"action":"status"}' % i for i in range(count)]
        started = time.monotonic()
        self.node.push(*lines)
        # An answer that finds no room in the writer, while the node reads more slowly than the
        # application answers (a busy machine), is dropped and logged: with those, the answers
        # account for every request that was not held.
        answered = self.answers("app_perf_response", count - 64)
        found, deadline = 0, time.monotonic() + 30
        while True:
            now = len(self.answers("app_perf_response", count - 64, timeout=0)) + \
                self.logged_count("failed to send response over active sink")
            if now > found:
                found, deadline = now, time.monotonic() + 30
            if found >= count - 64 or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        self.assertGreaterEqual(found, count - 64)
        answered = self.answers("app_perf_response", 1, timeout=0)
        self.assertEqual({a["error"] for a in answered}, {EXPIRED % 20})
        # The reader has passed every request once the last one's answer is recorded.
        self.push({"type": "cluster_action_ack", "action": "end", "ok": True, "message": ""})
        self.event("korvel:cluster-action-ack", lambda p: p["action"] == "end", timeout=60)
        forwarded = [l for l in self.app.other if l.get("event") == "korvel:app-perf-request"]
        # A held request gives its place up when it expires after 20 s, so a flood read more slowly
        # than that (a sanitized build) forwards 64 more for each 20 s it took.
        expiries = int((time.monotonic() - started) // 20)
        if expiries == 0:
            self.assertEqual(len(forwarded), 64)
        else:
            self.assertGreaterEqual(len(forwarded), 64)
            self.assertLessEqual(len(forwarded), 64 * (expiries + 1))


    def test_a_flood_of_invalid_messages_writes_a_few_lines_and_the_count_of_the_rest(self):
        self.connected()
        count = 20000
        self.node.push(*(json.dumps({"raw_text": "not json %d" % i}) for i in range(count)))
        self.push({"type": "cluster_action_ack", "action": "end", "ok": True, "message": ""})
        self.event("korvel:cluster-action-ack", lambda p: p["action"] == "end", timeout=60)
        # The count of those left out is written when their window ends.
        deadline = time.monotonic() + 40
        while True:
            warned = [l for l in self.log_text().splitlines()
                      if "ws reader: invalid server message" in l]
            reports = [l for l in warned if "left_out=" in l]
            written = len(warned) - len(reports)
            left_out = sum(int(l.rsplit("left_out=", 1)[1]) for l in reports)
            if written + left_out >= count or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        self.assertTrue(reports, warned[-3:])
        self.assertLess(written, 100)
        self.assertEqual(written + left_out, count)


class LogTail(unittest.TestCase):
    """read_app_log over log files of the test's own: the last lines of the newest files, and a
    line that is not UTF-8 taken with U+FFFD in place of its bad bytes."""

    OLD = (b"first line\n" + b"filler line\n" * 200000 + b"crlf one\r\n\n"
           b"tail a\ntail b\r\n")
    NEWER = b"newer 1\nnewer 2\nlast without end\r"

    def setUp(self):
        self.home = Home()
        self.folder = os.path.join(self.home.env["XDG_DATA_HOME"], "korvel")
        folder = self.folder
        os.makedirs(folder)
        for name, data in (("korvel-app.log.2020-01-01", self.OLD),
                           ("korvel-app.log.2020-01-02", self.NEWER)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        self.app = App(self.home, {"KORVEL_LOG": "off"})

    def tearDown(self):
        self.app.close()
        self.home.cleanup()

    def test_the_last_lines_come_from_the_ends_of_the_newest_files(self):
        newer = ["newer 1", "newer 2", "last without end\r"]
        cases = [
            (0, []),
            (1, ["last without end\r"]),
            (3, newer),
            (4, ["tail b"] + newer),
            (7, ["crlf one", "", "tail a", "tail b"] + newer),
            (8, ["filler line", "crlf one", "", "tail a", "tail b"] + newer),
        ]
        for limit, expected in cases:
            with self.subTest(limit=limit):
                self.assertEqual(self.app.call("read_app_log", {"limit": limit}), {
                    "id": self.app.next_id - 1, "ok": expected})
        answer = self.app.call("read_app_log", {})["ok"]
        self.assertEqual(len(answer), 500)
        self.assertEqual(answer[-8:], ["filler line", "crlf one", "", "tail a", "tail b"] + newer)

    def test_bytes_that_are_not_text_are_taken_in_their_safe_form(self):
        old = os.path.join(self.folder, "korvel-app.log.2020-01-01")
        with open(old, "wb") as f:
            f.write(b"\xff\xfe not text\n" + self.OLD)
        newer = ["newer 1", "newer 2", "last without end\r"]
        answer = self.app.call("read_app_log", {"limit": 3})
        self.assertEqual(answer, {"id": self.app.next_id - 1, "ok": newer})
        answer = self.app.call("read_app_log", {"limit": 300000})["ok"]
        self.assertEqual(answer[:2], ["\ufffd\ufffd not text", "first line"])
        self.assertEqual(answer[-3:], newer)


if __name__ == "__main__":
    unittest.main()
