#!/usr/bin/env python3
"""Commands in flight on one connection of korvel_app --headless against korvel-testnode on
loopback, whose fixture never answers get_session_activity (a 5 s bound) nor list_directory (a
listing's 15 s bound, on a connection of its own).

  flight N [N ...]  N commands sent at once, one in ten a listing: for each kind the time until
                    each was answered (p50, max), and how: ok, its time-out words, or a refusal.
  silent N [N ...]  the same against a node that authenticates and then answers nothing at all
                    (tests/app/raw_node.py), the listings' own connections included.
  line N [N ...]    N kill_session calls of one session at once, a key two requests share, so
                    that each waits for its turn; the node answers each 300 ms after it came.
  soak COUNT        COUNT get_session_activity calls in rounds of ROUND, each timing out; the
                    process's resident memory after each round, and its slope in bytes per
                    time-out over the rounds after the first.

Usage: waits_in_flight.py BUILD_BIN flight 400 4000 | waits_in_flight.py BUILD_BIN soak 30000"""
import json, os, queue, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from node_waits import Headless  # noqa: E402
from raw_node import RawNode  # noqa: E402 (node_waits puts tests/app on the path)

SESSION = "11111111-2222-3333-4444-555555555555"
FIXTURE = {"get_session_activity": {"no_reply": True}, "list_directory": {"no_reply": True},
           "kill_session": [{"sleep_ms": 300},
                            {"type": "session_killed", "session_id": "{{request.session_id}}"}]}
ROUND = 2000
CAP = 300.0


class Timed(Headless):
    """Headless lines with the time each answer came."""

    def __init__(self, app, root):
        self.came = {}
        super().__init__(app, root)

    def _read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            if "id" in line:
                self.came[line["id"]] = (time.monotonic(), line)
            self.lines.put(line)

    def send_all(self, messages):
        """Every message in one write, so that they are in flight at once; their ids."""
        ids, text = [], b""
        for message in messages:
            message.update({"id": self.next_id, "window": "main", "origin": "local"})
            ids.append(self.next_id)
            self.next_id += 1
            text += json.dumps(message).encode() + b"\n"
        self.proc.stdin.write(text)
        self.proc.stdin.flush()
        return ids

    def all_answered(self, ids, cap):
        deadline = time.monotonic() + cap
        while time.monotonic() < deadline and any(i not in self.came for i in ids):
            time.sleep(0.05)
        return [self.came.get(i) for i in ids]


class SilentNode:
    def __init__(self):
        self.node = RawNode("silent")
        self.address = self.node.address

    def stop(self):
        self.node.stop()


class FixtureNode:
    def __init__(self, bin_dir, root):
        fixture = os.path.join(root, "fixture.json")
        with open(fixture, "w") as f:
            json.dump(FIXTURE, f)
        self.proc = subprocess.Popen([bin_dir + "/korvel-testnode", "--port", "0", "--token",
                                      "T", "--fixture", fixture], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.address = self.proc.stdout.readline().decode().split()[-1]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def node_and_app(bin_dir, root, silent=False):
    node = SilentNode() if silent else FixtureNode(bin_dir, root)
    app = Timed(bin_dir + "/korvel_app", os.path.join(root, "home"))
    connected = app.wait(app.start("connect", {"addresses": [node.address], "token": "T"}), 20)
    assert connected and "ok" in connected, connected
    return node, app


def how(line):
    if line is None:
        return "unanswered"
    if "ok" in line:
        return "ok"
    return line.get("err", "?")


def flight(bin_dir, count, silent=False, line=False):
    with tempfile.TemporaryDirectory(prefix="korvel-flight-") as root:
        node, app = node_and_app(bin_dir, root, silent)
        try:
            kinds = ["list_directory" if n % 10 == 9 else "get_session_activity"
                     for n in range(count)]
            if line:
                kinds = ["kill_session"] * count
            args = {"get_session_activity": {"sessionId": SESSION},
                    "list_directory": {"path": "/tmp"}, "kill_session": {"sessionId": SESSION}}
            began = time.monotonic()
            ids = app.send_all([{"cmd": k, "args": args[k]} for k in kinds])
            answers = app.all_answered(ids, CAP)
            for kind in sorted(set(kinds)):
                took, words = [], {}
                for k, answer in zip(kinds, answers):
                    if k != kind:
                        continue
                    took.append(CAP if answer is None else answer[0] - began)
                    said = how(None if answer is None else answer[1])
                    words[said] = words.get(said, 0) + 1
                print("%5d in flight, %-20s %4d: p50 %6.2f s, max %6.2f s; %s" % (
                    count, kind, len(took), statistics.median(took), max(took),
                    "; ".join("%d %s" % (n, w) for w, n in sorted(words.items()))), flush=True)
        finally:
            app.close()
            node.stop()


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def resident(pid):
    return status(pid, "VmRSS") * 1024


def slope(points):
    """Bytes per time-out, the least-squares line through (time-outs, resident bytes)."""
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def soak(bin_dir, count):
    with tempfile.TemporaryDirectory(prefix="korvel-soak-") as root:
        node, app = node_and_app(bin_dir, root)
        try:
            points = []
            done = 0
            while done < count:
                n = min(ROUND, count - done)
                ids = app.send_all([{"cmd": "get_session_activity",
                                     "args": {"sessionId": SESSION}} for _ in range(n)])
                answers = app.all_answered(ids, CAP)
                assert all(a and "err" in a[1] for a in answers), "a call not timed out"
                done += n
                for i in ids:
                    app.came.pop(i, None)
                points.append((done, resident(app.proc.pid)))
                print("  %6d time-outs: resident %.1f MiB, %d threads" % (
                    done, points[-1][1] / 2**20, status(app.proc.pid, "Threads")), flush=True)
            half = len(points) // 2
            print("soak: %d time-outs, slope %.1f bytes per time-out over rounds 2..%d, %.1f over "
                  "rounds %d..%d" % (count, slope(points[1:]), len(points), slope(points[half:]),
                                     half + 1, len(points)), flush=True)
        finally:
            app.close()
            node.stop()


def main():
    bin_dir, mode = sys.argv[1], sys.argv[2]
    if mode in ("flight", "silent", "line"):
        for count in sys.argv[3:] or ["400", "4000"]:
            flight(bin_dir, int(count), mode == "silent", mode == "line")
    else:
        soak(bin_dir, int(sys.argv[3]) if len(sys.argv) > 3 else 30000)


if __name__ == "__main__":
    main()
