"""The suite's closing check (tests/support/leftover_processes.py) ends the processes of its own run
alone: two suites of one build path, each with a daemon of the same program left behind, end only
their own, and a process of that program that belongs to no run is left to its owner; a number
another process took since the check found it gets no signal."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(os.path.dirname(HERE), "support", "leftover_processes.py")
MARK = "TEST_SUITE_RUN"

sys.path.insert(0, os.path.dirname(CHECK))
import held_processes  # noqa: E402
import leftover_processes  # noqa: E402


def alive(pid):
    """Whether the process is there and not a zombie."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


class ClosingCheck(unittest.TestCase):
    def setUp(self):
        self.place = tempfile.mkdtemp(prefix="korvel-closing-check-")
        self.addCleanup(shutil.rmtree, self.place, True)
        # The one build folder both suites name, and a program in it.
        self.build = os.path.join(self.place, "build")
        os.mkdir(self.build)
        self.program = os.path.join(self.build, "sleeper")
        shutil.copy(shutil.which("sleep"), self.program)
        # Handles (pidfds) of the processes of the build's program the case left running, which
        # it ends at its end: by number, one long ended may be another's process by then.
        self.started = held_processes.HeldProcesses()
        self.addCleanup(self.started.end_all)

    def hold(self, pid):
        """Held while it runs the build's program (no other process runs that copy)."""
        self.started.hold(pid, lambda p: os.readlink("/proc/%d/exe" % p) == self.program)

    def environment(self, run):
        env = {k: v for k, v in os.environ.items() if k != MARK}
        env["TEST_SUITE_OF_THIS_BUILD"] = self.build
        if run is not None:
            env[MARK] = run
        return env

    def daemon(self, run):
        """The build's program left running by a suite of the run (None: no run's), its parent
        gone, as a daemon's is."""
        out = subprocess.run(["sh", "-c", '"$0" 300 >/dev/null 2>&1 & echo $!', self.program],
                             env=self.environment(run), capture_output=True, text=True,
                             timeout=60, check=True)
        pid = int(out.stdout)
        self.hold(pid)
        return pid

    def closing_check(self, run):
        """The check as a run's ctest runs it: a child of the run's ctest (a shell here), which
        has also left a child of its own with no mark at all. Its status, output and the child's
        process id."""
        script = ('env -u %s "$0" 300 >/dev/null 2>&1 & echo "child $!"; '
                  '"$1" "$2"; echo "status $?"' % MARK)
        done = subprocess.run(["sh", "-c", script, self.program, sys.executable, CHECK],
                              env=self.environment(run), capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        child = int(lines[0].split()[1])
        self.hold(child)
        status = int(lines[-1].split()[1])
        return status, "\n".join(lines[1:-1]), child

    def gone(self, pid):
        deadline = time.monotonic() + 30
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        return not alive(pid)

    def test_two_suites_at_one_path_end_only_their_own(self):
        first_run, second_run = str(uuid.uuid4()), str(uuid.uuid4())
        first = self.daemon(first_run)
        second = self.daemon(second_run)
        nobodys = self.daemon(None)

        status, out, child = self.closing_check(first_run)
        self.assertEqual(status, 1, out)
        self.assertIn("2 processes the suite started outlive it:", out)
        self.assertIn("  %d %s: %s 300" % (first, self.program, self.program), out)
        self.assertIn("  %d %s: %s 300" % (child, self.program, self.program), out)
        self.assertTrue(self.gone(first), "the first suite's daemon is ended")
        self.assertTrue(self.gone(child), "the first suite's unmarked child is ended")
        self.assertTrue(alive(second), "the second suite's daemon is left")
        self.assertTrue(alive(nobodys), "a process of no run is left")

        status, out, child = self.closing_check(second_run)
        self.assertEqual(status, 1, out)
        self.assertIn("  %d %s" % (second, self.program), out)
        self.assertNotIn("  %d " % nobodys, out)
        self.assertTrue(self.gone(second))
        self.assertTrue(self.gone(child))
        self.assertTrue(alive(nobodys), "a process of no run is left")

    def test_a_run_that_left_nothing_passes_beside_another_runs_daemon(self):
        other = self.daemon(str(uuid.uuid4()))
        done = subprocess.run([sys.executable, CHECK], env=self.environment(str(uuid.uuid4())),
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(done.stdout, "no process of the suite outlives it\n")
        self.assertTrue(alive(other))


class EndingByHandle(unittest.TestCase):
    """The check ends a process by a handle taken while its number names the process it found."""

    def started(self, code):
        proc = subprocess.Popen([sys.executable, "-c", code + "\nprint('ready', flush=True)\n"
                                 "import time\ntime.sleep(300)"], stdout=subprocess.PIPE)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(),
                                 proc.stdout.close()))
        self.assertEqual(proc.stdout.readline(), b"ready\n")
        return proc

    def test_a_number_another_process_took_since_it_was_found_gets_no_signal(self):
        # SIGTERM held back: one sent waits, to be seen.
        proc = self.started("import signal\n"
                            "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})")
        # Found as a process of that number that started before the one that has it now.
        leftover_processes.end({proc.pid: leftover_processes.start_time(proc.pid) - 1})
        self.assertIsNone(proc.poll())
        with open("/proc/%d/status" % proc.pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        waiting = int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)
        self.assertEqual(waiting & (1 << (signal.SIGTERM - 1)), 0, "a SIGTERM was sent")

    def test_the_process_found_is_ended(self):
        proc = self.started("")
        leftover_processes.end({proc.pid: leftover_processes.start_time(proc.pid)})
        self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
