"""A loopback port held by another account of the machine (uid 65534, a child process that drops
to it): what a squatter on a node's port sees. It takes connections until it is finished and
gives back every byte they sent it. Needs root, which can play another account."""

import os
import subprocess

import process_end
import root_needs
from other_account import PYTHON, become_other_account

WAIT = 20.0

# What a child that listens does once it has said so: keeps what each connection sends until its
# input ends (for at most BOUND seconds), then writes it all as hexadecimal.
RECORD = r"""
watch = selectors.DefaultSelector()
watch.register(listener, selectors.EVENT_READ)
watch.register(sys.stdin, selectors.EVENT_READ)
received = b""
deadline = time.monotonic() + BOUND
while time.monotonic() < deadline:
    for key, _ in watch.select(timeout=0.1):
        if key.fileobj is sys.stdin:
            deadline = 0
        elif key.fileobj is listener:
            conn, _ = listener.accept()
            watch.register(conn, selectors.EVENT_READ)
        else:
            data = key.fileobj.recv(4096)
            received += data
            if not data:
                watch.unregister(key.fileobj)
                key.fileobj.close()
print(received.hex(), flush=True)
"""

# The child: listens, says its port, then records.
SERVE = r"""
import selectors, socket, sys, time
BOUND = 60
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
""" + RECORD


class CannotPlayAnotherAccount(Exception):
    pass


class OtherAccountPort:
    def __init__(self):
        why = root_needs.unmet(root_needs.ANOTHER_ACCOUNT)
        if why:
            raise CannotPlayAnotherAccount(why)
        self.proc = subprocess.Popen([PYTHON, "-c", SERVE], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, preexec_fn=become_other_account)
        self.port = int(self.proc.stdout.readline())
        self.address = "127.0.0.1:%d" % self.port

    def finish(self):
        """Ends the listener, checks it ended with status 0, and gives what it received."""
        self.proc.stdin.close()
        received = bytes.fromhex(self.proc.stdout.readline().decode().strip())
        self.proc.stdout.close()
        process_end.expect_end(self.proc, "the other account's listener", 0, WAIT)
        return received
