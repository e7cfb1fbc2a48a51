"""korvel_app --headless connected to a korvel-testnode that answers from a fixture, in a private
home whose XDG user-dirs file names a Downloads folder; commands can be started and their answers
taken later, so that several wait at once."""

import base64
import json
import os
import time

from connection_test import ConnectedCase


def b64(data):
    return base64.b64encode(data).decode()


class FixtureCase(ConnectedCase):
    fixture = {}
    # Whether each test begins connected to the node.
    connect_first = False

    def setUp(self):
        # The home and the node are made by ConnectedCase.setUp; the fixture and the user-dirs
        # file have to exist before either starts, so they go into a folder of their own.
        import tempfile
        self._fixture_dir = tempfile.TemporaryDirectory(prefix="korvel-fixture-")
        path = os.path.join(self._fixture_dir.name, "fixture.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.fixture_for_test(), f)
        self.node_args = ("--fixture", path) + tuple(self.node_args)
        super().setUp()
        if self.connect_first:
            self.assertIn("ok", self.connect())

    def tearDown(self):
        super().tearDown()
        self._fixture_dir.cleanup()

    def fixture_for_test(self):
        """The fixture of the test now running: the class's, or a method's `fixture_<name>`."""
        name = self._testMethodName
        return getattr(self, "fixture_" + name[len("test_"):], self.fixture)

    @property
    def downloads(self):
        folder = os.path.join(self.home.root, "Downloads")
        os.makedirs(folder, exist_ok=True)
        return folder

    def write_user_dirs(self):
        config = self.home.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('# written by the test\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def start(self, cmd, args=None):
        return self.app.start(cmd, args)

    def finish(self, call_id, timeout=20.0):
        return self.app.finish(call_id, timeout)

    def requests(self, count=None, timeout=10.0, kind=None):
        """The requests recorded after the connection's own first two (of one type when given),
        waiting until there are `count` of them."""
        deadline = time.monotonic() + timeout
        while True:
            found = [r for r in self.recorded()
                     if r.get("type") not in ("cluster_status", "get_cluster_config")
                     and (kind is None or r.get("type") == kind)]
            if count is None or len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.02)

    def ok(self, cmd, args=None):
        answer = self.app.call(cmd, args or {})
        self.assertIn("ok", answer, (cmd, answer))
        return answer["ok"]

    def err(self, cmd, args=None):
        answer = self.app.call(cmd, args or {})
        self.assertIn("err", answer, (cmd, answer))
        return answer["err"]

    def known_requests(self):
        """How many requests the node has recorded so far. A command answers once its request
        is queued, before the node has it; so after a request that was awaited here, the count
        is taken from that wait rather than from a record that may lag behind."""
        known = getattr(self, "_known", None)
        return len(self.requests()) if known is None else known

    def sent_one(self, cmd, args):
        """Runs the command, which answers null, and gives the one request it sent."""
        before = self.known_requests()
        self.assertIsNone(self.ok(cmd, args), cmd)
        sent = self.requests(before + 1)
        self.assertEqual(len(sent), before + 1, (cmd, sent))
        self._known = before + 1
        return sent[-1]

    def check_requests(self, cases):
        """(command, arguments, the request it sends, keys in order) for each case."""
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                request = self.sent_one(cmd, args)
                self.assertEqual(request, expected)
                self.assertEqual(list(request), list(expected))

    def nothing_sent(self, cmd, args, error):
        """The command fails with `error` (a text ending in "..." gives its beginning) and sends
        nothing."""
        before = self.known_requests()
        answer = self.err(cmd, args)
        if error.endswith("..."):
            self.assertTrue(answer.startswith(error[:-3]), answer)
        else:
            self.assertEqual(answer, error)
        self.assertEqual(len(self.requests(before + 1, timeout=0.3)), before)

    def progress(self):
        return [line["payload"] for line in self.app.other
                if line.get("event") == "korvel:fs-download-progress"]

    def listing(self, folder):
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []
