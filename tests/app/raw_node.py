"""A node of the test's own on loopback, written frame by frame: it upgrades the connection,
answers the token with a successful auth_result and then misbehaves as it is told: "stalled"
stops reading its socket altogether (what the client writes piles up in the kernel's buffers),
"silent" reads and records every client message and answers none; "flood" sends `flood`
app_log_request messages, each with a request id of its own, and then stops reading. Its socket's receive buffer is
kept small (unless `receive_buffer` says otherwise; None leaves the system's) so that a stalled
node fills up after little traffic. With `auth_gate` it answers the
token only once the gate is set; a text the client sends as Chunk frames is recorded once whole; with `on_message`, each message it records is also handed to it
(with the node), from the node's own thread. With `answer_pings`, a node that reads answers each
ping with its pong and keeps the moment it came (`pings`, on the monotonic clock)."""

import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from websocket_frames import FrameReader, accept_upgrade, server_frame  # noqa: E402

AUTH_OK = json.dumps({"type": "auth_result", "success": True, "daemon_version": "1",
                      "platform": "x"}).encode()
WAIT = 20.0
CHUNK = b"\x04"


class RawNode:
    def __init__(self, mode, flood=0, auth_gate=None, on_message=None, receive_buffer=4096,
                 answer_pings=False):
        self.mode = mode
        self.answer_pings = answer_pings
        self.pings = []
        self.flood = flood
        self.auth_gate = auth_gate
        self.on_message = on_message
        self.flooded = threading.Event()
        self.received = []  # text messages after the auth, as JSON
        self.auth_asked = threading.Event()
        self.authenticated = threading.Event()
        self.closed = threading.Event()
        self._lock = threading.Lock()
        self._conns = []
        self.listener = socket.socket()
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with self._lock:
            self._conns.append(conn)
        reader = FrameReader(conn)
        try:
            accept_upgrade(conn, reader)
            reader.frame()  # the auth request
            self.auth_asked.set()
            if self.auth_gate is not None and not self.auth_gate.wait(WAIT):
                return
            conn.sendall(server_frame(1, AUTH_OK))
            self.authenticated.set()
            if self.mode == "flood":
                for n in range(self.flood):
                    request = {"type": "app_log_request",
                               "request_id": "00000000-0000-4000-8000-%012x" % n, "lines": 500}
                    conn.sendall(server_frame(1, json.dumps(request).encode()))
                self.flooded.set()
            if self.mode in ("stalled", "flood"):
                self.closed.wait()
                return
            streams = {}
            while True:
                opcode, data = reader.message()
                if opcode == 8:
                    break
                if opcode == 9 and self.answer_pings:
                    with self._lock:
                        self.pings.append(time.monotonic())
                    conn.sendall(server_frame(10, data))
                    continue
                if opcode == 2 and data[:1] == CHUNK:
                    # A text too large for one message comes as Chunk frames: kind, stream id
                    # (4 bytes), last (1), piece.
                    stream = streams.setdefault(data[1:5], [])
                    stream.append(data[6:])
                    if not data[5]:
                        continue
                    opcode, data = 1, b"".join(streams.pop(data[1:5]))
                if opcode == 1:
                    message = json.loads(data)
                    with self._lock:
                        self.received.append(message)
                    if self.on_message is not None:
                        self.on_message(self, message)
        except (OSError, EOFError, IndexError):
            pass
        finally:
            self.closed.set()

    def send(self, message):
        """Sends one text message to the client."""
        with self._lock:
            conn = self._conns[-1]
        conn.sendall(server_frame(1, json.dumps(message).encode()))

    def requests(self, kind):
        with self._lock:
            return [m for m in self.received if m.get("type") == kind]

    def stop(self):
        self.closed.set()
        self.listener.close()
        with self._lock:
            for conn in self._conns:
                conn.close()
