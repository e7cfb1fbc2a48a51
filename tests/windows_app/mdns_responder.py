"""A multicast DNS responder of the tests' own, for a network namespace only: it joins the group
on the given interfaces' addresses and answers every query that asks for "_korvel._tcp.local"
with one node's announcement, sent to the query's own port as a one-shot query is answered
(its id echoed). Its `answers` say what it sends: "good", or a malformed or oversized packet
("loop", "forward", "oversized", "counts") before or instead of the announcement."""

import socket
import struct
import threading

GROUP = "224.0.0.251"
PORT = 5353
PTR, TXT, A, SRV = 12, 16, 1, 33


def labels(name):
    out = b""
    for label in name.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(name, rtype, data, ttl=120, cache_flush=True):
    klass = 0x8001 if cache_flush else 1
    return labels(name) + struct.pack("!HHIH", rtype, klass, ttl, len(data)) + data


def announcement(qid, instance, host, address, port, texts):
    service = instance + "._korvel._tcp.local"
    txt = b"".join(bytes([len(t)]) + t.encode() for t in texts)
    records = [
        record("_korvel._tcp.local", PTR, labels(service), cache_flush=False),
        record(service, SRV, struct.pack("!HHH", 0, 0, port) + labels(host)),
        record(service, TXT, txt),
        record(host, A, socket.inet_aton(address)),
    ]
    return struct.pack("!HHHHHH", qid, 0x8400, 0, len(records), 0, 0) + b"".join(records)


def malformed(kind, qid):
    if kind == "loop":
        # The answer's name is a pointer to itself.
        return struct.pack("!HHHHHH", qid, 0x8400, 0, 1, 0, 0) + b"\xc0\x0c" + b"\0" * 10
    if kind == "forward":
        return struct.pack("!HHHHHH", qid, 0x8400, 0, 1, 0, 0) + b"\xc0\x10\0\0" + labels("x")
    if kind == "counts":
        # Far more records counted than the packet holds.
        return struct.pack("!HHHHHH", qid, 0x8400, 0, 400, 0, 0) + record("a.local", A, b"\1\2\3\4")
    if kind == "oversized":
        # Past the largest packet, though its records are good.
        good = announcement(qid, "huge", "huge.local", "10.99.0.12", 9178, ["node_id=n-huge"])
        return good + record("pad.local", TXT, bytes([255]) + b"p" * 255) * 40
    raise ValueError(kind)


def asks_for_nodes(packet):
    """Whether the query's questions name the node type (uncompressed, as queries are sent)."""
    if len(packet) < 12:
        return None
    qid, flags, questions = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000:
        return None
    return qid if labels("_korvel._tcp.local") in packet[12:] else None


class Responder:
    def __init__(self, interfaces, instance, host, address, port, texts, answers=("good",)):
        self.answers = answers
        self.reply = lambda qid: announcement(qid, instance, host, address, port, texts)
        self.queries = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("", PORT))
        for interface in interfaces:
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                 socket.inet_aton(GROUP) + socket.inet_aton(interface))
        self.sock.settimeout(0.2)
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped.is_set():
            try:
                packet, source = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            qid = asks_for_nodes(packet)
            if qid is None or source[1] == PORT:
                continue
            self.queries += 1
            for kind in self.answers:
                data = self.reply(qid) if kind == "good" else malformed(kind, qid)
                self.sock.sendto(data, source)

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=5)
        self.sock.close()
