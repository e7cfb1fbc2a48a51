"""How each program's cost grows with the size of what it holds: the pieces every row shares.

A row names one list and the operation that touches it. For each size it builds what the
program holds at that size (a stand-in node's answers, the files of its stores, the lines a front
end sends), runs the whole program from outside and takes the program's CPU time (user and
system) and its peak resident memory from the kernel's account of the ended process. The cost of
the same run with an empty list is taken away, so what is left is the cost of the items; divided
by the size, it is the cost of one item. A list whose cost grows with its size and no faster
keeps that figure within 2x from the smallest size to the largest.

Small sizes cost little beside the program's start, so each is run several times and the
cheapest run counts (a machine's load only ever adds); a difference smaller than the spread of
the empty runs is below what the harness can tell apart and is shown as such, not as a figure.
So is a peak within a quarter of the empty run's: a program takes again what it freed during its
start before its peak grows, which would make the first sizes look cheaper than they are."""

import atexit
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 120.0  # seconds for any one run
RULE = 2.0  # the most one item's cost may grow from the smallest size to the largest
TIME_RESOLUTION = 0.001  # seconds: below a millisecond the kernel's account is the noise
MEMORY_RESOLUTION = 256 * 1024  # bytes: a peak this close to the empty run's is allocator noise

BIN = os.environ.get("KORVEL_BENCH_BIN") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin")


def program(name):
    return os.path.join(BIN, name)


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def declared_answer_bound(command):
    """The most items the desktop command's answer holds (answer_max_items= of its
    declaration), read from the declarations the program is built from: a row bounded by it
    states that number, never a copy of it."""
    sys.path.insert(0, os.path.join(ROOT, "tools", "schemagen"))
    from command_parser import read_files
    folder = os.path.join(ROOT, "app", "commands", "declarations")
    declared = read_files(sorted(glob.glob(os.path.join(folder, "*.kc")))).desktop.commands
    return next(c.answer_max_items for c in declared if c.name == command)


class Failed(Exception):
    """A run that did not do its work: its figures would measure nothing."""


class Skipped(Exception):
    """A row that cannot run on this machine (a program or a right it needs is missing): its
    reason is shown, and it is no failure."""


class Run:
    """One process to measure.

    `argv`, `env` and `stdin` start it; `drive(proc)`, when given, talks to it instead of writing
    `stdin` and closing its input (it must leave the process ending). `check(status, out, err)`
    raises Failed when the run did not do the work of its size; by default status 0 is asked."""

    def __init__(self, argv, env, stdin=b"", drive=None, check=None, cleanup=None):
        self.transcript = []  # what a drive read, line by line, for comparing two builds
        self.figures = {}  # what a drive measured itself, by the name of its row's column
        self.out = self.err = b""
        self.argv = argv
        self.env = env
        self.stdin = stdin
        self.drive = drive
        self.check = check
        self.cleanup = cleanup or []


class Row:
    """A list and the operation that touches it.

    `make(n, work)` builds the run for a list of n items in the empty folder `work`; it is also
    called with 0 for the empty run. `bound` is the largest size the program or the protocol
    admits, with the reason, when that is below the largest size asked. `columns` are figures
    each run's drive measures itself (Run.figures), as (name, format, how the runs of a size
    make one figure: min or max)."""

    def __init__(self, name, make, bound=None, bound_reason="", sizes=None, columns=()):
        self.name = name
        self.make = make
        self.bound = bound
        self.bound_reason = bound_reason
        self.sizes = sizes
        self.columns = columns


