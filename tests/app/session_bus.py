"""A private session bus (dbus-daemon) for one test, and the Secret Service stand-in on it. Each
start waits for its first line within a deadline; everything started is ended by close()."""

import os
import queue
import shutil
import subprocess
import tempfile
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402
WAIT = 10.0

# A session bus that starts no service on demand: only what the test starts answers on it.
CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _first_line(proc, what):
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(proc.stdout.readline()), daemon=True).start()
    try:
        line = lines.get(timeout=WAIT)
    except queue.Empty:
        line = ""
    if not line:
        proc.kill()
        proc.wait()
        raise RuntimeError("%s did not start" % what)
    return line.decode().strip()


def stand_in_python():
    """A Python that has the D-Bus and GLib bindings, or None."""
    for candidate in ["/usr/bin/python3", shutil.which("python3")]:
        if candidate and subprocess.run(
                [candidate, "-c", "import dbus, dbus.mainloop.glib, gi"],
                capture_output=True, timeout=WAIT).returncode == 0:
            return candidate
    return None


class SessionBus:
    def __init__(self):
        self.procs = []
        self.dir = tempfile.TemporaryDirectory(prefix="korvel-bus-")
        config = os.path.join(self.dir.name, "session.conf")
        with open(config, "w") as f:
            f.write(CONFIG % self.dir.name)
        daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                   "--print-address=1"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.procs.append(daemon)
        self.address = _first_line(daemon, "dbus-daemon")
        self.secret_service = None

    def start_stand_in(self, python, script, what):
        """Starts a stand-in service of this folder on the bus, once it says "ready"; it ends
        with close() (or earlier by its owner)."""
        proc = subprocess.Popen([python, os.path.join(HERE, script), self.address],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        if _first_line(proc, what) != "ready":
            raise RuntimeError("%s did not start" % what)
        return proc

    def start_secret_service(self, python):
        self.secret_service = self.start_stand_in(python, "secret_service_stand_in.py",
                                                  "the secret service stand-in")

    def stop_secret_service(self):
        """Ends the stand-in in its orderly way (the end of its input); it must end with
        status 0."""
        proc, self.secret_service = self.secret_service, None
        self.procs.remove(proc)
        try:
            proc.stdin.close()
            process_end.expect_end(proc, "the secret service stand-in", 0, WAIT)
        finally:
            proc.stdout.close()

    def close(self):
        try:
            if self.secret_service is not None:
                self.stop_secret_service()
        finally:
            for proc in reversed(self.procs):
                if proc.poll() is None:
                    if proc.stdin:
                        proc.stdin.close()
                    proc.terminate()
                    try:
                        proc.wait(timeout=WAIT)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                proc.stdout.close()
            self.dir.cleanup()
