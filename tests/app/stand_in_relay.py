"""Starts korvel-testrelay on a free loopback port, reads its address and always stops it."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

RELAY = os.environ.get("KORVEL_TESTRELAY", "korvel-testrelay")


class StandInRelay:
    def __init__(self):
        self.proc = subprocess.Popen([RELAY, "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        first = self.proc.stdout.readline().decode().rstrip("\n")
        if not first.startswith("listening on "):
            self.stop()
            raise RuntimeError("stand-in relay said: " + first)
        self.address = first[len("listening on "):]
        self.url = "https://" + self.address

    def stop(self):
        """Asks the relay to stop (SIGTERM, its orderly way) and checks it ended with status 0."""
        try:
            process_end.stop(self.proc, "korvel-testrelay", 0, 20)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
