"""For the tests that stop a process (SIGSTOP) and let it go on later.

A process stopped in the test's own process group (ctest's, which every test and whatever it starts
shares) is not the test's alone to continue: once the group, holding a stopped process, loses its
last process whose parent is outside it (the shell that started ctest in the background, `ctest
... &`, and went), the kernel hangs the group up and continues it (SIGHUP, then SIGCONT), and the
stopped process goes on, or ends. Such a process runs in a session of its own
(`start_new_session=True`, or `preexec_fn=os.setsid`): no group of the test's is its.

`state_of(proc)` tells what a process is now, for the message of a case that found it other than
it left it. `run_as_a_job_whose_launcher_ends(command, ...)` runs a command as that shell's job
does and ends the launcher once a process below the job is stopped, so that a case shows its
stopped process out of reach of the hang-up.

Run as a program, it is that launcher:
  stopped_processes.py SECONDS COMMAND [ARG...]
runs COMMAND as a job of a process group of its own, says "job PID" first, and ends, with status
0, leaving the job to run on, the moment a process below the job is stopped; with status 2 if none
is within SECONDS, and with status 3 if the job ended first."""

import os
import signal
import subprocess
import sys
import time

import process_end

# How the job tells its end, once its command ended (the job's own shell says it last).
ENDED = "the job ended with status "


def _stat_of(pid):
    """(state letter, parent) from /proc/PID/stat; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
        return fields[0].decode(), int(fields[1])
    except (OSError, IndexError, ValueError):
        return None


def _signals(mask):
    names = []
    for number in range(1, 65):
        if mask & (1 << (number - 1)):
            try:
                names.append(signal.Signals(number).name)
            except ValueError:
                names.append("signal %d" % number)
    return ", ".join(names) or "none"


def state_of(proc, socket=None):
    """What `proc` (a Popen of the test's) is now: ended and how, or its state as /proc tells it,
    the signals waiting for it and whether it shares the test's process group; and, given its
    socket, whether that is still there."""
    code = proc.poll()
    if code is not None:
        said = "ended with " + process_end.describe(code)
    else:
        fields = {}
        try:
            with open("/proc/%d/status" % proc.pid) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
        except OSError as error:
            fields["State"] = "unreadable (%s)" % error.strerror
        pending = int(fields.get("ShdPnd", "0"), 16) | int(fields.get("SigPnd", "0"), 16)
        try:
            group = ("in the test's process group" if os.getpgid(proc.pid) == os.getpgrp() else
                     "in a process group of its own")
        except OSError:
            group = "in no group it can be found in"
        said = "%s, signals waiting: %s, %s" % (fields.get("State", "of no state"),
                                                _signals(pending), group)
    if socket is not None:
        said += "; its socket %s" % ("is there" if os.path.exists(socket) else "is gone")
    return "process %d: %s" % (proc.pid, said)


def _stopped_below(job):
    """Whether a process below `job` (or the job itself) is stopped now."""
    parents = {}
    states = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            found = _stat_of(int(entry))
            if found:
                states[int(entry)], parents[int(entry)] = found
    for pid, state in states.items():
        if state not in ("T", "t"):
            continue
        seen = set()
        while pid not in seen and pid > 1:
            if pid == job:
                return True
            seen.add(pid)
            pid = parents.get(pid, 0)
    return False


def _launch(seconds, command):
    job = os.fork()
    if job == 0:
        try:
            os.setpgid(0, 0)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    try:
        os.setpgid(job, job)
    except OSError:  # the job has set it, or has exec'd already
        pass
    print("job %d" % job, flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if _stopped_below(job):
            return 0
        if os.waitpid(job, os.WNOHANG) != (0, 0):
            return 3
        time.sleep(0.005)
    return 2


def run_as_a_job_whose_launcher_ends(command, limit, **popen):
    """Runs `command` as the background job of a launcher that ends once a process below the job
    is stopped (within `limit` seconds): the job's words (its standard output and error, which
    end with a line of `ENDED` and its command's status), once the job's last process let go of
    its output, and the launcher's status (0: it ended at a stop). A job that does not end within
    twice `limit` is killed, with its group, and subprocess.TimeoutExpired raised."""
    job = ["sh", "-c", '"$@"; echo "%s$?"' % ENDED, "sh", *command]
    launcher = subprocess.Popen([sys.executable, os.path.abspath(__file__), str(limit), *job],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, **popen)
    first = launcher.stdout.readline().decode()
    try:
        words, _ = launcher.communicate(timeout=limit * 2)
    except subprocess.TimeoutExpired:
        # The job's group, named by its first process: it lives as long as one of its processes
        # does, so that its number names no other.
        if first.startswith("job "):
            try:
                os.killpg(int(first.split()[1]), signal.SIGKILL)
            except ProcessLookupError:
                pass
        launcher.kill()
        launcher.communicate()
        raise
    return words.decode("utf-8", "replace"), launcher.returncode


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(_launch(float(sys.argv[1]), sys.argv[2:]))
