"""Sees every IP packet on every interface of the network namespace it runs in (a packet socket,
which needs the namespace's CAP_NET_RAW: a namespace the test made), so a check can tell that a
refused address got nothing: no packet to it, and none to its port."""

import socket
import struct
import threading

ETH_P_ALL = 0x0003

# A namespace's network for the watch: loopback, and a link that every other address is routed
# out of and nobody answers on (its neighbour fixed, so packets are sent rather than asked for).
WATCHED_LINK_SETUP = " && ".join([
    "ip link set lo up",
    "ip link add v0 type veth peer name v1",
    "ip link set v0 up",
    "ip link set v1 up",
    "ip addr add 198.51.100.1/24 dev v0",
    "ip neigh add 198.51.100.2 lladdr 02:00:00:00:00:02 dev v0 nud permanent",
    "ip route add default via 198.51.100.2 dev v0",
])


class PacketWatch:
    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.settimeout(0.2)
        self.seen = []  # (destination address, destination port or None)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            try:
                frame, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            seen = self._destination(frame)
            if seen:
                with self.lock:
                    self.seen.append(seen)

    @staticmethod
    def _destination(frame):
        if len(frame) < 14:
            return None
        kind = struct.unpack("!H", frame[12:14])[0]
        packet = frame[14:]
        if kind == 0x0800 and len(packet) >= 20:
            header = (packet[0] & 0x0F) * 4
            protocol, target = packet[9], socket.inet_ntop(socket.AF_INET, packet[16:20])
            ports = packet[header:header + 4]
        elif kind == 0x0806 and len(packet) >= 28:
            # A neighbour asked for: what would be sent to it next.
            return socket.inet_ntop(socket.AF_INET, packet[24:28]), None
        elif kind == 0x86DD and len(packet) >= 40:
            protocol, target = packet[6], socket.inet_ntop(socket.AF_INET6, packet[24:40])
            ports = packet[40:44]
        else:
            return None
        port = struct.unpack("!HH", ports)[1] if protocol in (6, 17) and len(ports) == 4 else None
        return target, port

    def sent_to(self, address=None, port=None):
        """The packets seen so far to `address` and/or `port`."""
        with self.lock:
            return [(a, p) for a, p in self.seen
                    if (address is None or a == address) and (port is None or p == port)]

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()
