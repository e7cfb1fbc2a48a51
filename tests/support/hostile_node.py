"""A node of the test's own on loopback that speaks just enough of the wire to get a client past
its connection and then does what the case wants: hold a frame back, never read again, end the
connection early, let a connection in only after a while. Every connection has a thread of its
own; `close()` ends them all, in order: the listener first, then the connections."""

import socket
import threading

from websocket_frames import FrameReader, accept_upgrade, server_frame

AUTH_OK = (b'{"type":"auth_result","success":true,"message":null,"daemon_version":"9.9.9",'
           b'"platform":"linux"}')
# How long a connection's own reads wait before the node gives up on it.
READ_WAIT = 10.0


class HostileNode:
    """For each connection: the WebSocket upgrade, the client's authentication request (which
    must hold `token` when one is given) and, when `authenticate`, the node's acceptance; then
    `act(conn, reader)`, if any. The connection is held open until the node is closed, unless the
    act ends it.

    `pauses(index)` gives, for the index-th connection (from 0), the seconds to wait before its
    upgrade and before its acceptance; a pause ends early when the node is closed.
    `receive_buffer` bounds the listener's receive buffer (small ones fill after a few hundred
    kilobytes)."""

    def __init__(self, act=None, authenticate=True, token=None, pauses=None, receive_buffer=None,
                 read_wait=READ_WAIT):
        self.act = act
        self.authenticate = authenticate
        self.token = token
        self.pauses = pauses or (lambda index: (0, 0))
        self.read_wait = read_wait
        self.listener = socket.socket()
        if receive_buffer is not None:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self.held = []
        self.authenticated = 0
        self.acted = threading.Event()
        self.stopped = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                index = len(self.held)
                self.held.append(conn)
            threading.Thread(target=self._handle, args=(conn, index), daemon=True).start()

    def _handle(self, conn, index):
        before_upgrade, before_acceptance = self.pauses(index)
        try:
            conn.settimeout(self.read_wait)
            reader = FrameReader(conn)
            if self.stopped.wait(before_upgrade):
                return
            accept_upgrade(conn, reader)
            _, auth = reader.frame()
            if self.token is not None and self.token.encode() not in auth:
                return
            if self.stopped.wait(before_acceptance):
                return
            if self.authenticate:
                conn.sendall(server_frame(0x1, AUTH_OK))
                with self.lock:
                    self.authenticated += 1
            if self.act:
                self.act(conn, reader)
        except (OSError, EOFError, IndexError):
            pass
        finally:
            self.acted.set()

    def close(self):
        self.stopped.set()
        self.listener.close()
        self.thread.join(5)
        with self.lock:
            held = list(self.held)
        for conn in held:
            try:
                conn.close()
            except OSError:
                pass


def read_until_closed(conn, reader):
    """An act: reads (and drops) every message until the client's close frame."""
    while reader.message()[0] != 0x8:
        pass
