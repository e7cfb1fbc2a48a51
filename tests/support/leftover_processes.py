"""The suite's last test: no process the suite started outlives it. Run after every other test (the
cleanup of the fixture each requires), it looks for the processes of this run of the suite and of
no other: those whose environment carries this run's mark (RUN_MARK, a name random for each start
of ctest, which ctest sets in its own environment from CTestCustom.cmake, so that every test and
whatever it starts inherits it, daemons included), and those that carry no run's mark and descend
from this run's ctest (a program started with an environment of its own). A process of another
run, of another tree or of another checkout at the same path (its ctest has a mark of its own) is
never one, whatever its program's path. Each found is named (its process id, program and command
line, bounded and printable) and ended (SIGTERM, then SIGKILL), and the test fails. It is ended by
a handle of that process (a pidfd) taken while its number still names the process found (its start
time the same): a process that ended meanwhile, and another that took its number, get nothing.

  leftover_processes.py

Without a mark of its run in its environment (a build folder configured before the mark), it looks
only for the processes that descend from its ctest, and says so."""

import os
import select
import signal
import sys
import time

# A process that is ending as the suite ends is given this long to go before it counts.
GRACE = 5.0
RUN_MARK = "TEST_SUITE_RUN"
SHOWN = 300


def printable(data):
    text = data.replace(b"\0", b" ").decode(errors="replace").strip()
    text = "".join(c if c.isprintable() else "?" for c in text)
    return text if len(text) <= SHOWN else text[:SHOWN] + "..."


def start_time(pid):
    """When the process started (clock ticks since boot), which tells it from a later process of
    the same number; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def ancestors(pid):
    """The process and those above it."""
    found = []
    while pid is not None and pid > 1 and pid not in found:
        found.append(pid)
        pid = parent_of(pid)
    return found


def run_marks(pid):
    """The values of the run marks in the process's environment (none: it carries none), or None
    when its environment cannot be read."""
    prefix = (RUN_MARK + "=").encode()
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return [v[len(prefix):] for v in f.read().split(b"\0") if v.startswith(prefix)]
    except OSError:
        return None


def leftovers(run, suite):
    """The processes of this run: marked with `run` (None: no mark is looked for), or unmarked and
    below `suite` (the run's ctest); this check and those above it aside."""
    mine = set(ancestors(os.getpid()))
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        started = start_time(pid)
        try:
            program = os.readlink("/proc/%d/exe" % pid).removesuffix(" (deleted)")
        except OSError:
            continue  # gone, a kernel thread, or not this account's to read
        marks = run_marks(pid)
        if marks is None:
            continue
        ours = (run is not None and run in marks) or (not marks and suite in ancestors(pid))
        if ours:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    command = printable(f.read())
            except OSError:
                command = ""
            # What was read is of the process found only if its number still names that one.
            if started is not None and start_time(pid) == started:
                found[pid] = (program, command, started)
    return found


def held(pid, started):
    """A pidfd of the process `pid` while it is the one that started at `started`; None once it
    is gone (its number free, or another's)."""
    try:
        handle = os.pidfd_open(pid)
    except OSError:
        return None
    if start_time(pid) != started:
        os.close(handle)
        return None
    return handle


def send(handle, number):
    try:
        signal.pidfd_send_signal(handle, number)
    except ProcessLookupError:
        pass


def end(found):
    """Ends the processes `found` (process id -> its start time): SIGTERM, and SIGKILL to those
    still there after the grace, each by its own handle."""
    handles = [h for h in (held(pid, started) for pid, started in found.items()) if h is not None]
    try:
        for handle in handles:
            send(handle, signal.SIGTERM)
        # A pidfd reads as ready once its process has ended.
        waiting = list(handles)
        deadline = time.monotonic() + GRACE
        while waiting and time.monotonic() < deadline:
            ready, _, _ = select.select(waiting, [], [], max(0.0, deadline - time.monotonic()))
            waiting = [h for h in waiting if h not in ready]
        for handle in waiting:
            send(handle, signal.SIGKILL)
    finally:
        for handle in handles:
            os.close(handle)


def main():
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    run = os.environ.get(RUN_MARK)
    run = run.encode() if run else None
    if run is None:
        print("this run carries no %s (a build folder configured before it): only the processes "
              "below its ctest are looked for" % RUN_MARK)
    suite = os.getppid()
    found = leftovers(run, suite)
    deadline = time.monotonic() + GRACE
    while found and time.monotonic() < deadline:
        time.sleep(0.2)
        found = leftovers(run, suite)
    if not found:
        print("no process of the suite outlives it")
        return 0
    print("%d processes the suite started outlive it:" % len(found))
    for pid, (program, command, _) in sorted(found.items()):
        print("  %d %s: %s" % (pid, printable(program.encode()), command))
    end({pid: started for pid, (_, _, started) in found.items()})
    return 1


if __name__ == "__main__":
    sys.exit(main())
