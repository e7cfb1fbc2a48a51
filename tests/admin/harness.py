"""Runs the built korvel against korvel-testnode as a user would: a stand-in node per case with
its fixture and the record of every request it got, plain or over TLS with the node's identity
pinned; answers typed on a pseudo-terminal where a command asks something."""

import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

KORVEL = sys.argv[1] if len(sys.argv) > 1 else "build/bin/korvel"
TESTNODE = sys.argv[2] if len(sys.argv) > 2 else "build/bin/korvel-testnode"
TOKEN = "admin-test-token-0123456789abcdef"
LIMIT = 30  # seconds for any one run

N1 = "11111111-1111-4111-8111-111111111111"
N2 = "22222222-2222-4222-8222-222222222222"
N3 = "33333333-3333-4333-8333-333333333333"
TEAM = "0b0b0b0b-0000-4000-8000-000000000001"
LEADER = "0c0c0c0c-0000-4000-8000-000000000002"
WORKER = "0d0d0d0d-0000-4000-8000-000000000003"
WORKER2 = "0e0e0e0e-0000-4000-8000-000000000004"
STAMP = "2026-01-02T03:04:05Z"
HOSTILE = "evil\x1b]0;pwned\x07\x1b[2J"
HOSTILE_SHOWN = "evil\\x1b]0;pwned\\x07\\x1b[2J"
BANNER = "Connected to korveld v1.15.71-testnode (windows)\n"


class Node:
    """A stand-in node with a fixture, recording every request after authentication."""

    def __init__(self, fixture, tls=False, extra=()):
        self.dir = tempfile.mkdtemp(prefix="korvel-admin-")
        self.fixture_path = os.path.join(self.dir, "fixture.json")
        self.record_path = os.path.join(self.dir, "record.jsonl")
        with open(self.fixture_path, "w") as f:
            json.dump(fixture, f)
        args = [TESTNODE, "--port", "0", "--token", TOKEN, "--fixture", self.fixture_path,
                "--record", self.record_path, "--exit-on-stdin-close", *extra]
        if tls:
            args.append("--tls")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("listening on "), line
        self.port = int(line.rsplit(":", 1)[1])
        self.identity = None
        if tls:
            ident = self.proc.stdout.readline().decode().split()
            assert ident[0] == "identity", ident
            self.identity = ident[1]
        self.tls = tls

    def at(self):
        words = ["--host", "127.0.0.1", "--port", str(self.port)]
        if self.tls:
            words += ["--tls", "--identity", self.identity]
        return words

    def requests(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        """Ends the node in its orderly way (the end of its input) and checks it ended with
        status 0."""
        try:
            self.proc.stdin.close()
            process_end.expect_end(self.proc, "korvel-testnode", 0, 10)
        finally:
            self.proc.stdout.close()
            shutil.rmtree(self.dir, ignore_errors=True)


class Home:
    """A private HOME with empty settings folders and no machine-wide node config."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="korvel-admin-home-")

    def env(self, token=True, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("KORVEL_", "OLMET_", "CLAUDE_", "CODEX_"))}
        env.update({"HOME": self.dir, "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
                    "XDG_DATA_HOME": os.path.join(self.dir, "data"),
                    "XDG_STATE_HOME": os.path.join(self.dir, "state"),
                    "KORVEL_SYSTEM_ROOT": os.path.join(self.dir, "system"),
                    "KORVEL_LOG": "warn", "NO_COLOR": "1",
                    # Times are shown in the machine's zone: the tests' is their own.
                    "TZ": "UTC"})
        if token:
            env["KORVEL_TOKEN"] = TOKEN
        env.update(extra)
        return env

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run(args, env, stdin_bytes=b"", stdin_path=None):
    """korvel with the words, standard input from the bytes (or opened from the path, whose
    reads may fail: a directory); (status, out, err) as text."""
    status, out, err = run_raw(args, env, stdin_bytes, stdin_path)
    return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run_raw(args, env, stdin_bytes=b"", stdin_path=None):
    if stdin_path is None:
        proc = subprocess.run([KORVEL, *args], input=stdin_bytes, capture_output=True, env=env,
                              timeout=LIMIT)
    else:
        fd = os.open(stdin_path, os.O_RDONLY)
        try:
            proc = subprocess.run([KORVEL, *args], stdin=fd, capture_output=True, env=env,
                                  timeout=LIMIT)
        finally:
            os.close(fd)
    process_end.no_signal(proc, "korvel " + " ".join(args[:2]))
    return proc.returncode, proc.stdout, proc.stderr


def echo_is_off(master):
    return not termios.tcgetattr(master)[3] & termios.ECHO


def run_on_terminal(args, env, answers, hidden=False):
    """korvel with its standard input on a pseudo-terminal; each answer is typed once the
    terminal has been quiet for a moment, and with `hidden` once the program has also turned the
    terminal's echo off (as it does before each answer it reads unseen), so that what is typed
    early is not shown for a fault of the program's. Gives (status, out, err, what the terminal
    showed)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([KORVEL, *args], stdin=slave, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + LIMIT
    pending = list(answers)
    try:
        with process_end.killed_past(proc, 2 * LIMIT):
            while pending and time.monotonic() < deadline:
                # The command reads its answer after asking; a short pause lets it get there.
                time.sleep(0.3)
                while hidden and not echo_is_off(master) and time.monotonic() < deadline:
                    time.sleep(0.01)
                answer = pending.pop(0)
                if answer is None:
                    os.close(master)
                    master = None
                    break
                os.write(master, answer)
                while True:
                    ready, _, _ = select.select([master], [], [], 0.05)
                    if not ready:
                        break
                    try:
                        shown += os.read(master, 4096)
                    except OSError:
                        break
            out, err = proc.communicate(timeout=max(1, deadline - time.monotonic()))
    finally:
        if master is not None:
            try:
                while select.select([master], [], [], 0)[0]:
                    chunk = os.read(master, 4096)
                    if not chunk:
                        break
                    shown += chunk
            except OSError:
                pass
            os.close(master)
    process_end.no_signal(proc, "korvel " + " ".join(args[:2]))
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), shown


# ---- records the node sends back

def cluster(peers=(), display_name="home", trust_zones=None, addresses=("10.0.0.1:9178",)):
    info = {"node_id": N1, "display_name": display_name, "peers": list(peers),
            "addresses": list(addresses)}
    if trust_zones is not None:
        info["trust_zones"] = trust_zones
    return {"type": "cluster_status", "cluster": info}


def peer(node_id, name, connected=True, address="10.0.0.2:9178"):
    return {"id": node_id, "display_name": name, "role": "leader", "address": address,
            "peer_address": address, "connected": connected}


def team(name="builders", workers=(), agents=None, results=None, final=None, status="active"):
    t = {"id": TEAM, "name": name, "leader_session_id": LEADER, "worker_session_ids": list(workers),
         "status": status, "created_at": STAMP, "last_active": STAMP,
         "leader_agent": {"kind": "codex"}}
    if agents is not None:
        t["worker_agents"] = agents
    if results is not None:
        t["worker_results"] = results
    if final is not None:
        t["final_result"] = final
    return t


def session(session_id, name=None):
    return {"id": session_id, "name": name, "mode": "pty", "working_dir": "/w", "model": None,
            "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}


def error(message):
    return {"type": "error", "message": message}
