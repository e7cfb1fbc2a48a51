"""The Windows program answers what it reads from a pipe its Linux parent holds open, as the Linux
program does: `report mcp` answers a ping while its input stays open, then a tool call whose
answer needs the program's own work meanwhile (a connection to a port that refuses it), then a
second ping, and ends with status 0 once the input closes; a burst of pings larger than any
pipe's buffer is answered whole and in order; an input closed at once ends it with 0; and a
command that never reads its input ends while the input stays open. Under Wine such a pipe
cannot be looked at (PeekNamedPipe fails) nor its read cancelled, so a program that left its
reads to it would block in one until the input closed.

KORVEL names the command that runs the Windows program (tests/support/windows_korvel), and
KORVEL_LINUX the Linux build's korvel, whose run of the same talk shows what is asked is right."""

import json
import os
import queue
import shlex
import socket
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402

LINUX = os.environ.get("KORVEL_LINUX", "")
OTHER = shlex.split(os.environ.get("KORVEL", ""))
# A first run under Wine may make the prefix: minutes on a loaded machine. The bound on each
# answer; one that never comes (an answer held back until the input closes) fails at it.
RUN_SECONDS = 600
# Pings in one write (some 27 bytes each): past the relay's and the system's pipe buffers
# together (64 KiB each).
BURST = 8000


def ping(number):
    return b'{"id":%d,"method":"ping"}\n' % number


def pong(number):
    return {"id": number, "jsonrpc": "2.0", "result": {}}


LIST_REPORTS = b'{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"report_list"}}\n'
REFUSED = "error: connecting to Korvel daemon: "


class Server:
    """`report mcp` started with its input a pipe this test holds open, its output's lines read
    by a thread of their own so that every wait for one has a bound."""

    def __init__(self, test, command, **extra):
        # The caller's node and profile are not this test's; the Windows build's place is.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("KORVEL_") or k == "KORVEL_WINDOWS_BUILD"}
        env.update(KORVEL_TOKEN="tok-open-input", **extra)
        self.what = "%s report mcp" % command[0]
        self.proc = subprocess.Popen([*command, "report", "mcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        test.addCleanup(self.close)
        self.lines = queue.Queue()
        self.errors = []
        self.readers = [threading.Thread(target=self.read_lines, daemon=True),
                        threading.Thread(target=self.read_errors, daemon=True)]
        for reader in self.readers:
            reader.start()

    def read_lines(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def read_errors(self):
        self.errors.append(self.proc.stderr.read())

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def answer(self):
        """The next line of output as JSON, None at its end; a fault when none comes in time."""
        try:
            line = self.lines.get(timeout=RUN_SECONDS)
        except queue.Empty:
            raise AssertionError("%s gave no answer within %d s while its input stayed open"
                                 % (self.what, RUN_SECONDS)) from None
        return None if line is None else json.loads(line)

    def end(self):
        """Closes the input and checks the program ends with 0 and says nothing else."""
        self.proc.stdin.close()
        process_end.expect_end(self.proc, self.what, 0, RUN_SECONDS)
        rest = self.answer()
        for reader in self.readers:
            reader.join(RUN_SECONDS)
        return rest

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass  # what was left to write to a program that has ended


def programs():
    """(name, command) of each program the environment names."""
    named = [("linux", [LINUX] if LINUX else []), ("windows", OTHER)]
    return [(name, command) for name, command in named if command]


@unittest.skipUnless(OTHER, "KORVEL names the program")
class OpenInput(unittest.TestCase):
    def test_answers_each_message_while_the_input_stays_open(self):
        # A port bound and never listened on: a connection to it is refused, and nothing else
        # takes it meanwhile.
        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", 0))
        refused = "127.0.0.1:%d" % held.getsockname()[1]
        said = {}
        for name, command in programs():
            with self.subTest(name):
                server = Server(self, command, KORVEL_DAEMON_SOCKET=refused)
                server.send(ping(1))
                self.assertEqual(server.answer(), pong(1))
                server.send(LIST_REPORTS)
                answer = server.answer()
                self.assertEqual(answer["id"], 3, answer)
                self.assertTrue(answer["result"]["isError"], answer)
                self.assertTrue(answer["result"]["content"][0]["text"].startswith(REFUSED),
                                answer)
                server.send(ping(2))
                self.assertEqual(server.answer(), pong(2))
                self.assertIsNone(server.end())
                self.assertEqual(server.errors, [b""])
                said[name] = answer
        if len(said) == 2:
            self.assertEqual(said["windows"], said["linux"])

    def test_an_input_closed_at_once_ends_the_server(self):
        for name, command in programs():
            with self.subTest(name):
                server = Server(self, command)
                self.assertIsNone(server.end())
                self.assertEqual(server.errors, [b""])

    def test_a_command_that_reads_no_input_ends_while_it_stays_open(self):
        said = {}
        for name, command in programs():
            with self.subTest(name):
                proc = subprocess.Popen([*command, "--version"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                with process_end.killed_past(proc, RUN_SECONDS):
                    process_end.expect_end(proc, "%s --version" % command[0], 0, RUN_SECONDS)
                    said[name] = (proc.stdout.read(), proc.stderr.read())
                self.assertTrue(said[name][0].startswith(b"korvel "), said[name])
        if len(said) == 2:
            self.assertEqual(said["windows"], said["linux"])

    def test_a_burst_past_the_pipe_buffers_is_answered_whole_and_in_order(self):
        burst = b"".join(ping(number) for number in range(1, BURST + 1))
        for name, command in programs():
            with self.subTest(name):
                server = Server(self, command)
                # Written beside the answers' reads: the program's output fills too.
                writer = threading.Thread(target=server.send, args=(burst,), daemon=True)
                writer.start()
                for number in range(1, BURST + 1):
                    self.assertEqual(server.answer(), pong(number))
                writer.join(RUN_SECONDS)
                self.assertFalse(writer.is_alive(), "the burst was not all taken")
                self.assertIsNone(server.end())
                self.assertEqual(server.errors, [b""])


if __name__ == "__main__":
    unittest.main()
