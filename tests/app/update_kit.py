"""Signed release records, the loopback release server and the stand-in node for the tests of
the application's own update."""

import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

SIGN = os.environ.get("KORVEL_RELEASE_SIGN", "korvel-release-sign")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

SERVER = os.environ.get("KORVEL_RELEASE_SERVER", "release_server.py")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
WAIT = 20.0


def record(filename, kind="app_installer", platform="windows-x64", version="1.15.72", url=None):
    return {"kind": kind, "platform": platform, "filename": filename,
            "url": filename if url is None else url, "version": version,
            "build_date": "2026-12-01T00:00:00Z", "sha256": "", "size": 0, "signatures": []}


def write_manifest(folder, name, records, sign=True):
    """Writes the manifest; signs it with the test key over the files in `folder`."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"version": "0.0.1", "artifacts": records}, f)
    if sign:
        subprocess.run([SIGN, "--manifest", path, "--artifacts-dir", folder], check=True,
                       timeout=WAIT)
    with open(path, encoding="utf-8") as f:
        return json.load(f)["artifacts"]


def client_artifact(signed):
    """A signed manifest record in the form the front end passes ("artifact")."""
    return {k: signed[k] for k in ("kind", "platform", "version", "sha256", "size", "build_date",
                                   "filename", "signatures")}


def signed_artifact(folder, filename, **fields):
    return client_artifact(write_manifest(folder, "sign.json", [record(filename, **fields)])[0])


class Child:
    """A helper program whose first line is "listening on HOST:PORT"."""

    def __init__(self, argv):
        self.what = " ".join(os.path.basename(word) for word in argv[:2])
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.lines.get(timeout=WAIT)
        if not first or not first.startswith("listening on "):
            raise RuntimeError("unexpected first line %r from %s" % (first, argv[0]))
        self.address = first[len("listening on "):]

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def logged(self, at_least=0):
        """The lines printed since the last call. The server prints a request's line before it
        answers, but the reading thread may not have queued it yet: wait for `at_least` lines."""
        out = []
        deadline = time.monotonic() + WAIT
        while True:
            try:
                if len(out) < at_least:
                    line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
                else:
                    line = self.lines.get_nowait()
            except queue.Empty:
                return out
            if line is None:
                return out
            if line:
                out.append(line)

    def stop(self):
        """Asks the program to stop in its orderly way (SIGINT, for the release server and the
        node alike) and checks it ended with status 0."""
        try:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGINT)
            process_end.expect_end(self.proc, self.what, 0, WAIT)
        finally:
            self.proc.stdout.close()
            self.proc.stdin.close()


def release_server(folder, mode="normal", tls=None):
    """The release server on `folder`; over HTTPS when `tls` is (certificate chain, key) files."""
    argv = [sys.executable, SERVER, "--dir", folder, "--mode", mode]
    if tls:
        argv += ["--tls-cert", tls[0], "--tls-key", tls[1]]
    return Child(argv)


def testnode(clients_dir, token):
    return Child([TESTNODE, "--host", "127.0.0.1", "--port", "0", "--token", token,
                  "--clients-dir", clients_dir])
