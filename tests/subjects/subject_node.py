"""A node of the test's own on loopback that answers by the declarations: every request with
its first declared reply, built from the schema's types (the generated table's `others`), and the
one request a case is about first with answers about other subjects, a while apart, then with
its own. It notes when it sent the request's own answer, so that a program that ended (or
answered its caller) before then took an answer about another subject."""

import copy
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from websocket_frames import FrameReader, accept_upgrade, server_frame  # noqa: E402

AUTH_OK = {"type": "auth_result", "success": True, "daemon_version": "1.15.71", "platform": "x"}
OTHER_UUID = "0e0e0e0e-0000-4000-8000-0000000000ff"
OTHER_SUFFIX = "-other"
OTHER_STAMP = "2001-02-03T04:05:06Z"
# How long each answer about another subject stands alone before the next one.
WINDOW = 0.5
WAIT = 30.0


def get_path(value, path):
    """The value a request path names; none when a step is missing."""
    for key in path:
        if not isinstance(value, dict) or key not in value:
            return None
        value = value[key]
    return value


def set_path(value, path, leaf, remove=False):
    """Sets (or removes) the leaf a path names in an answer; a list step sets every element."""
    key = path[0]
    listed = key.endswith("[]")
    key = key[:-2] if listed else key
    if len(path) == 1:
        if listed:
            value[key] = [leaf]
        elif remove:
            value.pop(key, None)
        else:
            value[key] = leaf
        return
    if listed:
        for item in value.setdefault(key, [{}]):
            set_path(item, path[1:], leaf, remove)
    else:
        inner = value.get(key)
        if not isinstance(inner, dict):
            inner = value[key] = {}
        set_path(inner, path[1:], leaf, remove)


# The fields of a successful answer: an answer that fails would end a surface badly for another
# reason than its subject.
SUCCESS = ("ok", "success", "completed")


def succeeded(value):
    """The answer with each of its success flags set, at any depth."""
    if isinstance(value, dict):
        return {k: True if k in SUCCESS and v is False else succeeded(v) for k, v in value.items()}
    if isinstance(value, list):
        return [succeeded(v) for v in value]
    return value


def changed(value):
    """A record (or a tagged enum's variant) that names another subject: its first text that
    is not a tag changed."""
    value = copy.deepcopy(value)
    for key, inner in value.items():
        if key not in ("type", "kind") and isinstance(inner, str):
            value[key] = inner + OTHER_SUFFIX
            return value
    value["_other"] = OTHER_SUFFIX
    return value


def other_value(subject, mine):
    """A value of the subject's type that names another subject than `mine`."""
    kind = subject["kind"]
    if kind == "tagged":
        key = subject["tag_key"]
        mine_tag = mine.get(key) if isinstance(mine, dict) else None
        other = next((v for v in subject["variants"] if v[key] != mine_tag), None)
        return copy.deepcopy(other) if other is not None else changed(mine)
    if isinstance(mine, dict):
        return changed(mine)
    if kind == "timestamp":
        return OTHER_STAMP if mine != OTHER_STAMP else "2002-03-04T05:06:07Z"
    if kind == "uuid":
        return OTHER_UUID
    if kind == "integer":
        return (mine or 0) + 7
    if kind == "bool":
        return not mine
    if kind == "enum":
        return next(m for m in subject["members"] if m != mine)
    return (mine if isinstance(mine, str) else "other") + OTHER_SUFFIX


def word(subject, text):
    """A fixed word of a subject= as the answer holds it: a bool, or the text itself."""
    return text == "true" if subject["kind"] == "bool" else text


def other_case(text):
    """The same text in another letter case (the first cased letter flipped, so that a text
    all in one case changes too)."""
    for i, c in enumerate(text):
        if c.swapcase() != c:
            return text[:i] + c.swapcase() + text[i + 1:]
    return text


class Case:
    """The answers of one request: those about other subjects (each subject changed in turn,
    then a refusal about another subject where one names it), then its own."""

    def __init__(self, tag, case, patches=None):
        self.tag = tag
        self.case = case
        self.patches = patches or {}

    def own(self, request, tag):
        answer = succeeded(self.case["answers"][tag])
        answer.update(copy.deepcopy(self.patches.get(tag, {})))
        # A field of the request's name that the answer carries is the request's (the answer
        # names the project, path or repository the request named); one of another kind (a
        # count asked for, a list of lines answered) is another field of the same name.
        for key, value in request.items():
            if (key in answer and key != "type" and value is not None
                    and (answer[key] is None or isinstance(answer[key], type(value))
                         or isinstance(value, type(answer[key])))):
                answer[key] = copy.deepcopy(value)
        if self.case["by"]:
            answer[self.case["by"]] = request.get(self.case["by"])
        for subject in self.carried(tag):
            if "value" in subject:
                set_path(answer, subject["answer"], word(subject, subject["value"]))
                continue
            mine = get_path(request, subject["request"]) if not subject["absent"] else None
            if subject["absent"] or (mine is None and not subject["where_set"]):
                set_path(answer, subject["answer"], None, remove=True)
            elif subject.get("folded"):
                # The request's own text in another letter case: still its subject.
                set_path(answer, subject["answer"], other_case(mine))
            elif mine is not None:
                set_path(answer, subject["answer"], copy.deepcopy(mine))
        return answer

    def carried(self, tag):
        """The subjects whose path the answer of this tag carries (the table's answers hold
        every path they carry)."""
        return [s for s in self.case["subjects"]
                if s["answer"][0].removesuffix("[]") in self.case["answers"][tag]]

    def about_others(self, request, tags):
        """(answer, what it changed) for each subject in turn, over each of `tags` carrying it."""
        out = []
        for tag in tags:
            for subject in self.carried(tag):
                answer = self.own(request, tag)
                if "value" in subject:
                    set_path(answer, subject["answer"], word(subject, subject["other_value"]))
                    out.append((answer, f"{tag}: {subject['text']}"))
                    continue
                mine = None if subject["absent"] else get_path(request, subject["request"])
                if mine is None and subject["where_set"]:
                    continue  # compared only where the request sets it
                set_path(answer, subject["answer"], other_value(subject, mine))
                out.append((answer, f"{tag}: {subject['text']}"))
        return out

    def script(self, request):
        """[(message, note)]: the messages to send in order; note "own" marks the request's own
        answer, a text one about another subject (after which the node waits WINDOW)."""
        case = self.case
        reply = case["replies"][0]
        steps = []
        if case["ends"]:
            # A stream: its own opening, then ends about other sessions, then its own end.
            steps.append((self.own(request, reply), None))
            for message, note in self.about_others(request, case["ends"]):
                steps.append((message, note))
            steps.append((self.own(request, case["ends"][0]), "own"))
            return steps
        for message, note in self.about_others(request, case["progress"] + [reply] +
                                               case["refused"]):
            steps.append((message, note))
        steps.append((self.own(request, reply), "own"))
        return steps


