"""A Wayland display of the caller's own: a headless weston whose socket lies in the runtime
folder it is given, under a name of its own (tests started together never share one). `name` is
what WAYLAND_DISPLAY names, `socket` its whole path; `close()` (or the `with` block) ends it in
its orderly way and checks it was still there to end. The compositor ends with the thread that
started it."""

import os
import secrets
import socket
import subprocess
import tempfile
import time

import process_end

# How long a compositor may take to listen on a loaded machine.
START_LIMIT = 60.0


class DisplayFailed(RuntimeError):
    pass


def _answers(path):
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()


class WaylandDisplay:
    def __init__(self, runtime_folder, limit=START_LIMIT):
        self.name = "korvel-wayland-%s" % secrets.token_hex(4)
        self.socket = os.path.join(runtime_folder, self.name)
        self._words = tempfile.TemporaryFile()
        self._ended_on_purpose = False
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = runtime_folder
        self.proc = subprocess.Popen(
            ["setpriv", "--pdeathsig", "TERM", "weston", "--backend=headless-backend.so",
             "--socket=" + self.name, "--idle-time=0", "--no-config"],
            env=env, stdin=subprocess.DEVNULL, stdout=self._words, stderr=self._words,
            # Tests stop the compositor (a hung display): a stopped process is the test's to
            # continue only outside its process group (stopped_processes.py).
            start_new_session=True)
        deadline = time.monotonic() + limit
        while not _answers(self.socket):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.kill()
                self._words.close()
                raise DisplayFailed("weston did not listen at %s: %s" %
                                    (self.socket, self.server_words()))
            time.sleep(0.05)

    def env(self):
        return {"WAYLAND_DISPLAY": self.name}

    def server_words(self):
        self._words.seek(0)
        return self._words.read()[-2000:].decode("utf-8", "replace").strip()

    def kill(self):
        """Ends the compositor at once, as a display that is lost; its end is then the caller's."""
        self._ended_on_purpose = True
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=process_end.END_WAIT)

    def close(self):
        try:
            if self._ended_on_purpose:
                return
            if self.proc.poll() is not None:
                raise process_end.EndedBadly("weston ended by itself with %s; it said: %s" % (
                    process_end.describe(self.proc.returncode), self.server_words()))
            process_end.stop(self.proc, "weston (%s)" % self.name)
        finally:
            if not self._words.closed:
                self._words.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
