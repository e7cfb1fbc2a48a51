"""A listener that accepts every connection and never sends a byte, until `stop`
ends them: a node that never answers its handshake, a service that never answers its calls."""

import socket
import threading


class SilentListener:
    """On loopback TCP (on `port`, or a free one when it is 0), or on the Unix socket `unix_path`
    names (then `address` is that path and there is no `url`)."""

    def __init__(self, backlog=8, wait=10.0, port=0, unix_path=None):
        self._wait = wait
        if unix_path:
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(unix_path)
            self.address = unix_path
        else:
            self.listener = socket.socket()
            if port:
                self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(("127.0.0.1", port))
            port = self.listener.getsockname()[1]
            self.address = "127.0.0.1:%d" % port
            self.url = "http://" + self.address
        self.listener.listen(backlog)
        self.first_accepted = threading.Event()
        self._accepted = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    @property
    def accepted(self):
        """The connections it has taken so far."""
        with self._lock:
            return list(self._accepted)

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self._lock:
                self._accepted.append(conn)
            self.first_accepted.set()

    def stop(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept under way
        except OSError:
            pass
        self.listener.close()
        self._thread.join(self._wait)
        with self._lock:
            for conn in self._accepted:
                conn.close()
