#!/usr/bin/env python3
"""The size of korvel_app's day log file after a node pushes one kind of message without end.

Each count starts korvel_app --headless in a private home, connects it to korvel-testnode on
loopback, has the node push that many "session_killed" messages, waits until the reader has
passed them, ends the program in its orderly way and reports the day's file size and its lines.
Usage: peer_log_size.py path/to/korvel_app path/to/korvel-testnode [count ...]
(default counts: 100000 300000)."""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) < 3:
    sys.exit(__doc__)
os.environ["KORVEL_APP"], os.environ["KORVEL_TESTNODE"] = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "app"))
from headless_harness import App, Home  # noqa: E402
from stand_in_node import StandInNode  # noqa: E402

END = {"type": "cluster_action_ack", "action": "end", "ok": True, "message": ""}


def day_file_size(home, count):
    node = StandInNode(push=True)
    app = App(home)
    try:
        answer = app.call("connect", {"addresses": [node.address], "token": "T"})
        if "ok" not in answer:
            raise RuntimeError("connect: %s" % answer)
        app.wait_other(lambda l: l.get("event") == "korvel:connected")
        started = time.monotonic()
        step = 10000
        for at in range(0, count, step):
            node.push(*(json.dumps({"type": "session_killed",
                                    "session_id": "00000000-0000-4000-8000-%012x" % i})
                        for i in range(at, min(count, at + step))))
        node.push(json.dumps(END))
        app.wait_other(lambda l: l.get("event") == "korvel:cluster-action-ack", timeout=600)
        took = time.monotonic() - started
    finally:
        app.close()
        node.stop()
    folder = os.path.join(home.env["XDG_DATA_HOME"], "korvel")
    paths = [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("korvel-app.log.")]
    size = sum(os.path.getsize(p) for p in paths)
    lines = 0
    for p in paths:
        with open(p, "rb") as f:
            lines += f.read().count(b"\n")
    return size, lines, took


def main():
    counts = [int(c) for c in sys.argv[3:]] or [100000, 300000]
    for count in counts:
        home = Home()
        try:
            size, lines, took = day_file_size(home, count)
        finally:
            home.cleanup()
        print("%7d session_killed pushes: day file %10d bytes (%.1f MB), %7d lines, pushed in "
              "%.1f s" % (count, size, size / 1e6, lines, took))


if __name__ == "__main__":
    main()