def home(work):
    """A private HOME with its XDG folders, and the environment that points at it."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "LANG": "C.UTF-8",
           "XDG_CONFIG_HOME": os.path.join(work, "config"),
           "XDG_DATA_HOME": os.path.join(work, "data"),
           "XDG_CACHE_HOME": os.path.join(work, "cache"),
           "XDG_RUNTIME_DIR": os.path.join(work, "run")}
    # A sanitized build's programs keep their settings.
    env.update({key: value for key, value in os.environ.items() if key.endswith("SAN_OPTIONS")})
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def item_id(kind, at):
    """A distinct id for the item at `at`; `kind` (four hex digits) tells lists apart."""
    return "%s%04x-0000-4000-8000-%012x" % (kind, (at >> 48) & 0xFFFF, at & 0xFFFFFFFFFFFF)


def expect_count(what, shown, n):
    if shown != n:
        raise Failed("%d %s shown of %d" % (shown, what, n))


def write_json(path, value):
    """Writes `value`, or a text that is already JSON, to `path`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # One dumps, not dump: dump writes through the slow encoder, a piece at a time.
    with open(path, "w", encoding="utf-8") as f:
        f.write(value if isinstance(value, str) else json.dumps(value, separators=(",", ":")))
    return path


CACHE = tempfile.mkdtemp(prefix="korvel-scaling-cache-")


def cached_file(name, n, build):
    """The path of a file built once for every run of this size (a fixture of a million items
    takes longer to write than the run it feeds): `build(n)` gives its JSON value, or its text
    (a million items may take longer to build as values than as text)."""
    path = os.path.join(CACHE, "%s-%d.json" % (name, n))
    if not os.path.exists(path):
        write_json(path + ".part", build(n))
        os.replace(path + ".part", path)
    return path


def drop_cache():
    shutil.rmtree(CACHE, ignore_errors=True)


# Removed however the run ends: a row that stops it early (a program not built, a failure raised
# past the rows) would otherwise leave the fixtures behind.
atexit.register(drop_cache)


class Node:
    """A stand-in node on loopback answering from `fixture` (a dict, or the path of a fixture
    file already written); its end is the end of its input, when the run is over."""

    TOKEN = "scaling-token"

    def __init__(self, work, fixture, extra=()):
        path = fixture if isinstance(fixture, str) else write_json(
            os.path.join(work, "fixture.json"), fixture)
        self.proc = subprocess.Popen(
            [program("korvel-testnode"), "--host", "127.0.0.1", "--port", "0", "--token",
             self.TOKEN, "--fixture", path, "--record", os.path.join(work, "record.jsonl"),
             "--exit-on-stdin-close", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            self.end()
            raise Failed("the stand-in node did not start: " + line)
        self.address = line.split()[2]
        self.host, port = self.address.rsplit(":", 1)
        self.port = int(port)

    def cli_env(self, env):
        env = dict(env)
        env.update(KORVEL_HOST=self.host, KORVEL_PORT=str(self.port), KORVEL_TOKEN=self.TOKEN)
        return env

    def end(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Headless:
    """Talks to korvel_app --headless as a front end does: a command, then its answer."""

    def __init__(self, proc, transcript, figures=None):
        self.proc = proc
        self.transcript = transcript
        self.figures = {} if figures is None else figures  # the run's own figures (Run.figures)
        self.next_id = 1
        self.lines = []
        ready = self.line()
        if not ready.get("ready"):
            raise Failed("korvel_app did not start: %r" % ready)

    def text_line(self):
        text = self.proc.stdout.readline()
        if not text:
            raise Failed("korvel_app closed its output")
        self.transcript.append(text)
        return text

    def line(self):
        return json.loads(self.text_line())

    def line_starting(self, start, call_id=None):
        """The text of the next line that starts with `start`, unparsed (a line of a million
        items takes the harness longer to parse than the program to write); an error answer to
        the command `call_id` (by default the last one sent) ends the run."""
        error = b'{"id":%d,"err"' % (self.next_id - 1 if call_id is None else call_id)
        while True:
            text = self.text_line()
            if text.startswith(start):
                return text
            if text.startswith(error):
                raise Failed(text[:300].decode(errors="replace"))

    def answer_text(self, cmd, args=None):
        """The text of the answer to `cmd`, which must not be an error."""
        call_id = self.send(cmd, args)
        return self.line_starting(b'{"id":%d,"ok"' % call_id, call_id)

    def event_text(self, cmd, args, event):
        """The text of the first `event` after `cmd`; the command's own answer, which may come
        before the event or after it, is passed over."""
        return self.line_starting(b'{"event":"%s"' % event.encode(), self.send(cmd, args))

    def send(self, cmd, args=None):
        call_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": args or {},
                                           "window": "main", "origin": "local"}) + "\n").encode())
        self.proc.stdin.flush()
        return call_id

    def answer(self, call_id):
        """The answer to `call_id`; the events and other lines before it are kept in `lines`."""
        while True:
            line = self.line()
            if line.get("id") == call_id:
                if "err" in line:
                    raise Failed("%s" % line["err"][:300])
                return line
            self.lines.append(line)

    def call(self, cmd, args=None):
        return self.answer(self.send(cmd, args))

    def wait_event(self, name):
        for line in self.lines:
            if line.get("event") == name:
                return line
        while True:
            line = self.line()
            self.lines.append(line)
            if line.get("event") == name:
                return line

    def connect(self, node):
        """Connects, and waits for the connection's own first answer too (the cluster's
        settings), so that every run holds the same lines."""
        self.call("connect", {"addresses": [node.address], "token": node.TOKEN})
        self.wait_event("korvel:connected")
        self.wait_event("korvel:cluster-config")

    def exit(self):
        self.proc.stdin.write(b'{"op":"exit"}\n')
        self.proc.stdin.close()
        self.proc.stdout.read()