class SubjectNode:
    def __init__(self, table, case_tag=None, patches=None):
        """`patches`: {answer tag: fields} a surface needs in its answers to go on."""
        self.table = table
        self.patches = patches or {}
        self.case = Case(case_tag, table["cases"][case_tag], self.patches) if case_tag else None
        self.received = []
        self.sent_others = []   # notes of the answers about other subjects sent
        self.own_sent_at = None  # when the case's own answer went out (time.monotonic())
        self.first_other_at = None  # when the first answer about another subject went out
        self.closed_before_own = False
        self.started = False
        self._lock = threading.Lock()
        self._conns = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.address = f"127.0.0.1:{self.port}"
        self._stopped = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self._lock:
                self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _send(self, conn, lock, message):
        with lock:
            conn.sendall(server_frame(1, json.dumps(message).encode()))

    def _serve(self, conn):
        conn.settimeout(WAIT * 2)
        reader = FrameReader(conn)
        lock = threading.Lock()
        try:
            head = bytes(reader.buffer)
            while b"\r\n\r\n" not in head:
                more = conn.recv(4096)
                if not more:
                    return
                reader.buffer += more
                head = bytes(reader.buffer)
            if b"upgrade: websocket" not in head.lower():
                reader.head()
                body = json.dumps({"identity": "0" * 64, "version": "1.15.71"}).encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
                return
            accept_upgrade(conn, reader)
            reader.message()  # the token
            self._send(conn, lock, AUTH_OK)
            while True:
                opcode, data = reader.message()
                if opcode == 8:
                    break
                if opcode == 9:
                    with lock:
                        conn.sendall(server_frame(10, data))
                    continue
                if opcode != 1:
                    continue
                message = json.loads(data)
                with self._lock:
                    self.received.append(message)
                self._answer(conn, lock, message)
        except (OSError, EOFError, IndexError, ValueError):
            pass
        finally:
            with self._lock:
                if self.started and self.own_sent_at is None:
                    self.closed_before_own = True
            conn.close()

    def _answer(self, conn, lock, message):
        kind = message.get("type")
        if self.case is not None and kind == self.case.tag:
            with self._lock:
                first = not self.started
                self.started = True
            if first:
                threading.Thread(target=self._run_case, args=(conn, lock, message),
                                 daemon=True).start()
                return
        about = self.table["cases"].get(kind)
        if about is not None:
            # Another request with subjects, made on the way: answered about its own, and a
            # stream it opens ended, so that the surface goes on to the case's request.
            case = Case(kind, about, self.patches)
            tags = [about["replies"][0]] + about["ends"][:1]
            for tag in tags:
                self._send(conn, lock, case.own(message, tag))
            return
        other = self.table["others"].get(kind)
        if other is None:
            return
        reply = succeeded(other["reply"])
        reply.update(copy.deepcopy(self.patches.get(reply["type"], {})))
        for key, value in message.items():
            if key in reply and key != "type" and value is not None:
                reply[key] = copy.deepcopy(value)
        if other["by"]:
            reply[other["by"]] = message.get(other["by"])
        self._send(conn, lock, reply)

    def _run_case(self, conn, lock, request):
        try:
            for message, note in self.case.script(request):
                if note == "own":
                    with self._lock:
                        self.own_sent_at = time.monotonic()
                if note not in (None, "own"):
                    with self._lock:
                        self.sent_others.append(note)
                        if self.first_other_at is None:
                            self.first_other_at = time.monotonic()
                self._send(conn, lock, message)
                if note not in (None, "own"):
                    time.sleep(WINDOW)
        except OSError:
            pass

    def requests(self, kind=None):
        with self._lock:
            return [m for m in self.received if kind is None or m.get("type") == kind]

    def stop(self):
        self._stopped.set()
        self.listener.close()
        with self._lock:
            for conn in self._conns:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                conn.close()
