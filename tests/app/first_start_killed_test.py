"""A first start (korvel_app --headless) killed before its ready line, while later starts wait on
its socket: at most one instance remains, and every other start was handed over to it or refused
in words, none silent beside it; and a later start is answered only by an instance whose ready
line is out, so that no start is said handed over to one that dies in its own start."""

import os
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest

from headless_harness import APP, WAIT, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

LINK = "korvel://team/join?code="
LATER_STARTS = 3
TRIALS = 5


def pending_connections(path):
    """The connections waiting to be taken on the socket listening at `path` (ss's Recv-Q of a
    listening socket), or None while nothing listens there. Other programs' sockets may have
    names that are not UTF-8 (another test's, made in such a folder)."""
    out = subprocess.run(["ss", "-xlH"], capture_output=True, text=True, errors="replace",
                         timeout=WAIT, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[1] == "LISTEN" and fields[4] == path:
            return int(fields[2])
    return None


def wait_for(what, check):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.002)
    raise AssertionError("not seen within %d s: %s" % (WAIT, what))


class Start:
    """A headless start, its output read as it comes."""

    def __init__(self, home, args=()):
        # In a session of its own: a stopped first start is the test's to continue only outside
        # its process group (stopped_processes.py).
        self.proc = subprocess.Popen([APP, "--headless", *args], env=home.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.lines = queue.Queue()
        self.out = []
        self.stderr = b""
        threading.Thread(target=self._read, daemon=True).start()
        self.errors = threading.Thread(target=self._errors, daemon=True)
        self.errors.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.out.append(raw)
            self.lines.put(raw)
        self.lines.put(None)

    def _errors(self):
        self.stderr = self.proc.stderr.read()

    def first_line(self):
        """Its ready line, or None once it ended without one."""
        return self.lines.get(timeout=WAIT * 2)

    def said(self):
        self.errors.join(WAIT)
        return self.stderr.decode()

    def end(self, status, what):
        if self.proc.poll() is None and self.proc.stdin:
            self.proc.stdin.close()
        process_end.expect_end(self.proc, what, status, WAIT * 2)
        self.proc.stdout.close()
        self.errors.join(WAIT)
        self.proc.stderr.close()


class AFirstStartKilledBeforeItsReadyLine(unittest.TestCase):
    def trial_home(self):
        """A home of the trial's own, so that what a failed trial left meets no other."""
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.socket = os.path.join(self.home.env["XDG_RUNTIME_DIR"], self.home.channel())
        # Handed over at either of the instance's two places: the runtime folder's channel, or
        # the machine's temporary folder's, where a start that looked at the first before the
        # instance bound there finds it.
        other_place = os.path.join(self.home.env["KORVEL_SYSTEM_ROOT"], "tmp",
                                   "korvel-app-%d" % os.getuid(), self.home.channel())
        self.handed_over = {"korvel_app: this start was handed over to the instance already "
                            "running with no display (%s)\n" % place
                            for place in (self.socket, other_place)}

    def first_held_with_starts_waiting(self):
        """A first start stopped once it listens, before its ready line, with the later starts
        each connected and waiting to be taken."""
        self.trial_home()
        first = Start(self.home)
        self.addCleanup(lambda: first.proc.poll() is None and first.proc.kill())
        # Stopped as soon as its socket is there, and let go on a little at a time until it
        # listens on it (its bind makes the file, its listen follows).
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.socket):
            self.assertLess(time.monotonic(), deadline, "the first start made no socket")
            self.assertIsNone(first.proc.poll(), "the first start ended")
        first.proc.send_signal(signal.SIGSTOP)
        while pending_connections(self.socket) is None:
            self.assertLess(time.monotonic(), deadline, "the first start does not listen")
            first.proc.send_signal(signal.SIGCONT)
            time.sleep(0.0005)
            first.proc.send_signal(signal.SIGSTOP)
        later = [Start(self.home, [LINK + str(i)]) for i in range(LATER_STARTS)]
        for start in later:
            self.addCleanup(lambda s=start: s.proc.poll() is None and s.proc.kill())
        wait_for("the later starts waiting on the first",
                 lambda: pending_connections(self.socket) == LATER_STARTS)
        self.assertEqual(first.out, [])
        return first, later

    def test_at_most_one_instance_remains_and_no_start_is_silent(self):
        for sig in (signal.SIGKILL, signal.SIGTERM):
            for trial in range(TRIALS):
                with self.subTest(signal=sig.name, trial=trial):
                    first, later = self.first_held_with_starts_waiting()
                    first.proc.send_signal(sig)
                    first.proc.send_signal(signal.SIGCONT)
                    first.end(-signal.SIGKILL if sig == signal.SIGKILL else 0, "the first start")
                    instances = [s for s in later if s.first_line() is not None]
                    if len(instances) != 1:
                        self.fail("%d instances remain: %r" % (len(instances), [
                            s.said() for s in later if s not in instances]))
                    instance = instances[0]
                    # The one listening there is the instance.
                    self.assertEqual(pending_connections(self.socket), 0)
                    for start in later:
                        if start is instance:
                            continue
                        start.end(0, "a later start")
                        self.assertIn(start.said(), self.handed_over)
                    instance.end(0, "the instance that remained")
                    self.assertIsNone(pending_connections(self.socket))
                    self.assertEqual(os.listdir(self.home.env["XDG_RUNTIME_DIR"]), [])

    def test_a_start_is_answered_only_by_an_instance_whose_ready_line_is_out(self):
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                first, later = self.first_held_with_starts_waiting()
                first.proc.send_signal(signal.SIGCONT)
                # Killed the moment the first start is said handed over.
                handed = later[0]
                handed.proc.wait(WAIT * 2)
                first.proc.kill()
                first.end(-signal.SIGKILL, "the first start")
                self.assertIn(handed.said(), self.handed_over)
                self.assertTrue(first.out and first.out[0].startswith(b'{"ready":true'),
                                first.out)
                handed.end(0, "a later start")
                # The others were handed over to it as well, or become the instance now.
                for start in later[1:]:
                    if start.first_line() is None:
                        start.end(0, "a later start")
                        self.assertIn(start.said(), self.handed_over)
                    else:
                        start.end(0, "a later start that became the instance")


if __name__ == "__main__":
    unittest.main()