def lines_at_least(n):
    """A check: status 0, and at least n lines shown."""
    def check(status, out, err):
        if status != 0 or out.count(b"\n") < n:
            raise Failed("status %d, %d lines: %s" % (status, out.count(b"\n"),
                                                      err.decode(errors="replace")[-200:]))
    return check


def headless_run(work, steps, node=None, env=None, extra_env=None):
    """A run of korvel_app --headless in its own home: connects to `node` when given, then
    `steps(app)` (sending commands and checking their answers), then exits."""
    env = dict(env or home(work))
    env.update(extra_env or {})

    def drive(proc):
        app = Headless(proc, run.transcript, run.figures)
        if node is not None:
            app.connect(node)
        steps(app)
        app.exit()

    run = Run([program("korvel_app"), "--headless"], env, drive=drive,
              cleanup=[node.end] if node else [])
    return run


MEASURED_RUN = os.environ.get("KORVEL_BENCH_MEASURED_RUN") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "korvel_measured_run")


def measure(run):
    """(CPU seconds, peak bytes, wall seconds, the drive's own figures) of one run, or raises
    Failed.

    The program is started by korvel_measured_run, which reports its figures: the kernel counts
    into a program's peak the memory of whoever executed it, and this harness grows large while
    it builds fixtures and reads answers."""
    if not os.path.exists(MEASURED_RUN):
        raise SystemExit("%s is not built: cmake --build build --target korvel_measured_run"
                         % MEASURED_RUN)
    began = time.monotonic()
    figures = tempfile.NamedTemporaryFile(prefix="korvel-scaling-figures-", delete=False)
    figures.close()
    # A group of its own, ended whole at the limit: what the program started (a namespace's first
    # process, a node beside it) would otherwise hold its output open, and the reads past it.
    proc = subprocess.Popen([MEASURED_RUN, figures.name, *run.argv], env=run.env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)

    def end_all():
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(LIMIT, end_all)
    timer.start()
    failure = None
    try:
        taken = {}
        readers = [threading.Thread(target=lambda: taken.update(err=proc.stderr.read()))]
        if not run.drive:
            readers.append(threading.Thread(target=lambda: taken.update(out=proc.stdout.read())))
        for reader in readers:
            reader.start()
        if run.drive:
            try:
                run.drive(proc)
            except (Failed, OSError, ValueError) as error:
                failure = error
                end_all()
        else:
            try:
                proc.stdin.write(run.stdin)
                proc.stdin.close()
            except BrokenPipeError:
                pass
        for reader in readers:
            reader.join()
        run.out, run.err = taken.get("out", b""), taken.get("err", b"")
        proc.wait()
        with open(figures.name) as f:
            text = f.read().split()
    finally:
        timer.cancel()
        if proc.returncode is None:
            end_all()
            proc.wait()
        os.unlink(figures.name)
        for end in run.cleanup:
            end()
    wall = time.monotonic() - began
    out, err = run.out, run.err
    if failure is not None or len(text) != 4:
        raise Failed("%s (status %d: %s)" % (failure or "no figures", proc.returncode,
                                              err.decode(errors="replace")[-300:]))
    cpu, peak, code, ended_by = float(text[0]), int(text[1]), int(text[2]), int(text[3])
    if ended_by:
        raise Failed("%s ended by signal %d" % (os.path.basename(run.argv[0]), ended_by))
    if run.check:
        run.check(code, out, err)
    elif code != 0:
        raise Failed("status %d: %s" % (code, err.decode(errors="replace")[-300:]))
    return cpu, peak, wall, run.figures


