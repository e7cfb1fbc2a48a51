"""The command line against a file system that stopped answering: a FUSE server of the tests' own
(hung_fuse) answers the kernel's first request and nothing more, in a mount namespace that only
the program under test sees. A command whose thread waits there for good still ends within its
grace of a SIGTERM, with the signal's status and nothing of it left; a tool server whose call
names a file there answers that call in words by its deadline and the next one at once.

usage: hung_mount_ends_test.py KORVEL KORVEL_TESTNODE HUNG_FUSE"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from node_cli import HUNG_AFTER, Node, TOKEN  # noqa: E402
import process_end  # noqa: E402 (found through node_cli's path)
from hung_mount import fuse_missing  # noqa: E402 (the same path)

KORVEL, TESTNODE, HUNG_FUSE = sys.argv[1:4] if len(sys.argv) >= 4 else ("korvel",) * 3
# The watchdog takes a signal no thread took within its settle, then gives the orderly end its
# grace (client/scope/command_ending.h); the slack covers a loaded machine.
SETTLE = 0.25
GRACE = 1.0
SLACK = 1.5 + process_end.EXIT_SCAN
# The deadlines of a tool's calls on a named path (client/scope/named_path_await.h).
LOOK_LIMIT = 3.0
NO_ANSWER = "its file system did not answer within"
# How long a started command gets to reach the mount.
REACH = 10.0


MISSING = fuse_missing(HUNG_FUSE) if len(sys.argv) >= 4 else "needs KORVEL KORVEL_TESTNODE HUNG_FUSE"


def waits_on_the_mount(pid):
    """Whether a thread of `pid` waits for an answer of the FUSE server."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return False
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                if "request_wait_answer" in f.read():
                    return True
        except OSError:
            pass
    return False


def reach_the_mount(proc, what):
    """Waits (bounded) until `proc` waits on the mount; where the kernel shows no wait channel, a
    fixed pause stands in."""
    until = time.monotonic() + REACH
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise AssertionError("%s ended before it reached the mount: %s" % (
                what, process_end.describe(proc.returncode)))
        if waits_on_the_mount(proc.pid):
            return
        time.sleep(0.05)
    raise AssertionError("%s never waited on the mount within %g s" % (what, REACH))


def session_left(session):
    """Whether any process of `session` (the command and the FUSE server it holds) is left."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session and fields[0] != "Z":
            return True
    return False


def expect_no_process_left(test, session, what):
    until = time.monotonic() + 5
    while session_left(session) and time.monotonic() < until:
        time.sleep(0.05)
    test.assertFalse(session_left(session), "%s left a process behind" % what)


class Home:
    """A home and a configuration folder off the mount, a mount folder, and a file on it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.mount = os.path.join(self.root, "hung")
        os.makedirs(self.mount)
        os.makedirs(os.path.join(self.root, "config"))
        self.on_mount = os.path.join(self.mount, "file.txt")

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.root,
               "XDG_CONFIG_HOME": os.path.join(self.root, "config"), "KORVEL_HOST": "127.0.0.1",
               "KORVEL_PORT": "9", "KORVEL_TOKEN": "hung-mount-test-token-0123456789"}
        env.update(extra)
        return env


def report_node():
    """A stand-in node that posts a report and takes its attachments."""
    return Node(TESTNODE, {"post_report": [{"type": "report_posted", "report": REPORT}],
                           "add_report_attachment": [{"type": "report_posted", "report": REPORT}]})


