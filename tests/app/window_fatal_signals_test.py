"""A fault or a failed check met inside the window's program ends it in words, with status 3,
never by the signal: SIGABRT (an abort, a failed assertion), SIGTRAP (GLib's end at a fatal
error), SIGILL, SIGSEGV and SIGBUS, on the main thread and on another, while the web engine loads
and while it runs. The engine's and GLib's own aborts ended the window by the signal, with no
word (under an account's limits: tests/app/window_account_limits_test.py).

Each signal is the program's own: sent as it sends one to a thread of its own (a queued signal
carrying its process's id, as an abort's raise carries it), to a thread that takes it. One that
another process sends is a request to end, which tests/app/exit_signals_test.py covers. The load
is held open by a test build's pause (KORVEL_TEST_ENGINE_LOAD_PAUSE_MS), said as it begins. And
the program's own abort and an illegal instruction the kernel meets, through the crash-point shim
(tests/support/crash_point_shim.cpp) at the start's first file in its configuration folder."""

import ctypes
import json
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from headless_harness import APP, Home, WAIT
import process_end

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import virtual_display  # noqa: E402

# rt_tgsigqueueinfo's number on the machines the suite runs on.
TGSIGQUEUEINFO = {"x86_64": 297, "aarch64": 240}.get(platform.machine())
SI_QUEUE = -1
SHIM = os.environ.get("KORVEL_CRASH_SHIM")
SANITIZED = os.environ.get("KORVEL_SANITIZED") == "1"
# The signals a sanitizer's handler takes before the program's (it reports the fault, then aborts).
SANITIZERS_OWN = ("SIGSEGV", "SIGBUS")
FATAL = ("SIGABRT", "SIGTRAP", "SIGILL", "SIGSEGV", "SIGBUS")
LOAD_WAITS = "the web engine's load waits"
ENDED = re.compile(
    r"^korvel_app: the window ended by (?P<signal>SIG[A-Z]+) \([a-z ]+\) on (?P<thread>its main "
    r"thread|another of its threads) (?P<moment>as the window started, before the web engine "
    r"loaded|while the web engine loaded|while the web engine ran|as the program ended)"
    r"(?P<limits>; the account's limits near: [^;]+)?; nothing further is saved \(the window "
    r"state is kept as it was last saved\), what this run made is left for the next start to "
    r"remove, and the program ends \(status 3\)$", re.M)


class SigInfo(ctypes.Structure):
    _fields_ = [("si_signo", ctypes.c_int), ("si_errno", ctypes.c_int), ("si_code", ctypes.c_int),
                ("_pad", ctypes.c_int), ("si_pid", ctypes.c_int), ("si_uid", ctypes.c_uint),
                ("_rest", ctypes.c_byte * 104)]


def as_its_own(pid, tid, number):
    """Queues `number` to thread `tid` of `pid` as that process queues one to a thread of its
    own: the signal carries the process's own id."""
    libc = ctypes.CDLL(None, use_errno=True)
    info = SigInfo(si_signo=number, si_code=SI_QUEUE, si_pid=pid, si_uid=os.getuid())
    if libc.syscall(TGSIGQUEUEINFO, pid, tid, number, ctypes.byref(info)) != 0:
        raise OSError(ctypes.get_errno(), "rt_tgsigqueueinfo of %d to %d" % (number, tid))


def blocked(pid, tid):
    """The signals thread `tid` holds back; None once it has gone."""
    try:
        with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16)
    except OSError:
        return None
    return None


def another_thread_taking(pid, number):
    """A thread of `pid` other than its main one that does not hold `number` back (GLib's own
    threads hold every signal; a fault met there is the kernel's, which no mask holds)."""
    for name in sorted(os.listdir("/proc/%d/task" % pid)):
        tid = int(name)
        mask = blocked(pid, tid)
        if tid != pid and mask is not None and not mask & (1 << (number - 1)):
            return tid
    return None