def runs_for(n):
    return 5 if n <= 10_000 else 2 if n <= 100_000 else 1


KEEP = os.environ.get("KORVEL_BENCH_KEEP", "")  # a folder for what each row's runs wrote
KEPT_SIZE = 1000


def keep(row, n, run, work):
    """The first run's output, headless lines and the requests the node recorded, at the empty
    size and the smallest, so that two builds' can be compared byte for byte."""
    name = "".join(c if c.isalnum() else "_" for c in row.name) + "-%d" % n
    os.makedirs(KEEP, exist_ok=True)
    record = os.path.join(work, "record.jsonl")
    parts = {"out": run.out, "err": run.err, "lines": "".join(
        line.decode(errors="replace") for line in run.transcript).encode(),
        "requests": open(record, "rb").read() if os.path.exists(record) else b""}
    for part, data in parts.items():
        with open(os.path.join(KEEP, "%s.%s" % (name, part)), "wb") as f:
            f.write(data)


def cheapest(row, n, runs):
    """The least CPU, the least peak and the least wall time of `runs` runs at size n, the
    spread of the CPU times and of the peaks, and the row's own columns (each made of the runs'
    figures as the row says)."""
    samples = []
    for at in range(runs):
        work = tempfile.mkdtemp(prefix="korvel-scaling-")
        try:
            run = row.make(n, work)
            samples.append(measure(run))
            if KEEP and at == 0 and n in (0, KEPT_SIZE):
                keep(row, n, run, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    cpu = sorted(s[0] for s in samples)
    peak = sorted(s[1] for s in samples)
    # The spread is the middle run's distance from the cheapest: the cheapest run is the figure,
    # and a load that came and went in one run says nothing of how finely runs can be told apart.
    columns = {name: combine(s[3][name] for s in samples)
               for name, _, combine in row.columns if all(name in s[3] for s in samples)}
    return (cpu[0], peak[0], min(s[2] for s in samples), cpu[len(cpu) // 2] - cpu[0],
            peak[len(peak) // 2] - peak[0], columns)


SMOKE_SIZE = 10


def smoke(row):
    """One run of the row empty and one of a few items, each checked as any run is: that the
    row still does its work on this build. No figure is taken."""
    for n in (0, SMOKE_SIZE):
        work = tempfile.mkdtemp(prefix="korvel-scaling-")
        try:
            measure(row.make(n, work))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def sizes_of(row, asked):
    sizes = [n for n in (row.sizes or asked) if row.bound is None or n <= row.bound]
    if row.bound is not None and row.bound < max(row.sizes or asked) and row.bound not in sizes:
        sizes.append(row.bound)
    return sizes


def scale(row, asked):
    """The figures of one row: the empty run and each size. A size that fails after the empty
    run worked ends the row there, with the figures of the sizes before it and the failure."""
    base_cpu, base_peak, base_wall, spread, peak_spread, base_columns = cheapest(row, 0, 7)
    found = {"row": row.name, "empty": {"cpu": base_cpu, "peak": base_peak, "wall": base_wall,
                                        "columns": base_columns},
             "bound": row.bound_reason if row.bound is not None else "", "sizes": [],
             "failed": None, "columns": [(name, form) for name, form, _ in row.columns]}
    for n in sizes_of(row, asked):
        try:
            cpu, peak, wall, _, _, columns = cheapest(row, n, runs_for(n))
        except Failed as error:
            found["failed"] = {"n": n, "why": str(error)[:300]}
            break
        time_resolved = cpu - base_cpu > max(3 * spread, TIME_RESOLUTION)
        # What the program freed during its start it takes again before its peak grows: up to
        # a twentieth of the empty run's peak, which a difference of a quarter keeps small.
        memory_resolved = peak - base_peak > max(3 * peak_spread, MEMORY_RESOLUTION,
                                                 base_peak / 4)
        found["sizes"].append({
            "n": n, "cpu": cpu, "peak": peak, "wall": wall, "columns": columns,
            "time_per_item": (cpu - base_cpu) / n if time_resolved else None,
            "memory_per_item": (peak - base_peak) / n if memory_resolved else None})
    for key in ("time_per_item", "memory_per_item"):
        resolved = [s for s in found["sizes"] if s[key] is not None]
        found[key + "_ratio"] = (resolved[-1][key] / resolved[0][key], resolved[0]["n"],
                                 resolved[-1]["n"]) if len(resolved) >= 2 else None
    return found


def verdict(found):
    past = [key for key in ("time_per_item", "memory_per_item")
            if found[key + "_ratio"] and found[key + "_ratio"][0] > RULE]
    if past:
        return "PAST THE RULE (%s)" % ", ".join(k.split("_")[0] for k in past)
    return "FAILED at %d" % found["failed"]["n"] if found.get("failed") else "within"


def show(found):
    def per(value, unit):
        return "     below" if value is None else "%10.2f" % (value * unit)

    columns = found.get("columns", [])

    def own(figures):
        return "".join(" %9s" % ((form % figures[name]) if name in figures else "-")
                       for name, form in columns)

    lines = ["%s" % found["row"]]
    empty = found["empty"]
    lines.append("  %9s %10s %10s %12s %12s %9s" % ("size", "cpu ms", "peak MiB",
                                                   "µs per item", "B per item", "wall s") +
                 "".join(" %9s" % name for name, _ in columns))
    lines.append("  %9s %10.1f %10.1f %12s %12s %9.2f" % (
        "empty", empty["cpu"] * 1e3, empty["peak"] / 2**20, "", "", empty["wall"]) +
        own(empty.get("columns", {})))
    for s in found["sizes"]:
        lines.append("  %9d %10.1f %10.1f   %s   %s %9.2f" % (
            s["n"], s["cpu"] * 1e3, s["peak"] / 2**20, per(s["time_per_item"], 1e6),
            per(s["memory_per_item"], 1), s["wall"]) + own(s.get("columns", {})))
    ratios = []
    for key, label in (("time_per_item", "time"), ("memory_per_item", "memory")):
        ratio = found[key + "_ratio"]
        ratios.append("%s %s" % (label, "%.2fx (%d to %d)" % ratio if ratio else "n/a"))
    if found.get("failed"):
        lines.append("  %9d FAILED: %s" % (found["failed"]["n"], found["failed"]["why"]))
    lines.append("  largest/smallest per item: %s: %s" % ("; ".join(ratios), verdict(found)))
    if found["bound"]:
        lines.append("  bound: " + found["bound"])
    return "\n".join(lines)
