"""Starts korvel-testnode with the options a test asks for, reads its address (and identity with
TLS), feeds its --push-stdin lines and always stops it."""

import os
import queue
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

NODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
WAIT = 20.0


class StandInNode:
    def __init__(self, *args, token="T", push=False, host=None, own_session=False):
        """`own_session`: in a session of its own, for a node the test stops (SIGSTOP): a stopped
        process in the test's process group is hung up once another of its processes ends."""
        self._ended = False
        command = [NODE, "--port", "0", "--token", token, *args]
        if host:
            command += ["--host", host]
        if push:
            command += ["--push-stdin"]
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=own_session)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self._line()
        if not first.startswith("listening on "):
            raise RuntimeError("stand-in node said: " + first)
        self.address = first[len("listening on "):]
        self.port = int(self.address.rsplit(":", 1)[1])
        self.identity = None
        if "--tls" in args:
            second = self._line()
            self.identity = second.split()[1]
        self.tunnel = None
        if "--tunnel" in args:
            line = self._line()
            if not line.startswith("tunnel "):
                raise RuntimeError("stand-in node said: " + line)
            self.tunnel = line.split()[1]

    def _read(self):
        for raw in self.proc.stdout:
            self._lines.put(raw.decode().rstrip("\n"))
        self._lines.put(None)

    def _line(self):
        line = self._lines.get(timeout=WAIT)
        if line is None:
            raise RuntimeError("stand-in node ended: " + self.proc.stderr.read().decode())
        return line

    def push(self, *lines):
        for line in lines:
            self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        """Asks the node to stop (SIGTERM, its orderly way) and checks it ended with status 0."""
        self._end(lambda: process_end.stop(self.proc, "korvel-testnode", 0, WAIT))

    def kill(self):
        """Kills the node on purpose (SIGKILL), for a test of a node that vanishes mid-connection:
        no close frame, its socket simply gone."""
        self._end(lambda: process_end.kill_on_purpose(self.proc, "korvel-testnode", WAIT))

    def _end(self, end):
        """Ends the node once; a later stop (a test's tearDown after a kill) has nothing to do."""
        if self._ended:
            return
        self._ended = True
        try:
            end()
        finally:
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                stream.close()