@unittest.skipIf(MISSING, MISSING)
class ACommandOnAHungMount(unittest.TestCase):
    def cases(self, home, node):
        """(name, arguments, environment) of commands whose main thread waits on the mount."""
        f = home.on_mount
        return [
            ("profile list", ["profile", "list"],
             home.env(XDG_CONFIG_HOME=os.path.join(home.mount, "config"))),
            ("report post --body-file", ["report", "post", "--title", "t", "--body-file", f],
             home.env()),
            ("notes write --file", ["notes", "write", "a.md", "--file", f], home.env()),
            ("settings set --file", ["settings", "set", "theme", "--file", f], home.env()),
            ("history config --offline --config", ["history", "config", "--offline", "--config",
                                                   f], home.env()),
            ("report post -a", ["report", "post", "--title", "hi", "--body", "x", "-a", f],
             home.env(KORVEL_PORT=str(node.port), KORVEL_TOKEN=TOKEN)),
            ("mcp with its home on the mount", ["mcp"],
             home.env(HOME=home.mount, XDG_CONFIG_HOME=os.path.join(home.mount, "config"))),
        ]

    def test_each_ends_by_sigterm_within_its_grace(self):
        home = Home()
        self.addCleanup(home.dir.cleanup)
        node = report_node()
        self.addCleanup(node.close)
        for name, args, env in self.cases(home, node):
            with self.subTest(command=name):
                what = "korvel %s (a hung mount)" % name
                proc = subprocess.Popen([HUNG_FUSE, home.mount, KORVEL, *args], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True)
                with process_end.killed_past(proc, HUNG_AFTER):
                    reach_the_mount(proc, what)
                    since = time.monotonic()
                    proc.send_signal(signal.SIGTERM)
                    process_end.expect_end(proc, what, 128 + signal.SIGTERM,
                                           SETTLE + GRACE + SLACK)
                    print("%s: ended %.2f s after SIGTERM" % (name, time.monotonic() - since))
                    self.assertEqual(proc.stdout.read(), b"")
                    expect_no_process_left(self, proc.pid, what)


TEAM = "00000000-0000-4000-8000-0000000000e1"
WORKER = "00000000-0000-4000-8000-0000000000e2"


@unittest.skipIf(MISSING, MISSING)
class AHookOrASetUpOnAHungMount(unittest.TestCase):
    """A hook whose transcript lies on the mount reports without its last answer once the open's
    deadline passed, and says so in one line; a set-up of a node folder there is refused in words
    by the first look's deadline."""

    def test_each_goes_on_or_is_refused_by_its_deadline(self):
        home = Home()
        self.addCleanup(home.dir.cleanup)
        f = home.on_mount
        not_read = "note: the transcript %s was not read: %s 3 s\n" % (f, NO_ANSWER)
        report = {"type": "report_worker_result", "team_id": TEAM, "worker_session_id": WORKER,
                  "success": None, "result": None, "reported_via": "stop_hook_fallback"}
        attention = {"type": "set_session_attention", "session_id": WORKER, "waiting": True,
                     "reason": None, "prompt": None, "conversation_id": "c"}
        named = json.dumps({"transcript_path": f, "session_id": "c"}).encode()
        folder = os.path.join(home.mount, "node")
        cases = [
            # (name, arguments, standard input, status, err, sent)
            ("internal stop --transcript", ["internal", "stop", "--transcript", f], b"", 0,
             not_read, [report]),
            ("internal stop, its payload's transcript", ["internal", "stop"], named, 0, not_read,
             [report]),
            ("internal notify-state, its payload's transcript", ["internal", "notify-state"],
             named, 0, not_read, [attention]),
            ("local-node setup --dir", ["local-node", "setup", "--dir", folder], b"", 1,
             "Error: opening the local node's folder %s\n\nCaused by:\n    %s 3 s\n" % (
                 folder, NO_ANSWER), []),
        ]
        for name, args, stdin, status, err, sent in cases:
            with self.subTest(command=name):
                node = Node(TESTNODE, {"report_worker_result": [
                    {"type": "error", "message": "team is gone"}]})
                try:
                    env = home.env(KORVEL_DAEMON_SOCKET="127.0.0.1:%d" % node.port,
                                   KORVEL_TOKEN=TOKEN, KORVEL_TEAM_ID=TEAM,
                                   KORVEL_SESSION_ID=WORKER)
                    what = "korvel %s (a hung mount)" % name
                    since = time.monotonic()
                    proc = subprocess.Popen([HUNG_FUSE, home.mount, KORVEL, *args], env=env,
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, start_new_session=True)
                    with process_end.killed_past(proc, HUNG_AFTER):
                        out, e = proc.communicate(stdin, timeout=LOOK_LIMIT + SLACK + REACH)
                        took = time.monotonic() - since
                        process_end.expect_end(proc, what, status, SLACK)
                    print("%s: ended in %.2f s" % (name, took))
                    self.assertGreater(took, LOOK_LIMIT - 0.5)
                    self.assertEqual((out, e.decode(errors="replace")), (b"", err))
                    got = []
                    until = time.monotonic() + 5
                    while len(got) < len(sent) and time.monotonic() < until:
                        got += node.requests()
                        time.sleep(0.05)
                    self.assertEqual(got + node.requests(), sent)
                    expect_no_process_left(self, proc.pid, what)
                finally:
                    node.close()


