"""An X display of its own number that relays every connection to a virtual display, and that
ends, when the test says, just after an answer of the server's: the client's connection then
holds that answer, and more of the server's words after it, unread, and its server has hung up.
So a display that answered and then ended, which the kill of a real server brings about only when
the client happens to write before it reads, is met at every chosen answer.

The relay takes its number as X servers do: the first free one from 200 on, claimed by its lock
file (/tmp/.X{n}-lock, holding the claimer's process id, which the servers respect) before it
binds /tmp/.X11-unix/X{n}; both stay after the relay's end, as a killed server leaves them, until
it is closed. It listens on the socket file alone: the toolkit, which asks the abstract socket
first, then takes the file."""

import os
import select
import socket
import struct
import threading

X11_FOLDER = "/tmp/.X11-unix"
FIRST_NUMBER = 200
LAST_NUMBER = 999
# What follows the answer at the end, well past what the client's protocol library reads at once
# (4 KiB): keymap events, which carry no sequence number, so that a client that reads some of them
# keeps its count of requests.
KEYMAP_NOTIFY = struct.pack("B", 11) + bytes(31)
WORDS_AFTER = KEYMAP_NOTIFY * 2048


class ServerWords:
    """The server's side of a connection, read as X frames it: the setup's answer, then errors
    and events of 32 bytes and replies (and generic events) of 32 bytes and their length more.
    Counts the replies, the answers the client waits for."""

    def __init__(self, order):
        self.order = order
        self.pending = b""
        self.setup_seen = False
        self.replies = 0

    def take(self, data, replies_wanted):
        """How much of `data` runs through the end of the reply numbered `replies_wanted`; None
        while that one has not come yet."""
        at = -len(self.pending)
        self.pending += data
        while True:
            size = self._next_size()
            if size is None or len(self.pending) < size:
                return None
            kind = self.pending[0] & 0x7F
            was_setup = not self.setup_seen
            self.setup_seen = True
            self.pending = self.pending[size:]
            at += size
            if not was_setup and kind == 1:
                self.replies += 1
                if self.replies >= replies_wanted:
                    return at

    def _next_size(self):
        if not self.setup_seen:
            if len(self.pending) < 8:
                return None
            return 8 + 4 * struct.unpack(self.order + "H", self.pending[6:8])[0]
        if len(self.pending) < 32:
            return None
        if self.pending[0] & 0x7F in (1, 35):
            return 32 + 4 * struct.unpack(self.order + "I", self.pending[4:8])[0]
        return 32


def _lock_path(number):
    return "/tmp/.X%d-lock" % number


def _claim_number():
    """A display number no server holds, claimed by its lock file as X servers claim one."""
    for number in range(FIRST_NUMBER, LAST_NUMBER + 1):
        try:
            fd = os.open(_lock_path(number), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        with os.fdopen(fd, "w") as lock:
            lock.write("%10d\n" % os.getpid())
        return number
    raise RuntimeError("no display number from %d to %d is free" % (FIRST_NUMBER, LAST_NUMBER))


class XDisplayRelay:
    """A display `name` in front of `display` (a VirtualDisplay of the caller's); `env()` names
    it with the display's authority, which holds for any number. `end_after_answer(n, process)`
    makes the relay end just after the server's n-th reply on the first connection `process`
    makes with an authorization (a toolkit's: a program's own look at the display asks with
    none); until then, and on every other connection, it only relays. `close()` ends it in any
    case."""

    def __init__(self, display):
        self.display = display
        self.upstream = os.path.join(X11_FOLDER, "X" + display.name.lstrip(":"))
        self.number = _claim_number()
        self.name = ":%d" % self.number
        self.path = os.path.join(X11_FOLDER, "X%d" % self.number)
        self._lock = threading.Lock()
        self._pairs = []
        self._armed = None  # (the answer to end after, the process whose connection it is)
        self._ended = threading.Event()
        self.ended_after = None  # the answers relayed on the connection it ended, once it has
        try:
            os.makedirs(X11_FOLDER, mode=0o1777, exist_ok=True)
            if os.path.lexists(self.path):
                os.unlink(self.path)  # a socket an ended claimer of the number left
            self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._listener.bind(self.path)
            self._listener.listen(16)
        except BaseException:
            self._release_number()
            raise
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()

    def env(self):
        return {"DISPLAY": self.name, "XAUTHORITY": self.display.authority}

    def end_after_answer(self, answers, process):
        with self._lock:
            self._armed = (answers, process)

    def wait_ended(self, timeout):
        return self._ended.wait(timeout)

    def _accept(self):
        while not self._ended.is_set():
            try:
                # A close from another thread does not end an accept that waits.
                if not select.select([self._listener], [], [], 0.1)[0]:
                    continue
                client, _ = self._listener.accept()
            except (OSError, ValueError):
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(self.upstream)
            except OSError:
                client.close()
                server.close()
                continue
            with self._lock:
                self._pairs.append((client, server))
            threading.Thread(target=self._relay, args=(client, server), daemon=True).start()

    def _armed_for(self, client, setup):
        """The answer to end after on this connection, whose first words are `setup`: the armed
        one, taken, when it is the armed process's first connection with an authorization."""
        peer = struct.unpack("3i", client.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                     struct.calcsize("3i")))[0]
        if len(setup) < 8 or setup[:1] not in (b"l", b"B"):
            return None
        named = struct.unpack("<H" if setup[:1] == b"l" else ">H", setup[6:8])[0]
        with self._lock:
            if self._armed is None or self._armed[1] != peer or named == 0:
                return None
            cut_at, self._armed = self._armed[0], None
        return cut_at

    def _relay(self, client, server):
        cut_at = None
        answers = None  # the server's words on the connection to end, counted by answer
        ends = {client: server, server: client}
        first = True
        while not self._ended.is_set():
            try:
                ready, _, _ = select.select(list(ends), [], [], 0.2)
            except (OSError, ValueError):
                return
            for side in ready:
                try:
                    data = side.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self._close_pair(client, server)
                    return
                if side is client and first:
                    first = False
                    cut_at = self._armed_for(client, data)
                    if cut_at is not None:
                        answers = ServerWords("<" if data[:1] == b"l" else ">")
                if side is server and answers is not None:
                    through = answers.take(data, cut_at)
                    if through is not None:
                        self._end_after(client, data[:through], answers.replies)
                        return
                try:
                    ends[side].sendall(data)
                except OSError:
                    self._close_pair(client, server)
                    return

    def _end_after(self, client, answer, answers):
        """The server's words through the answer, and more after them, left on the client's
        connection; then the display's end: every connection closed, and none taken any more."""
        client.setblocking(False)
        try:
            client.send(answer + WORDS_AFTER)
        except OSError:
            pass
        self.ended_after = answers
        self._end()

    def _close_pair(self, client, server):
        for end in (client, server):
            try:
                end.close()
            except OSError:
                pass

    def _end(self):
        with self._lock:
            if self._ended.is_set():
                return
            self._ended.set()
            pairs, self._pairs = self._pairs, []
        try:
            self._listener.close()
        except OSError:
            pass
        for client, server in pairs:
            self._close_pair(client, server)

    def _release_number(self):
        # Once: the number may be another claimer's right after.
        if getattr(self, "_released", False):
            return
        self._released = True
        for path in (getattr(self, "path", None), _lock_path(self.number)):
            try:
                if path:
                    os.unlink(path)
            except OSError:
                pass

    def close(self):
        """Ends the relay if it has not ended yet, and then gives its number back: its socket
        file and lock stay until then, as those of a server that was killed do."""
        self._end()
        self._accepting.join(5)
        self._release_number()
