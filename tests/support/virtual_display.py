"""A virtual X display of the caller's own (Xvfb), and a command run on one.

The server picks its display number itself (`-displayfd`): it takes the first number whose
sockets it can bind, which no other server holds, and tells it. A number guessed from the lock
files in /tmp (as `xvfb-run -a` does) is taken by whichever of several starts at once gets there
first; a start that loses often enough runs its command on a number it never got, drawing on
another run's display (refused for its cookie, or gone when that run ends).

Each display has a cookie of its own, in a folder of its own: a client of another display is
refused, and no client of this one depends on the account's files. A display is not reset when
its last client leaves: a reset drops the clients that connect meanwhile, so that a test's
client that came as the last test's left would find no display.

As a program, `virtual_display.py COMMAND [ARG...]` runs COMMAND with DISPLAY and XAUTHORITY
naming a display started for it, ends the display after it and exits with its status. A display
that did not start, or that ended before the command did, is a failure in words."""

import os
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import process_end

# How long a server may take to tell its number on a loaded machine.
START_LIMIT = 60.0
# The screen the windowed tests were written for (xvfb-run's own).
SCREEN = "1280x1024x24"
# An authority entry for any host and any display number: the cookie file is this display's
# alone, and its number is known only once the server has started.
_FAMILY_WILD = 0xFFFF
_COOKIE_KIND = b"MIT-MAGIC-COOKIE-1"
# Enough of the server's own words to say why it did not start.
_WORDS_SHOWN = 2000


class DisplayFailed(RuntimeError):
    pass


def _counted(field):
    return struct.pack(">H", len(field)) + field


def _authority_entry(cookie):
    return (struct.pack(">H", _FAMILY_WILD) + _counted(b"") + _counted(b"") +
            _counted(_COOKIE_KIND) + _counted(cookie))


def _ending_with_parent(command):
    """`command`, told to end when the thread that started it ends, however that one ends (a
    test killed, or ended by a library's exit): nothing it started outlives it."""
    return ["setpriv", "--pdeathsig", "TERM", *command]


def _read_number(pipe, server, limit):
    """The number the server tells once it listens; None if it ended or was silent past `limit`."""
    told = b""
    deadline = time.monotonic() + limit
    while not told.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([pipe], [], [], left)
        if not ready:
            continue
        part = os.read(pipe, 64)
        if not part:
            return None  # the server ended before it listened
        told += part
        if len(told) > 64:
            return None
    number = told.strip().decode("ascii", "replace")
    return number if number.isdigit() and server.poll() is None else None


class VirtualDisplay:
    """An X server of the caller's own. `name` and `authority` are what its clients need;
    `env()` gives them as the variables. The owner ends it with `close()` (or the `with` block),
    which checks how it ended; a test may `kill()` or stop it on purpose first. The server ends
    with the thread that started it."""

    def __init__(self, screen=SCREEN, limit=START_LIMIT, socket_file=True, tcp=False,
                 number=None):
        """`socket_file` False: the server listens on its abstract socket alone (no
        /tmp/.X11-unix/X{n}), as one in a container with the host's network may. `tcp` True: it
        listens on its TCP port too (6000 + its number), at every address of the machine.
        `number`: the server takes that display number (one a server that ended left, say), and
        does not start where another server holds it."""
        self.folder = tempfile.mkdtemp(prefix="korvel-display-")
        try:
            self.authority = os.path.join(self.folder, "authority")
            with open(os.open(self.authority, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600),
                      "wb") as f:
                f.write(_authority_entry(secrets.token_bytes(16)))
            self._words = open(os.path.join(self.folder, "server.log"), "w+b")
            told, tell = os.pipe()
            try:
                self.proc = subprocess.Popen(
                    _ending_with_parent(["Xvfb", *([] if number is None else [":%d" % number]),
                                         "-displayfd", str(tell),
                                         *(["-listen", "tcp"] if tcp else ["-nolisten", "tcp"]),
                                         *([] if socket_file else ["-nolisten", "unix"]),
                                         "-noreset", "-auth", self.authority, "-screen", "0",
                                         screen]),
                    pass_fds=(tell,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=self._words,
                    # Tests stop the server (a hung display): a stopped process is the test's to
                    # continue only outside its process group (stopped_processes.py).
                    start_new_session=True)
            finally:
                os.close(tell)
            try:
                number = _read_number(told, self.proc, limit)
            finally:
                os.close(told)
            if number is None:
                why = ("ended with %s" % process_end.describe(self.proc.poll())
                       if self.proc.poll() is not None else
                       "told no display number within %g s" % limit)
                self.kill()
                raise DisplayFailed("the virtual display did not start: Xvfb %s; it said: %s" %
                                    (why, self.server_words()))
            self.name = ":" + number
            self._ended_on_purpose = False
        except BaseException:
            self._remove_folder()
            raise

    def env(self):
        return {"DISPLAY": self.name, "XAUTHORITY": self.authority}

    def server_words(self):
        self._words.seek(0)
        return self._words.read()[-_WORDS_SHOWN:].decode("utf-8", "replace").strip()

    def kill(self):
        """Ends the server at once, as a display that is lost; its end is then the caller's."""
        self._ended_on_purpose = True
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=process_end.END_WAIT)

    def close(self):
        """Ends the server in its orderly way (one stopped on purpose is let go on first) and
        checks that it was still there to end."""
        try:
            if self._ended_on_purpose or self.proc.poll() is not None:
                if not self._ended_on_purpose:
                    raise process_end.EndedBadly(
                        "the virtual display %s ended by itself with %s; it said: %s" %
                        (self.name, process_end.describe(self.proc.returncode),
                         self.server_words()))
                if self.proc.poll() is None:
                    self.proc.kill()
                self.proc.wait(timeout=process_end.END_WAIT)
                return
            self.proc.send_signal(signal.SIGCONT)
            process_end.stop(self.proc, "Xvfb (display %s)" % self.name)
        finally:
            self._remove_folder()

    def _remove_folder(self):
        if getattr(self, "_words", None):
            self._words.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def _run(command):
    """Runs `command` on a display of its own; the command's status, or a failure in words."""
    display = VirtualDisplay()
    passed_on = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
    child = None

    def pass_on(number, _frame):
        if child is not None and child.poll() is None:
            child.send_signal(number)

    kept = {number: signal.signal(number, pass_on) for number in passed_on}
    code = None
    try:
        child = subprocess.Popen(_ending_with_parent(command),
                                 env=dict(os.environ, **display.env()))
        code = child.wait()
    finally:
        for number, handler in kept.items():
            signal.signal(number, handler)
        if child is not None and child.poll() is None:
            child.kill()
            child.wait()
        try:
            display.close()
        except (process_end.EndedBadly, subprocess.TimeoutExpired) as fault:
            print("virtual_display: %s" % fault, file=sys.stderr)
            if code == 0:
                code = 1
    return code if code >= 0 else 128 - code


def main(argv):
    if not argv or argv[0].startswith("-"):
        print("usage: virtual_display.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    try:
        return _run(argv)
    except DisplayFailed as fault:
        print("virtual_display: %s" % fault, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
