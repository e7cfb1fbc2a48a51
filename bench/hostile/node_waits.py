#!/usr/bin/env python3
"""How korvel_app --headless answers while its node misbehaves, on loopback: "stalled" (the node
authenticates and stops reading; a 16 MiB paste and 250 keystrokes are sent to it) and "silent"
(the node reads everything and answers nothing; 300 git_log calls wait for it). Then
get_profiles, is_connected and disconnect are sent one after another, and the time until each
answers is reported (capped), with the process's most threads and its peak resident memory from
/proc. Usage: node_waits.py path/to/korvel_app [case ...]"""
import base64, json, os, queue, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "app"))
from raw_node import RawNode  # noqa: E402

SESSION = "11111111-2222-3333-4444-555555555555"
PROJECT = "22222222-3333-4444-5555-666666666666"
CAP = 60.0


class Headless:
    def __init__(self, app, root):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
               "XDG_CONFIG_HOME": root + "/config", "XDG_DATA_HOME": root + "/data",
               "XDG_CACHE_HOME": root + "/cache", "XDG_RUNTIME_DIR": root + "/run"}
        os.makedirs(root + "/run", mode=0o700)
        # The machine's places (its temporary folder, where an instance listens too) the run's
        # own, so that it meets no other instance of the account's.
        env["KORVEL_SYSTEM_ROOT"] = root + "/machine"
        os.makedirs(root + "/machine/tmp", mode=0o700)
        self.proc = subprocess.Popen([app, "--headless"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        self.answers = {}
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        self.lines.get(timeout=20)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(json.loads(raw))

    def send(self, message):
        call_id = self.next_id
        self.next_id += 1
        message.update({"id": call_id, "window": "main", "origin": "local"})
        self.proc.stdin.write(json.dumps(message).encode() + b"\n")
        self.proc.stdin.flush()
        return call_id

    def start(self, cmd, args=None):
        return self.send({"cmd": cmd, "args": args or {}})

    def wait(self, call_id, cap):
        deadline = time.monotonic() + cap
        while call_id not in self.answers:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if "id" in line:
                self.answers[line["id"]] = line
        return self.answers[call_id]

    def status(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.kill()
        self.proc.wait()


def pty_input(app, data):
    return app.send({"cmd": "send_pty_input", "headers": {"korvel-session-id": SESSION},
                     "body_base64": base64.b64encode(data).decode()})


def run(app_path, case):
    with tempfile.TemporaryDirectory(prefix="korvel-waits-") as root:
        return run_in(app_path, case, root)


def run_in(app_path, case, root):
    node = RawNode("stalled" if case == "stalled" else "silent")
    app = Headless(app_path, root)
    most_threads = app.status("Threads")
    try:
        connected = app.wait(app.start("connect", {"addresses": [node.address], "token": "T"}), 20)
        if not connected or "ok" not in connected:
            return "connect failed: %s" % connected
        if case == "stalled":
            pty_input(app, b"p" * (16 << 20))
            for _ in range(250):
                pty_input(app, b"k")
        else:
            for _ in range(300):
                app.start("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 10})
        time.sleep(2)  # the calls are under way
        most_threads = max(most_threads, app.status("Threads"))
        figures = []
        for command in ("get_profiles", "is_connected", "disconnect"):
            began = time.monotonic()
            answer = app.wait(app.start(command), CAP)
            elapsed = time.monotonic() - began
            most_threads = max(most_threads, app.status("Threads"))
            figures.append("%s %s" % (command, ">%.0f s (no answer)" % CAP if answer is None
                                      else "%.3f s" % elapsed))
        return "%s; threads %d; peak RSS %.1f MiB" % (", ".join(figures), most_threads,
                                                       app.status("VmHWM") / 1024)
    finally:
        app.close()
        node.stop()


def main():
    app = sys.argv[1]
    for case in sys.argv[2:] or ["stalled", "silent"]:
        print("%-8s %s" % (case, run(app, case)), flush=True)


if __name__ == "__main__":
    main()
