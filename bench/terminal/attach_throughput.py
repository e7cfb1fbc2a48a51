#!/usr/bin/env python3
"""Throughput of 100 MiB of a session's output to a pseudo-terminal, in one run: `korvel attach`
against the stand-in node (binary output frames of 64 KiB), `tmux attach` to a session whose pane
runs `cat` of the same bytes, and `cat` of them straight to the terminal. The reader drains the
terminal as fast as it can; each figure is MiB/s from the start until the last byte shown (for
tmux, from the start of the pane's `cat` until the client showed nothing for QUIET seconds,
QUIET not counted), and the CPU time and peak memory of korvel and cat: a stream that holds
nothing of what it passed on keeps its memory flat whatever the amount. tmux redraws its screen
rather than passing the bytes on, so it shows fewer.

On a loaded machine one run says little: with --rounds N the programs take turns N times (korvel,
the --other korvel when given, cat; tmux in the first round alone), and each one's fastest and
median run are shown, with korvel's time over cat's. With --syscalls korvel (and the other) is run
once more under `strace -f -c`, counting its writes, those that found the terminal full
(EAGAIN) and its waits for room: how the output reached a terminal whose reader lags.
Usage: attach_throughput.py KORVEL TESTNODE [MiB] [--rounds N] [--other KORVEL] [--syscalls]"""

import argparse
import base64
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "korvel"))
import node_cli  # noqa: E402

SESSION = "0e0e0e0e-0000-4000-8000-000000000001"
CHUNK = 64 << 10
QUIET = 0.5


