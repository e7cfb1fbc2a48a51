#!/usr/bin/env python3
"""A signal during a blocking step of a command that runs on its own thread (a file copy) ends
the command at once with the signal's status, and no later step runs: the copy stops, its
partial file is removed, nothing is moved into place and nothing is started.
Usage: blocking_steps_test.py KORVEL"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = None
SIGNALS = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
# A source the copy takes seconds over at the least, yet holds no blocks on disk; the copy is
# stopped long before it writes much of it.
SPARSE_SIZE = 1 << 30
# The copy has begun once its partial file holds this much.
UNDER_WAY = 1 << 20
# A hang guard only: a copy that goes on runs for seconds, a stopped one ends at once.
END_WITHIN = 5.0
STUBS = ["systemctl", "sudo", "pkexec", "loginctl"]


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def sparse_file(path, mode=0o644):
    with open(path, "wb") as f:
        f.truncate(SPARSE_SIZE)
    os.chmod(path, mode)


def files_under(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = os.lstat(path).st_size
    return found


class Home:
    """A fresh home, configuration and data folders, and stubs for the service managers, so that
    an install reaches nothing of this machine's."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        stubs = os.path.join(self.root, "stubs")
        os.makedirs(stubs)
        for name in STUBS:
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
            os.chmod(path, 0o755)
        self.env = {"PATH": stubs + ":/usr/bin:/bin", "HOME": self.root,
                    "XDG_CONFIG_HOME": self.path("config"), "XDG_DATA_HOME": self.path("data"),
                    "XDG_RUNTIME_DIR": self.root, "KORVEL_SYSTEM_ROOT": self.path("sysroot")}

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def close(self):
        self.dir.cleanup()


def restore_db_setup(home):
    """A node's data folder with its database and a pre-update copy to restore."""
    os.makedirs(home.path("data", "pre-update"))
    os.makedirs(home.path("config", "korvel"))
    config = home.path("config", "korvel", "config.toml")
    with open(config, "w") as f:
        f.write('port = 9178\ntoken = "T"\n')
    os.chmod(config, 0o600)
    with open(home.path("data", "data.sqlite3"), "w") as f:
        f.write("current")
    source = home.path("data", "pre-update", "1.15.70.sqlite3")
    args = [KORVEL, "history", "restore-db", "1.15.70", "--offline", "--config", config,
            "--data-dir", home.path("data")]
    return source, args


class SignalDuringACopy(unittest.TestCase):
    """Each copying command, each ending signal while the copy is under way."""

    def run_to_signal(self, home, args, partial, sig):
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=home.env)
        try:
            deadline = time.monotonic() + node_cli.LIMIT
            while time.monotonic() < deadline and proc.poll() is None:
                if os.path.exists(partial) and os.path.getsize(partial) >= UNDER_WAY:
                    break
                time.sleep(0.005)
            self.assertIsNone(proc.poll(), "the copy was under way at the signal")
            proc.send_signal(sig)
            sent = time.monotonic()
            out, err = proc.communicate(timeout=node_cli.LIMIT)
            process_end.no_signal(proc, "korvel " + args[1])
            return proc.returncode, time.monotonic() - sent, out, err
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_restore_db_stops_its_copy_and_keeps_the_database(self):
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                home = Home()
                try:
                    source, args = restore_db_setup(home)
                    sparse_file(source)
                    partial = home.path("data", "data.sqlite3.restoring")
                    code, took, _, err = self.run_to_signal(home, args, partial, sig)
                    self.assertEqual(code, status, err.decode(errors="replace"))
                    self.assertLess(took, END_WITHIN)
                    self.assertEqual(err, b"")
                    with open(home.path("data", "data.sqlite3")) as f:
                        self.assertEqual(f.read(), "current")
                    self.assertEqual(sorted(files_under(home.path("data"))),
                                     ["data.sqlite3", "pre-update/1.15.70.sqlite3"])
                finally:
                    home.close()

    def test_restore_db_stops_while_its_source_is_slow_to_give(self):
        home = Home()
        writer = None
        try:
            source, args = restore_db_setup(home)
            os.mkfifo(source)
            proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=home.env)
            try:
                # Opening for writing waits for the copy to open its source; a few bytes, then
                # the source gives nothing more while it stays open.
                writer = os.open(source, os.O_WRONLY)
                os.write(writer, b"x" * 100)
                partial = home.path("data", "data.sqlite3.restoring")
                deadline = time.monotonic() + node_cli.LIMIT
                while time.monotonic() < deadline and not (
                        os.path.exists(partial) and os.path.getsize(partial) == 100):
                    time.sleep(0.005)
                proc.send_signal(signal.SIGTERM)
                _, err = proc.communicate(timeout=END_WITHIN)
                process_end.no_signal(proc, "korvel history restore-db")
                self.assertEqual(proc.returncode, 143, err.decode(errors="replace"))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            with open(home.path("data", "data.sqlite3")) as f:
                self.assertEqual(f.read(), "current")
            self.assertEqual(sorted(files_under(home.path("data"))),
                             ["data.sqlite3", "pre-update/1.15.70.sqlite3"])
        finally:
            if writer is not None:
                os.close(writer)
            home.close()

    def test_install_stops_its_copy_and_writes_and_starts_nothing(self):
        program = os.path.dirname(os.path.realpath(KORVEL))
        for sig, status in SIGNALS:
            with self.subTest(signal=sig.name):
                home = Home()
                try:
                    # The program beside the daemon image it installs.
                    beside = home.path("bin")
                    os.makedirs(beside)
                    for name in ("korvel", "libkorvel_tls.so"):
                        if os.path.exists(os.path.join(program, name)):
                            link_or_copy(os.path.join(program, name), os.path.join(beside, name))
                    sparse_file(os.path.join(beside, "korveld"), 0o755)
                    args = [os.path.join(beside, "korvel"), "install", "--user",
                            "--non-interactive"]
                    partial = home.path("data", "korvel", "korveld.new")
                    code, took, out, err = self.run_to_signal(home, args, partial, sig)
                    self.assertEqual(code, status, err.decode(errors="replace"))
                    self.assertLess(took, END_WITHIN)
                    self.assertNotIn(b"Writing config", out)
                    self.assertEqual(err, b"")
                    left = {path for path in files_under(home.root)
                            if not path.startswith(("bin/", "stubs/"))}
                    self.assertEqual(left, set(), "no partial image, config, unit or pid file")
                finally:
                    home.close()


if __name__ == "__main__":
    KORVEL = sys.argv.pop(1)
    unittest.main()
