"""Starts korvel_app --headless in a private home, writes command lines and reads its lines back
with a deadline for every wait."""

import hashlib
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
from own_test_folder import own_test_root  # noqa: E402

APP = os.environ.get("KORVEL_APP", "korvel_app")
# A program run under Wine (KORVEL_APP_FOLDERS=windows) may take seconds more to start.
WAIT = float(os.environ.get("KORVEL_APP_WAIT", "20"))
# Where the program keeps its files beneath the private home: the XDG folders, or, for the Windows
# program (tests/support/windows_korvel_app), the known folders' %APPDATA% beneath it.
WINDOWS_FOLDERS = os.environ.get("KORVEL_APP_FOLDERS") == "windows"


def instance_channel(config, data, display=None, profiles=None, project_ui_state=None):
    """The file name of the channel of an instance on `display` (its key; None: no display) that
    keeps its stores in the folders `config` (the profiles file's) and `data` (the log's), with
    the store files `profiles` and `project_ui_state` (None: the ones in `config`): the stores
    named by a key of fixed length, a hash of the folders and files."""
    profiles = profiles or os.path.join(config, "profiles.json")
    project_ui_state = project_ui_state or os.path.join(config, "project-ui-state.json")
    identity = "\0".join((config, data, profiles, project_ui_state))
    stores = "s" + hashlib.sha256(identity.encode()).hexdigest()[:12]
    if display and len(display) > 34:
        # A long key: its head and a hash of the whole, so that the path fits a socket's.
        display = display[:16] + "_h" + hashlib.sha256(display.encode()).hexdigest()[:16]
    return "korvel-app.%s.%s.sock" % (display, stores) if display else "korvel-app.%s.sock" % stores


class Home:
    """A private HOME with its XDG folders; removed at the end."""

    def __init__(self, name_prefix="korvel-app-test-"):
        """`name_prefix` begins the home's folder name (a user's name with a quote, say)."""
        # The Windows program's home is a folder of the account's own outside the checkout, which
        # a run of the fault table shows to Wine through a mount (own_test_folder.py).
        self.dir = tempfile.TemporaryDirectory(prefix=name_prefix,
                                               dir=own_test_root() if WINDOWS_FOLDERS else None)
        self.root = self.dir.name
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
        }
        # The runtime folder the system makes for the account (/run/user/UID), where the
        # instances of the account meet whatever XDG_RUNTIME_DIR says: the home's own.
        self.env["KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER"] = self.env["XDG_RUNTIME_DIR"]
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        # The machine's own places (its temporary folder, where an instance also listens in a
        # private folder of the account's): the home's, so that no two homes meet there. Its
        # temporary folder is the home's alone (no other account's programs run in a home).
        # (The Windows program's channel is a named pipe, in no folder, and its machine's places
        # are those its tests install into: it is given none.)
        if not WINDOWS_FOLDERS:
            self.env["KORVEL_SYSTEM_ROOT"] = os.path.join(self.root, "machine")
            os.makedirs(os.path.join(self.env["KORVEL_SYSTEM_ROOT"], "tmp"))
            os.chmod(os.path.join(self.env["KORVEL_SYSTEM_ROOT"], "tmp"), 0o700)

    @property
    def roaming(self):
        """The Windows program's %APPDATA% (tests/support/windows_korvel_app)."""
        return os.path.join(self.root, "AppData", "Roaming")

    @property
    def store(self):
        if WINDOWS_FOLDERS:
            return os.path.join(self.roaming, "dev.tessim.korvel")
        return os.path.join(self.env["XDG_CONFIG_HOME"], "dev.tessim.korvel")

    def channel(self, display=None, **files):
        """The file name of the channel of this home's instance on `display` (None: no display),
        its store `files` (profiles, project_ui_state) moved as given."""
        return instance_channel(self.store, self.log_folder, display, **files)

    def stores(self, **files):
        """The stores a start of this home names in its line, its store `files` moved as given."""
        named = {"config": self.store, "data": self.log_folder,
                 "profiles": os.path.join(self.store, "profiles.json"),
                 "project_ui_state": os.path.join(self.store, "project-ui-state.json")}
        named.update(files)
        return named

    @property
    def log_folder(self):
        """Where the program keeps its log's daily files: its data folder."""
        if WINDOWS_FOLDERS:
            return os.path.join(self.roaming, "tessim", "Korvel", "data")
        return os.path.join(self.env["XDG_DATA_HOME"], "korvel")

    @staticmethod
    def as_the_program_names(path):
        """A path of this machine as the program names it: itself, or for the Windows program
        the path as Wine's drive Z: spells it."""
        if WINDOWS_FOLDERS:
            return "Z:" + os.path.abspath(path).replace("/", "\\")
        return path

    def log_text(self):
        """Everything the application logged so far (its daily files in the data folder)."""
        folder = self.log_folder
        text = ""
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.startswith("korvel-app.log"):
                with open(os.path.join(folder, name), errors="replace") as f:
                    text += f.read()
        return text

    def log_with(self, line, timeout=10.0, count=1):
        """The log once it holds `line` `count` times (a thread of its own writes it, a while
        after the program logged it), or as it is at the deadline."""
        deadline = time.monotonic() + timeout
        while self.log_text().count(line) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.log_text()

    def cleanup(self):
        self.dir.cleanup()


