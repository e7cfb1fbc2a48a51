#!/usr/bin/env python3
"""An interactive shell's job control, in small, for tests that run programs in the foreground of
a pseudo-terminal as a user's shell runs them: the shell leads the terminal's session, each
program it runs is a job of its own process group in the terminal's foreground, a stop (Ctrl+Z)
gives the terminal back to the shell, and `fg` gives the shell's terminal modes back (as bash
does before it continues a job) and continues the job in the foreground.

Run as a program: job_shell.py TERMINAL, the path of the terminal's follower side. It reads one
JSON command a line on standard input and says what happens in JSON lines on standard output:
  {"run": [PROGRAM, ARG...]}  runs a job in the foreground    -> {"started": PID}
  {"fg": true}                continues the stopped job there
  {"bg": true}                continues it in the background
  {"pending": true}           -> {"pending": N}, the bytes typed and not read yet
  a job's stop                -> {"stopped": SIGNAL}
  a job's end                 -> {"ended": STATUS}, or {"ended": -SIGNAL} for a signal's
It ends, with status 0, at the end of its input.

Imported: `Terminal`, the pseudo-terminal with this shell on it, for the tests."""

import fcntl
import json
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

# ---- the shell ----


def say(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Shell:
    def __init__(self, path):
        # A shell takes no stop for itself and changes its terminal from the background.
        for sig in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP, signal.SIGINT, signal.SIGQUIT):
            signal.signal(sig, signal.SIG_IGN)
        self.terminal = os.open(path, os.O_RDWR)
        fcntl.ioctl(self.terminal, termios.TIOCSCTTY, 0)
        self.modes = termios.tcgetattr(self.terminal)
        self.job = None

    def run(self, argv):
        job = os.fork()
        if job == 0:
            try:
                os.setpgid(0, 0)
                os.tcsetpgrp(self.terminal, os.getpid())
                for sig in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP, signal.SIGINT,
                            signal.SIGQUIT):
                    signal.signal(sig, signal.SIG_DFL)
                for fd in (0, 1, 2):
                    os.dup2(self.terminal, fd)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        try:
            os.setpgid(job, job)
        except OSError:  # the job has set it, or has exec'd already
            pass
        os.tcsetpgrp(self.terminal, job)
        self.job = job
        say({"started": job})
        threading.Thread(target=self.watch, args=(job,), daemon=True).start()

    def watch(self, job):
        while True:
            _, status = os.waitpid(job, os.WUNTRACED)
            os.tcsetpgrp(self.terminal, os.getpgrp())
            if os.WIFSTOPPED(status):
                say({"stopped": os.WSTOPSIG(status)})
                continue
            code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
            say({"ended": code})
            return

    def fg(self):
        termios.tcsetattr(self.terminal, termios.TCSADRAIN, self.modes)
        os.tcsetpgrp(self.terminal, self.job)
        os.killpg(self.job, signal.SIGCONT)

    def bg(self):
        os.killpg(self.job, signal.SIGCONT)

    def pending(self):
        got = fcntl.ioctl(self.terminal, termios.FIONREAD, struct.pack("i", 0))
        say({"pending": struct.unpack("i", got)[0]})


def shell_main():
    shell = Shell(sys.argv[1])
    for line in sys.stdin:
        command = json.loads(line)
        if "run" in command:
            shell.run(command["run"])
        elif "fg" in command:
            shell.fg()
        elif "bg" in command:
            shell.bg()
        elif "pending" in command:
            shell.pending()


# ---- the tests' side ----

LIMIT = 30  # seconds for any one wait


class Terminal:
    """A pseudo-terminal with the shell on it; `leader` is the side a terminal window holds."""

    def __init__(self, env=None):
        self.leader, follower = pty.openpty()
        fcntl.ioctl(self.leader, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        path = os.ttyname(follower)
        self.shell = subprocess.Popen([sys.executable, os.path.abspath(__file__), path],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                      start_new_session=True)
        os.close(follower)
        self.shown = b""
        self.events = b""
        self.job = None

    def tell(self, **command):
        self.shell.stdin.write(json.dumps(command).encode() + b"\n")
        self.shell.stdin.flush()

    def event(self, key, limit=LIMIT):
        """The shell's next event, which must be `key`'s, within `limit` seconds; what the
        terminal shows meanwhile is gathered."""
        deadline = time.monotonic() + limit
        while b"\n" not in self.events:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the shell said no %r within %g s; the terminal showed %r"
                                     % (key, limit, self.shown[-2000:]))
            ready, _, _ = select.select([self.shell.stdout, self.leader], [], [], left)
            if self.leader in ready:
                self.read_shown()
            if self.shell.stdout in ready:
                got = os.read(self.shell.stdout.fileno(), 4096)
                if not got:
                    raise AssertionError("the shell ended before it said %r" % key)
                self.events += got
        line, self.events = self.events.split(b"\n", 1)
        said = json.loads(line)
        if key not in said:
            raise AssertionError("the shell said %r, not %r" % (said, key))
        return said[key]

    def run(self, argv):
        self.tell(run=argv)
        self.job = self.event("started")
        return self.job

    def read_shown(self):
        try:
            got = os.read(self.leader, 65536)
        except OSError:  # nothing holds the other side
            return b""
        self.shown += got
        return got

    def shows(self, text, limit=LIMIT):
        """Waits (bounded) until the terminal has shown `text` since the start."""
        deadline = time.monotonic() + limit
        while text not in self.shown:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the terminal never showed %r; it showed %r"
                                     % (text, self.shown[-2000:]))
            ready, _, _ = select.select([self.leader], [], [], left)
            if ready and not self.read_shown():
                time.sleep(0.01)

    def drain(self, quiet=0.2, limit=LIMIT):
        """Reads what the terminal shows until it has shown nothing for `quiet` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.leader], [], [], quiet)
            if not ready or not self.read_shown():
                return

    def type(self, keys):
        os.write(self.leader, keys)

    def modes(self):
        return termios.tcgetattr(self.leader)

    def echoes(self):
        return bool(self.modes()[3] & termios.ECHO)

    def until(self, holds, what, limit=LIMIT):
        """Waits (bounded) until `holds()`; a fault named `what` otherwise."""
        deadline = time.monotonic() + limit
        while not holds():
            if time.monotonic() > deadline:
                raise AssertionError(what)
            self.drain(0.02, 0.05)

    def pending(self):
        self.tell(pending=True)
        return self.event("pending")

    def close(self):
        """Ends the shell (the end of its input), checking it ended with status 0, and closes
        the terminal. A job still running is killed first."""
        try:
            if self.job is not None:
                try:
                    os.killpg(self.job, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.shell.stdin.close()
            code = self.shell.wait(LIMIT)
            if code != 0:
                raise AssertionError("the job shell ended with %s" % code)
        finally:
            self.shell.stdout.close()
            os.close(self.leader)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    shell_main()
