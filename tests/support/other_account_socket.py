"""A Unix socket listened on by another account of the machine (uid 65534, a child process that
drops to it): what a squatter on a bus's address sees. It takes connections until it is finished
and gives back every byte they sent it. Needs root, which can play another account."""

import subprocess

import process_end
import root_needs
from other_account import PYTHON, become_other_account
from other_account_port import RECORD

WAIT = 20.0

# The child: listens at the path (or, with a leading "@", the abstract name) of its argument,
# says so, then records as the port's listener does.
SERVE = r"""
import selectors, socket, sys, time
BOUND = 120
name = sys.argv[1]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind("\0" + name[1:] if name.startswith("@") else name)
listener.listen(8)
print("listening", flush=True)
""" + RECORD


class OtherAccountSocket:
    """Listens at `name`: a socket file's path, or "@name" in the abstract space. The folder of
    a path must be one the other account may write."""

    def __init__(self, name):
        root_needs.require(root_needs.ANOTHER_ACCOUNT)
        self.proc = subprocess.Popen([PYTHON, "-c", SERVE, name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, preexec_fn=become_other_account)
        said = self.proc.stdout.readline().decode().strip()
        if said != "listening":
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
            raise AssertionError("the other account's listener never listened at " + name)
        self.address = ("unix:abstract=" + name[1:]) if name.startswith("@") \
            else "unix:path=" + name

    def finish(self):
        """Ends the listener, checks it ended with status 0, and gives what it received."""
        if self.proc.stdin.closed:
            return b""
        self.proc.stdin.close()
        received = bytes.fromhex(self.proc.stdout.readline().decode().strip())
        self.proc.stdout.close()
        process_end.expect_end(self.proc, "the other account's listener", 0, WAIT)
        return received