class App:
    def __init__(self, home, extra_env=None, args=(), preexec_fn=None, launcher=(), program=None):
        """`launcher` runs the program (a command that ends by executing its arguments);
        `program` is a copy of korvel_app to start instead of the built one."""
        env = dict(home.env)
        env.update(extra_env or {})
        # A start given a runtime folder of its own plays another session of the account, one
        # whose runtime folder the system made apart (another machine's, as it were).
        if "XDG_RUNTIME_DIR" in (extra_env or {}) and \
                "KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER" not in extra_env:
            env["KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER"] = extra_env["XDG_RUNTIME_DIR"]
            # And that machine's own places: its temporary folder, where an instance also
            # listens, is that runtime folder's alone.
            if "KORVEL_SYSTEM_ROOT" in env and "KORVEL_SYSTEM_ROOT" not in extra_env:
                env["KORVEL_SYSTEM_ROOT"] = os.path.join(
                    env["KORVEL_SYSTEM_ROOT"],
                    "%08x" % zlib.crc32(os.fsencode(extra_env["XDG_RUNTIME_DIR"])))
        self.proc = subprocess.Popen([*launcher, program or APP, "--headless", *args],
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     preexec_fn=preexec_fn)
        self.lines = queue.Queue()
        # Every line as it came, for checks of the bytes themselves (key order, spelling), and
        # its bytes before they were decoded.
        self.raw = []
        self.raw_bytes = []
        self.other = []
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 1
        self.ready = self.line()

    def _read(self):
        for raw in self.proc.stdout:
            self.raw_bytes.append(raw)
            text = raw.decode("utf-8", "replace").rstrip("\n")
            self.raw.append(text)
            self.lines.put(text)
        self.lines.put(None)

    def line(self, timeout=WAIT):
        text = self.lines.get(timeout=timeout)
        if text is None:
            raise EOFError("korvel_app closed its output")
        return json.loads(text)

    def send_raw(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def call(self, cmd, args=None, **fields):
        """Sends one command and waits for its answer; other lines are kept in `other`."""
        call_id = self.next_id
        self.next_id += 1
        message = {"id": call_id, "cmd": cmd, "window": "main", "origin": "local"}
        if "body_base64" not in fields:
            message["args"] = {} if args is None else args
        message.update(fields)
        self.send_raw(json.dumps(message))
        return self.answer(call_id)

    def start(self, cmd, args=None):
        """Sends a command without waiting; `finish` takes its answer."""
        call_id = self.next_id
        self.next_id += 1
        self.send_raw(json.dumps({"id": call_id, "cmd": cmd, "args": args or {},
                                  "window": "main", "origin": "local"}))
        return call_id

    def finish(self, call_id, timeout=WAIT):
        """The answer of a command `start` sent, within `timeout` for the whole wait; the lines
        read meanwhile are kept in `other`."""
        for line in self.other:
            if line.get("id") == call_id:
                self.other.remove(line)
                return line
        deadline = time.monotonic() + timeout
        while True:
            line = self.line(max(0.1, deadline - time.monotonic()))
            if line.get("id") == call_id:
                return line
            self.other.append(line)

    def raw_line(self, predicate):
        """The first line as it came whose parsed form `predicate` takes; lines are kept in
        the order read, and a line is raw before it is parsed."""
        for text in list(self.raw):
            if predicate(json.loads(text)):
                return text
        return None

    def answer(self, call_id):
        while True:
            line = self.line()
            if line.get("id") == call_id:
                return line
            self.other.append(line)

    def wait_other(self, predicate, timeout=WAIT):
        for line in self.other:
            if predicate(line):
                return line
        while True:
            line = self.line(timeout)
            self.other.append(line)
            if predicate(line):
                return line

    def close(self, status=0):
        """Ends the program in its orderly way (the exit line, then the end of its input) and
        checks it ended with `status`."""
        try:
            # A case that already ended the input (and read the program's last words) may get
            # here before the program is reaped: its end is then only waited for.
            if self.proc.poll() is None and not self.proc.stdin.closed:
                try:
                    self.send_raw('{"op":"exit"}')
                    self.proc.stdin.close()
                except BrokenPipeError:
                    pass
            process_end.expect_end(self.proc, "korvel_app --headless", status, WAIT)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()


class AppCase(unittest.TestCase):
    """A case with a private home and, once a case starts it, the program in it: both go at the
    case's end, the program in its orderly way with its end checked."""

    def setUp(self):
        self.home = Home()
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.cleanup()


def declared_commands(folder):
    """name -> (mode, [(key, required)]) from the declaration files."""
    commands = {}
    current = None
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".kc"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        for raw in text.splitlines():
            line = raw.split("#", 1)[0].rstrip()
            words = line.split()
            if not words:
                continue
            if words[0] == "command" and not line.startswith("    "):
                current = commands.setdefault(words[1], (words[2], []))
            elif line.startswith("    ") and not words[0].startswith("["):
                snake = words[0]
                parts = snake.split("_")
                key = parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])
                current[1].append((key, "optional" not in words[2:]))
    return commands


# The commands that answer at once, with what each answers while nothing is connected.
AT_ONCE_COMMANDS = (("is_connected", False), ("get_profiles", []), ("disconnect", None))


def time_at_once_commands(app, limit):
    """(command, what it answers unconnected, its answer, the seconds it took) for each command
    that answers at once, each answered within `limit`."""
    timed = []
    for command, expected in AT_ONCE_COMMANDS:
        began = time.monotonic()
        answer = app.finish(app.start(command), timeout=limit)
        timed.append((command, expected, answer, time.monotonic() - began))
    return timed


def status_of(pid, field):
    """The number a line of the process's status file gives now (kB are counted in bytes)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                parts = line.split()
                return int(parts[1]) * (1024 if parts[-1] == "kB" else 1)
    return 0


def threads_of(pid):
    """The number of threads the process runs now."""
    return status_of(pid, "Threads")
