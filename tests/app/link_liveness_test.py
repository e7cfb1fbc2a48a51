"""The desktop's node connection under a freeze of the program itself and under a dead link.
Frozen with SIGSTOP for several keep-alive ticks and then let go on, the program pings once (not
once for every tick it missed) and takes its own freeze for no silence of the node's. Uploads of a
file's windows to a node that takes nothing (it stops reading: no FIN, no RST) hold no more memory
than the writing lane's byte bound, and the windows that find no room fail in words; terminal
input for it holds no more than its own bound, and input past it is refused in words. Driven
through korvel_app --headless."""

import base64
import json
import os
import signal
import tempfile
import time
import unittest

from headless_harness import AppCase, App
from raw_node import RawNode
import sanitized_run  # noqa: E402  (on the path the harness sets)

WAIT = 20.0
# The keep-alive's tick, and a freeze of several of them.
PING_INTERVAL = 15
FREEZE = 3 * PING_INTERVAL + 5
STALE = "korvel:connection-stale"
# The windows the front end sends at once, each of the most an upload window holds.
WINDOWS = 16
WINDOW = 8 << 20
# The writing lane's bound (32 MiB), the window the writer is writing, and the program's own
# churn: far below what 16 windows queued at once take (about 170 MiB of text).
MOST_GROWTH = sanitized_run.memory_bound(100 << 20)
NOT_TAKEN = "timed out waiting for the node to take the request"
# The longest a window waits for room before it fails, and the slack of a loaded machine.
SEND_LIMIT = 60
PROJECT = "22222222-3333-4444-5555-666666666666"
UPLOAD = "33333333-4444-4555-8666-777777777777"
SESSION = "55555555-6666-4777-8888-999999999999"
# Terminal inputs of a MiB each sent at once, of each kind: about 700 MiB were held for them.
INPUTS = 100
INPUT = 1 << 20
INPUT_REFUSED = ("the node is not taking terminal input: 32 MiB of it wait already; try again "
                 "once it has")


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class LinkLiveness(AppCase):
    def connect(self, node):
        # In a session of its own: a stopped process in the test's process group would have the
        # kernel hang up the whole group once another of its processes ends.
        self.app = App(self.home, preexec_fn=os.setsid)
        answer = self.app.call("connect", {"addresses": [node.address], "token": "T"})
        self.assertIn("ok", answer, answer)
        self.assertTrue(node.authenticated.wait(WAIT))

    def test_a_frozen_program_pings_once_when_it_runs_again(self):
        node = RawNode("silent", answer_pings=True)
        try:
            self.connect(node)
            os.kill(self.app.proc.pid, signal.SIGSTOP)
            try:
                time.sleep(FREEZE)
            finally:
                os.kill(self.app.proc.pid, signal.SIGCONT)
            woke = time.monotonic()
            # Within the next tick: the tick that was due while frozen, and nothing else (a
            # loaded machine may take a while to run the program again).
            quiet_until = woke + PING_INTERVAL - 3
            while time.monotonic() < quiet_until:
                with node._lock:
                    if any(t >= woke - 1 for t in node.pings):
                        break
                time.sleep(0.1)
            time.sleep(min(2.0, max(0.0, quiet_until - time.monotonic())))
            with node._lock:
                pings = [t for t in node.pings if t >= woke - 1]
            self.assertEqual(len(pings), 1, "pings after the freeze: %d\n%s"
                             % (len(pings), self.home.log_text()[-2000:]))
            # Every line so far is read: the answer of a command sent now comes after them.
            self.assertIn("ok", self.app.call("is_connected"))
            stale = [line for line in self.app.other if line.get("event") == STALE]
            self.assertLessEqual(len(stale), 1, stale)
        finally:
            node.stop()

    def answers_and_peak(self, calls, before):
        """The answers of `calls` by id, once all came or the longest wait is over, and the
        program's peak memory meanwhile."""
        peak = before
        answers = {}
        deadline = time.monotonic() + SEND_LIMIT + 2 * WAIT
        while len(answers) < len(calls) and time.monotonic() < deadline:
            peak = max(peak, rss_bytes(self.app.proc.pid))
            try:
                line = self.app.line(0.2)
            except Exception:  # nothing within the sampling period
                continue
            if line.get("id") in calls:
                answers[line["id"]] = line
            else:
                self.app.other.append(line)
        return answers, peak

    def test_windows_for_a_node_that_takes_nothing_wait_for_room_and_fail_in_words(self):
        node = RawNode("stalled")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "big.bin")
            with open(path, "wb") as f:
                f.truncate(WINDOWS * WINDOW)
            try:
                self.connect(node)
                before = rss_bytes(self.app.proc.pid)
                calls = [self.app.start("upload_host_file_chunk", {
                    "projectId": PROJECT, "uploadId": UPLOAD, "path": "big.bin",
                    "hostPath": path, "offset": n * WINDOW,
                    "requestId": "44444444-5555-4666-8777-%012d" % n}) for n in range(WINDOWS)]
                answers, peak = self.answers_and_peak(calls, before)
                self.assertEqual(len(answers), WINDOWS)
                self.assertLess(peak - before, MOST_GROWTH,
                                "grew by %d MiB" % ((peak - before) >> 20))
                failed = [a for a in answers.values() if a.get("err") == NOT_TAKEN]
                taken = [a for a in answers.values() if "ok" in a]
                self.assertGreater(len(failed), 0, answers)
                self.assertEqual(len(failed) + len(taken), WINDOWS, answers)
            finally:
                node.stop()


    def test_terminal_input_for_a_node_that_takes_nothing_is_held_within_its_bound(self):
        node = RawNode("stalled")
        try:
            self.connect(node)
            before = rss_bytes(self.app.proc.pid)
            body = base64.b64encode(b"p" * INPUT).decode()
            calls = set()
            for _ in range(INPUTS):
                calls.add(self.app.next_id)
                self.app.send_raw(json.dumps({
                    "id": self.app.next_id, "cmd": "send_pty_input", "window": "main",
                    "origin": "local", "headers": {"korvel-session-id": SESSION},
                    "body_base64": body}))
                self.app.next_id += 1
            calls |= {self.app.start("send_input", {"sessionId": SESSION, "input": "x" * INPUT})
                      for _ in range(INPUTS)}
            answers, peak = self.answers_and_peak(calls, before)
            self.assertEqual(len(answers), len(calls))
            self.assertLess(peak - before, MOST_GROWTH, "grew by %d MiB" % ((peak - before) >> 20))
            words = {a.get("err") for a in answers.values()} - {None}
            self.assertIn(INPUT_REFUSED, words)
            self.assertLessEqual(words, {INPUT_REFUSED, NOT_TAKEN}, words)
            # The room comes back: once the held input has failed, input is taken again.
            self.assertIsNone(self.app.call("send_input", {"sessionId": SESSION,
                                                           "input": "x"})["ok"])
        finally:
            node.stop()


if __name__ == "__main__":
    unittest.main()