@unittest.skipUnless(shutil.which("Xvfb") and TGSIGQUEUEINFO, "needs Xvfb on x86_64 or aarch64")
class AFaultMetInsideTheWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = virtual_display.VirtualDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, moment):
        home = Home()
        self.addCleanup(home.cleanup)
        page = "index.html?script=" + urllib.parse.quote(json.dumps([["get_app_version", {}]]))
        env = dict(home.env, **self.display.env(), NO_AT_BRIDGE="1", KORVEL_SHELL_TRACE="1",
                   KORVEL_SHELL_PAGE=page)
        if moment == "load":
            env["KORVEL_TEST_ENGINE_LOAD_PAUSE_MS"] = str(int(WAIT * 3000))
        proc = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(lambda: proc.poll() is None and process_end.kill_on_purpose(
            proc, "korvel_app (a window the test left)"))
        said = []
        seen = threading.Condition()

        def read():
            for raw in proc.stderr:
                with seen:
                    said.append(raw.decode("utf-8", "replace").rstrip("\n"))
                    seen.notify_all()
            with seen:
                said.append(None)
                seen.notify_all()

        threading.Thread(target=read, daemon=True).start()
        wanted = (lambda line: LOAD_WAITS in line) if moment == "load" else \
            (lambda line: line.startswith("{") and '"ok":"' in line.replace(" ", ""))
        with seen:
            ok = seen.wait_for(lambda: None in said or any(wanted(l) for l in said if l),
                               timeout=WAIT * 3)
        self.assertTrue(ok and None not in said,
                        "the window did not reach the engine's %s: %s" % (moment, said[-6:]))
        return proc, said

    def ends_in_words(self, proc, said, name, thread, moment):
        what = "korvel_app (%s %s %s)" % (name, thread, moment)
        try:
            proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            process_end.kill_on_purpose(proc, what)
            self.fail("%s did not end: %s" % (what, said[-6:]))
        deadline = time.monotonic() + WAIT
        while None not in said and time.monotonic() < deadline:
            time.sleep(0.05)
        words = "\n".join(l for l in said if l)
        self.assertEqual(proc.returncode, 3, "%s ended with %s: %s" % (
            what, process_end.describe(proc.returncode), words[-800:]))
        ended = ENDED.search(words)
        self.assertIsNotNone(ended, words[-800:])
        self.assertEqual(ended["signal"], name)
        self.assertEqual(ended["thread"],
                         "its main thread" if thread == "main" else "another of its threads")
        self.assertEqual(ended["moment"], {"load": "while the web engine loaded",
                                           "run": "while the web engine ran"}[moment])

    def test_each_signal_on_each_thread_while_the_engine_loads_and_runs(self):
        for moment in ("load", "run"):
            for thread in ("main", "another"):
                for name in FATAL:
                    with self.subTest(signal=name, thread=thread, moment=moment):
                        if SANITIZED and name in SANITIZERS_OWN:
                            self.skipTest("the sanitizer takes the memory faults' signals first "
                                          "and ends the program by its own report")
                        number = getattr(signal, name)
                        proc, said = self.start(moment)
                        tid = proc.pid if thread == "main" else \
                            another_thread_taking(proc.pid, number)
                        self.assertIsNotNone(tid, "no other thread takes %s" % name)
                        as_its_own(proc.pid, tid, number)
                        self.ends_in_words(proc, said, name, thread, moment)

    @unittest.skipUnless(SHIM, "KORVEL_CRASH_SHIM names no crash-point library")
    def test_an_abort_and_an_illegal_instruction_of_its_own_end_it_in_words(self):
        """The program's own abort (abort()'s raise) and an instruction the kernel refuses, at
        the window start's first file in its configuration folder."""
        for how, name in (("abort", "SIGABRT"), ("fault", "SIGILL")):
            with self.subTest(how):
                home = Home()
                self.addCleanup(home.cleanup)
                env = dict(home.env, **self.display.env(), NO_AT_BRIDGE="1",
                           LD_PRELOAD=SHIM, ASAN_OPTIONS="verify_asan_link_order=0",
                           KORVEL_CRASH_UNDER=home.env["XDG_CONFIG_HOME"],
                           KORVEL_CRASH_PROGRAM="korvel_app", KORVEL_CRASH_CALLS="create",
                           KORVEL_CRASH_AT="1", KORVEL_CRASH_DO=how)
                proc = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    _, errors = proc.communicate(timeout=WAIT * 3)
                except subprocess.TimeoutExpired:
                    process_end.kill_on_purpose(proc, "korvel_app (a window that %ss)" % how)
                    proc.stderr.close()
                    self.fail("the window that met its %s did not end" % how)
                words = errors.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, 3, "ended with %s: %s" % (
                    process_end.describe(proc.returncode), words[-800:]))
                ended = ENDED.search(words)
                self.assertIsNotNone(ended, words[-800:])
                self.assertEqual(ended["signal"], name)


if __name__ == "__main__":
    unittest.main()
