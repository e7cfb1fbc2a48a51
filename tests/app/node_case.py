"""A connected korvel_app --headless against korvel-testnode with a fixture of the test's own:
the requests the node recorded after the connect's own two, and waiting for them."""

import json
import os
import time

from connection_test import ConnectedCase
from headless_harness import Home
from stand_in_node import StandInNode

CONNECT_REQUESTS = ("cluster_status", "get_cluster_config")


class FixtureCase(ConnectedCase):
    fixture = {}

    def setUp(self):
        self.home = Home()
        self.record = os.path.join(self.home.root, "record.jsonl")
        args = ["--record", self.record, *self.node_args]
        if self.fixture:
            path = os.path.join(self.home.root, "fixture.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self.fixture, f)
            args += ["--fixture", path]
        self.node = StandInNode(*args, push=True)
        self.start_app()

    def sent(self, count=None, timeout=10.0):
        """The requests after the connect's own; with `count`, once that many have arrived."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.recorded()
            if [r.get("type") for r in found[:2]] == list(CONNECT_REQUESTS):
                found = found[2:]
            if count is None or len(found) >= count or time.monotonic() >= deadline:
                return found
            time.sleep(0.02)

    def connected(self, **more):
        """Connects, and waits until the node has recorded the connect's own requests."""
        answer = self.connect(**more)
        self.assertIn("ok", answer, answer)
        self.events("korvel:connected", 1)
        deadline = time.monotonic() + 10
        while len(self.recorded()) < len(CONNECT_REQUESTS) and time.monotonic() < deadline:
            time.sleep(0.02)

    def push(self, *messages):
        self.node.push(*(json.dumps(m) for m in messages))

    def event(self, name, predicate=lambda payload: True, timeout=20.0):
        line = self.app.wait_other(
            lambda l: l.get("event") == name and predicate(l.get("payload")), timeout)
        return line["payload"]

    def start(self, cmd, args=None):
        return self.app.start(cmd, args)

    def finish(self, call_id, timeout=60.0):
        return self.app.finish(call_id, timeout)
