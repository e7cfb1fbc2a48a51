"""Starts korvel-testrelay on a free loopback port, reads its address and always stops it."""

import os
import subprocess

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
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=20)
        self.proc.stdout.close()
        self.proc.stderr.close()
