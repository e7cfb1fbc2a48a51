"""The suite's last test: no process the suite started outlives it. Run after every other test (the
cleanup of the fixture each requires), it looks for processes whose program lies in the build
folder, or whose environment carries the suite's mark (TEST_SUITE_OF_THIS_BUILD, the build
folder: the tests' programs and what they start, copies of the programs elsewhere included), and
that carry no other build's mark (the Windows suite, which may run beside this one, starts this
build's stand-in node under a mark of its own). Each found is named (its process id, program and command line, bounded and printable) and ended
(SIGTERM, then SIGKILL), and the test fails.

  leftover_processes.py BUILD_FOLDER"""

import os
import signal
import sys
import time

# A process that is ending as the suite ends is given this long to go before it counts.
GRACE = 5.0
MARK = b"TEST_SUITE_OF_THIS_BUILD="
SHOWN = 300


def printable(data):
    text = data.replace(b"\0", b" ").decode(errors="replace").strip()
    text = "".join(c if c.isprintable() else "?" for c in text)
    return text if len(text) <= SHOWN else text[:SHOWN] + "..."


def ancestors():
    """This process and those above it (ctest among them)."""
    found, pid = set(), os.getpid()
    while pid > 1 and pid not in found:
        found.add(pid)
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                pid = int(f.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return found


def leftovers(build, mark):
    prefix = os.path.realpath(build) + os.sep
    mine = ancestors()
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        try:
            program = os.readlink("/proc/%d/exe" % pid).removesuffix(" (deleted)")
        except OSError:
            continue  # gone, a kernel thread, or not this account's to read
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                marks = [v for v in f.read().split(b"\0") if v.startswith(MARK)]
        except OSError:
            marks = []
        marked = mark in marks
        if marked or (program.startswith(prefix) and not marks):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    command = printable(f.read())
            except OSError:
                command = ""
            found[pid] = (program, command)
    return found


def end(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + GRACE
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in pids):
        time.sleep(0.1)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    mark = MARK + os.path.realpath(build).encode()
    found = leftovers(build, mark)
    deadline = time.monotonic() + GRACE
    while found and time.monotonic() < deadline:
        time.sleep(0.2)
        found = leftovers(build, mark)
    if not found:
        print("no process of the suite outlives it")
        return 0
    print("%d processes the suite started outlive it:" % len(found))
    for pid, (program, command) in sorted(found.items()):
        print("  %d %s: %s" % (pid, printable(program.encode()), command))
    end(list(found))
    return 1


if __name__ == "__main__":
    sys.exit(main())