REPORT = {"id": "00000000-0000-4000-8000-00000000aaaa", "source": "agent", "level": "info",
          "title": "hi", "body": "x", "attachments": [], "created_at": "2026-01-01T00:00:00Z",
          "updated_at": "2026-01-01T00:00:00Z", "read": False, "pinned": False}


def request(id_, method, params=None):
    line = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        line["params"] = params
    return json.dumps(line) + "\n"


def tool_call(id_, name, arguments):
    return request(id_, "tools/call", {"name": name, "arguments": arguments})


class Server:
    """A tool server under hung_fuse, its answers read as they come, each with when it came."""

    def __init__(self, args, env, mount):
        self.proc = subprocess.Popen([HUNG_FUSE, mount, KORVEL, *args], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.answers = {}
        self.came = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            answer = json.loads(line)
            with self.came:
                self.answers[answer.get("id")] = (time.monotonic(), answer)
                self.came.notify_all()

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def answer(self, id_, timeout):
        with self.came:
            self.came.wait_for(lambda: id_ in self.answers, timeout)
            if id_ not in self.answers:
                raise AssertionError("no answer to %s within %g s" % (id_, timeout))
            return self.answers[id_]

    def close(self, what, status=0, timeout=GRACE + SLACK):
        with process_end.killed_past(self.proc, HUNG_AFTER):
            self.proc.stdin.close()
            process_end.expect_end(self.proc, what, status, timeout)


@unittest.skipIf(MISSING, MISSING)
class AToolServerOnAHungMount(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.dir.cleanup)
        self.node = report_node()
        self.addCleanup(self.node.close)

    def env(self):
        return self.home.env(KORVEL_PORT=str(self.node.port), KORVEL_TOKEN=TOKEN)

    def test_an_attachment_there_is_answered_in_words_by_its_deadline_and_the_next_call_at_once(
            self):
        for tool, arguments in (
                ("report_post", {"title": "hi", "body": "b",
                                 "attachments": [self.home.on_mount]}),
                ("report_attach", {"report_id": REPORT["id"], "paths": [self.home.on_mount]})):
            with self.subTest(tool=tool):
                server = Server(["report", "mcp"], self.env(), self.home.mount)
                try:
                    since = time.monotonic()
                    server.send(tool_call(1, tool, arguments) + request(2, "ping"))
                    came, answer = server.answer(1, LOOK_LIMIT + SLACK)
                    print("%s: answered in %.2f s" % (tool, came - since))
                    self.assertGreaterEqual(came - since, LOOK_LIMIT - 0.5)
                    result = answer["result"]
                    self.assertTrue(result["isError"], result)
                    self.assertEqual(result["content"][0]["text"], "error: reading %s: %s 3 s" % (
                        self.home.on_mount, NO_ANSWER))
                    pinged, _ = server.answer(2, SLACK)
                    self.assertLess(pinged - came, 1.0)
                finally:
                    server.close("korvel report mcp (%s on a hung mount)" % tool)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
