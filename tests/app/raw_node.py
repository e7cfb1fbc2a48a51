"""A node of the test's own on loopback, written frame by frame: it upgrades the connection,
answers the token with a successful auth_result and then misbehaves as it is told: "stalled"
stops reading its socket altogether (what the client writes piles up in the kernel's buffers),
"silent" reads and records every client message and answers none; "flood" sends `flood`
app_log_request messages, each with a request id of its own, and then stops reading. Its socket's receive buffer is
kept small so that a stalled node fills up after little traffic."""

import base64
import hashlib
import json
import socket
import struct
import threading

AUTH_OK = json.dumps({"type": "auth_result", "success": True, "daemon_version": "1",
                      "platform": "x"}).encode()
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
WAIT = 20.0


def server_frame(opcode, payload=b""):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


class _Reader:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def take(self, n):
        while len(self.buffer) < n:
            more = self.conn.recv(65536)
            if not more:
                raise EOFError
            self.buffer += more
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def head(self):
        while b"\r\n\r\n" not in self.buffer:
            more = self.conn.recv(4096)
            if not more:
                raise EOFError
            self.buffer += more
        text, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return text

    def frame(self):
        """One client frame: (opcode, unmasked payload)."""
        b0, b1 = self.take(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.take(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.take(8))[0]
        mask = self.take(4) if b1 & 0x80 else b"\0\0\0\0"
        raw = self.take(n)
        key = (mask * (n // 4 + 1))[:n]
        data = (int.from_bytes(raw, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")
        return b0 & 0x0F, data


class RawNode:
    def __init__(self, mode, flood=0):
        self.mode = mode
        self.flood = flood
        self.flooded = threading.Event()
        self.received = []  # text messages after the auth, as JSON
        self.authenticated = threading.Event()
        self.closed = threading.Event()
        self._lock = threading.Lock()
        self._conns = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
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
        reader = _Reader(conn)
        try:
            head = reader.head()
            key = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                   if line.lower().startswith(b"sec-websocket-key")][0]
            accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            reader.frame()  # the auth request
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
            while True:
                opcode, data = reader.frame()
                if opcode == 8:
                    break
                if opcode == 1:
                    with self._lock:
                        self.received.append(json.loads(data))
        except (OSError, EOFError, IndexError):
            pass
        finally:
            self.closed.set()

    def requests(self, kind):
        with self._lock:
            return [m for m in self.received if m.get("type") == kind]

    def stop(self):
        self.closed.set()
        self.listener.close()
        with self._lock:
            for conn in self._conns:
                conn.close()