def text_chunk():
    """64 KiB of printable lines, as a session's output might be."""
    line = b"".join(bytes([48 + (i % 75)]) for i in range(78)) + b"\r\n"
    chunk = line * (CHUNK // len(line) + 1)
    return chunk[:CHUNK]


def terminal():
    leader, follower = pty.openpty()
    fcntl.ioctl(leader, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    return leader, follower


def peak_memory(proc, seen):
    """The most of `seen` and the peak resident memory (MiB) of `proc`'s own program so far,
    which the kernel counts from the program's start (the figure of the ended process counts
    the copy of this script it was forked from)."""
    try:
        with open("/proc/%d/status" % proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return max(seen, int(line.split()[1]) / 1024)
    except OSError:
        pass
    return seen


def drain(leader, proc=None, until_bytes=None, quiet=None, memory=None):
    """Reads the terminal until `proc` ended and nothing is left, `until_bytes` were read, or it
    was quiet for `quiet` seconds; gives (bytes read, time of the last byte). With `memory` (a
    list of one figure), the peak memory of `proc` is kept there as it is seen."""
    got = 0
    last = time.monotonic()
    looked = 0.0
    while True:
        if memory is not None and time.monotonic() - looked > 0.05:
            memory[0] = peak_memory(proc, memory[0])
            looked = time.monotonic()
        wait = quiet if quiet is not None else 0.05
        ready, _, _ = select.select([leader], [], [], wait)
        if ready:
            try:
                n = len(os.read(leader, 1 << 20))
            except OSError:
                return got, last
            if n == 0:
                return got, last
            got += n
            last = time.monotonic()
            if until_bytes is not None and got >= until_bytes:
                return got, last
        elif quiet is not None:
            return got, last
        elif proc is not None and proc.poll() is not None:
            return got, last


def reap(proc):
    """The CPU seconds (user and system) of a program that ended with status 0: a figure the
    machine's other load moves less than the wall clock."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, proc.returncode
    return usage.ru_utime + usage.ru_stime


def run_korvel(korvel, testnode, mib, folder):
    chunk = base64.b64encode(text_chunk()).decode()
    count = mib * (1 << 20) // CHUNK
    replies = [{"type": "attached", "session_id": SESSION}]
    replies += [{"binary_output": {"session_id": SESSION, "seq": i + 1, "data_base64": chunk}}
                for i in range(count)]
    replies.append({"type": "session_completed", "session_id": SESSION, "exit_code": 0})
    node = node_cli.Node(testnode, {"attach": replies})
    try:
        leader, follower = terminal()
        env = node.env(KORVEL_LOG="off")
        start = time.monotonic()
        proc = subprocess.Popen([korvel, "attach", SESSION], stdin=follower, stdout=follower,
                                stderr=follower, env=env)
        os.close(follower)
        memory = [0.0]
        got, last = drain(leader, proc, memory=memory)
        cpu = reap(proc)
        os.close(leader)
        return got, last - start, cpu, memory[0]
    finally:
        node.close()


def run_cat(path, mib):
    leader, follower = terminal()
    start = time.monotonic()
    proc = subprocess.Popen(["cat", path], stdout=follower)
    os.close(follower)
    memory = [0.0]
    got, last = drain(leader, proc, memory=memory)
    cpu = reap(proc)
    os.close(leader)
    return got, last - start, cpu, memory[0]


def run_tmux(path, mib, folder):
    tmux = shutil.which("tmux")
    if tmux is None:
        return None
    sock = os.path.join(folder, "tmux.sock")
    env = {"PATH": "/usr/bin:/bin", "HOME": folder, "TERM": "xterm-256color"}

    def tm(*args, **kw):
        return subprocess.run([tmux, "-S", sock, "-f", "/dev/null", *args], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                              **kw)

    script = "tmux -S %s wait-for go; cat %s; tmux -S %s wait-for -S done; sleep 600" % (
        sock, path, sock)
    tm("new-session", "-d", "-x", "200", "-y", "50", "sh", "-c", script)
    leader, follower = terminal()
    client = subprocess.Popen([tmux, "-S", sock, "attach"], stdin=follower, stdout=follower,
                              stderr=follower, env=env)
    os.close(follower)
    drain(leader, quiet=QUIET)  # the first screen
    start = time.monotonic()
    tm("wait-for", "-S", "go")
    waiter = subprocess.Popen([tmux, "-S", sock, "wait-for", "done"], env=env)
    got = 0
    while waiter.poll() is None:
        n, _ = drain(leader, quiet=0.05)
        got += n
    n, last = drain(leader, quiet=QUIET)
    got += n
    end = last if n else time.monotonic() - QUIET
    tm("kill-server")
    client.wait(30)
    os.close(leader)
    return got, end - start, None, None


def syscall_counts(korvel, testnode, mib, folder):
    """Writes, writes that found the terminal full, and waits (poll) of one korvel run under
    strace; none when strace is not installed."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    summary = os.path.join(folder, "strace.txt")
    wrapper = os.path.join(folder, "korvel-under-strace")
    with open(wrapper, "w") as out:
        out.write('#!/bin/sh\nexec %s -f -c -o %s -e trace=write,poll,ppoll %s "$@"\n'
                  % (strace, summary, korvel))
    os.chmod(wrapper, 0o755)
    run_korvel(wrapper, testnode, mib, folder)
    counts = {"write": (0, 0), "poll": (0, 0), "ppoll": (0, 0)}
    with open(summary) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] in counts:
                calls = int(fields[3])
                errors = int(fields[4]) if len(fields) > 5 else 0
                counts[fields[-1]] = (calls, errors)
    return counts["write"][0], counts["write"][1], counts["poll"][0] + counts["ppoll"][0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("korvel")
    parser.add_argument("testnode")
    parser.add_argument("mib", nargs="?", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--other", help="another build's korvel, run in the same rounds")
    parser.add_argument("--syscalls", action="store_true")
    args = parser.parse_args()
    mib = args.mib
    korvels = [("korvel attach", args.korvel)]
    if args.other:
        korvels.append(("other attach", args.other))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "output")
        chunk = text_chunk()
        with open(path, "wb") as out:
            for _ in range(mib * (1 << 20) // CHUNK):
                out.write(chunk)
        runs = {}
        for round_ in range(args.rounds):
            for name, program in korvels:
                runs.setdefault(name, []).append(run_korvel(program, args.testnode, mib, folder))
            if round_ == 0:
                runs["tmux attach"] = [run_tmux(path, mib, folder)]
            runs.setdefault("cat", []).append(run_cat(path, mib))
        counts = {}
        if args.syscalls:
            for name, program in korvels:
                counts[name] = syscall_counts(program, args.testnode, mib, folder)
    print("%-14s %12s %9s %9s %9s %9s" % ("program", "bytes shown", "seconds", "MiB/s", "CPU s",
                                            "peak MiB"))
    for name, figures_of_runs in runs.items():
        if figures_of_runs[0] is None:
            print("%-14s %12s" % (name, "(not installed)"))
            continue
        got, seconds, cpu, peak = min(figures_of_runs, key=lambda figures: figures[1])
        print("%-14s %12d %9.2f %9.1f %9s %9s" % (name, got, seconds, mib / seconds,
                                                   "-" if cpu is None else "%.2f" % cpu,
                                                   "-" if peak is None else "%.1f" % peak))
    if args.rounds > 1:
        print("over %d rounds (the fastest run above), seconds:" % args.rounds)
        cat_best = min(figures[1] for figures in runs["cat"])
        cat_median = statistics.median(figures[1] for figures in runs["cat"])
        for name, figures_of_runs in runs.items():
            if name == "tmux attach" or figures_of_runs[0] is None:
                continue
            times = [figures[1] for figures in figures_of_runs]
            best, median = min(times), statistics.median(times)
            print("  %-14s fastest %7.3f  median %7.3f  (%.2fx and %.2fx cat's)"
                  % (name, best, median, best / cat_best, median / cat_median))
    for name, figures in counts.items():
        if figures is None:
            print("%s: strace is not installed, no counts" % name)
            continue
        writes, full, waits = figures
        print("%s under strace: %d writes, %d found the terminal full, %d waits for room"
              % (name, writes, full, waits))


if __name__ == "__main__":
    main()
