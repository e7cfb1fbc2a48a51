"""The server side of a WebSocket, frame by frame, for the tests' own nodes on loopback: the
upgrade answer, frames as a node writes them (unmasked) and the client's frames read back."""

import base64
import hashlib
import struct

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def server_frame(opcode, payload=b"", fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


class FrameReader:
    def __init__(self, conn):
        self.conn = conn
        # Grown in place: a frame of many MiB comes in thousands of small reads.
        self.buffer = bytearray()

    def take(self, n):
        while len(self.buffer) < n:
            more = self.conn.recv(65536)
            if not more:
                raise EOFError
            self.buffer += more
        data = bytes(self.buffer[:n])
        del self.buffer[:n]
        return data

    def head(self):
        while b"\r\n\r\n" not in self.buffer:
            more = self.conn.recv(4096)
            if not more:
                raise EOFError
            self.buffer += more
        text, rest = bytes(self.buffer).split(b"\r\n\r\n", 1)
        self.buffer = bytearray(rest)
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
        # Whether the frame ends its message (a large one comes in fragments).
        self.fin = bool(b0 & 0x80)
        return b0 & 0x0F, data

    def message(self):
        """One client message, its fragments joined (control frames between them dropped):
        (opcode, payload)."""
        opcode, data = self.frame()
        parts = [data]
        while not self.fin and opcode < 8:
            more_opcode, more = self.frame()
            if more_opcode < 8:
                parts.append(more)
        return opcode, b"".join(parts)


def accept_upgrade(conn, reader):
    """Answers the client's WebSocket upgrade request."""
    head = reader.head()
    key = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
           if line.lower().startswith(b"sec-websocket-key")][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
