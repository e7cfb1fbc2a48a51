"""The window under the limits an account may carry ends in words with a status, never by a
signal: an address space below what the web engine reserves (1 and 4 GiB, `ulimit -v` on a shared
machine) is refused before the toolkit starts, with status 1; under 64 open files the torn-out
windows past what the descriptors allow are refused in words and the program goes on; under a
process limit of the account's own (12 to 120 processes and threads) the window either runs or
ends in words. Each engine and GLib abort there ended the window by SIGABRT or SIGILL, with no
word. Under a data segment limit near what the window's start takes, the window's libraries run
short of memory for the display's answers, and the X library takes its connection for broken: the
end names the memory and the limit, never a display that still answers, and claims removed only
what is gone. Each run on a virtual display of this test's own; the process limit as an account that
no other process runs as (root is held to none)."""

import json
import os
import re
import resource
import shutil
import subprocess
import sys
import threading
import unittest
import urllib.parse

from headless_harness import APP, Home, WAIT
import process_end
import root_needs

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import virtual_display  # noqa: E402

VERSION_CALL = ["get_app_version", {}]
VERSION = "1.15.71"
NO_ADDRESS_SPACE = re.compile(
    r"^korvel_app: the account's address space is limited to (\d+) MiB \(ulimit -v\), and the "
    r"web engine reserves more than 6144 MiB as it loads; no window is opened \(raise the limit, "
    r"or start with --headless\)$", re.M)
TOO_MANY_FILES = re.compile(
    r"^too many open files to open this window: the account's limit of 64 open files "
    r"\(ulimit -n\) leaves \d+, and a window's web engine needs 18 \(close some windows, or "
    r"raise the limit\)$")
NO_STACK = re.compile(
    r"^korvel_app: the account's stack is limited to (\d+) KiB \(ulimit -s, its hard limit\), "
    r"and this program needs 1024 KiB; it does not start \(raise the limit\)$", re.M)
# The start's end when the window's libraries had no memory for the display's answers. A library
# of the window's that met the same lack of memory may be writing its own words to the same stream
# at that moment, in more than one write: the line may stand after the first of them.
MEMORY_RAN_OUT = re.compile(
    r"korvel_app: the window's libraries ran out of memory for the answers of the display "
    r"(\S+), which still answers(?:; the account's limits near: ([^;]+))?; what this run made "
    r"is (removed|left for the next start to remove,) and the program ends \(status 3\)"
    r"( \(raise the limit, or start with --headless\))?$", re.M)
# The program's end for a fault met inside the window's libraries (app/lifetime/fatal_signal_end).
FATAL_SIGNAL = re.compile(
    r"^korvel_app: the window ended by SIG[A-Z]+ \([^)]*\) on [^;]*? (as the window started|"
    r"while the web engine loaded|while the web engine ran|as the program ended)", re.M)
DISPLAY_GONE = re.compile(r"^korvel_app: the display \S+ no longer answers", re.M)
NO_MEMORY_TO_RUN = re.compile(r"^korvel_app: not enough memory to run: ", re.M)
# Data segment limits, in MiB, about what a window's start takes: below, the window's libraries
# fault as it starts; above, as the web engine loads; between (256 to 264 MiB on the machine
# this was found on) the libraries had no memory for the display's answers, where it is met
# depends on where the allocations fall in the run.
DATA_SEGMENT_MIB = range(248, 272)
# The size from which the protocol library's allocations are refused in the fixture's runs: the
# display's answers about its GL configurations, the largest the toolkit's start asks for, are
# some hundreds of KiB; the protocol library's own buffers are far smaller.
REFUSED_FROM = 128 << 10
MEMORY_SHIM = os.environ.get("KORVEL_MEMORY_SHIM", "")
# A process limit's account: a number no account of the machine is, so that no process but the
# test's own counts against its limit.
OWN_ACCOUNT_BASE = 3_100_000


def opens_among(answers):
    """The answers to the script's torn-out windows: a window's label, or a refusal."""
    return [a for a in answers
            if "err" in a or str(a.get("ok", "")).startswith("detached-terminal-")]


def torn_out(number):
    return ["open_detached_window", {"request": {
        "kind": "terminal", "resourceId": "limits-%d" % number, "title": "Torn out %d" % number,
        "dropPoint": {"x": 200 + 20 * number, "y": 200}}}]


def unused_account():
    """An account number that no process of the machine runs as."""
    running = set()
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                running.add(os.stat("/proc/" + name).st_uid)
            except OSError:
                pass
    uid = OWN_ACCOUNT_BASE + os.getpid() % 100_000
    while uid in running:
        uid += 1
    return uid


class Run:
    """The window started under `limits` ((resource, value) pairs, soft and hard alike), as
    `account` when given, its page running `script`, with `env` added to its environment; every
    line of its standard error kept."""

    def __init__(self, test, display, limits, script, account=None, soft_only=(), env=None):
        self.home = Home()
        test.addCleanup(self.home.cleanup)
        page = "index.html?script=" + urllib.parse.quote(json.dumps(script))
        env = dict(self.home.env, **display.env(), **(env or {}), NO_AT_BRIDGE="1",
                   KORVEL_SHELL_TRACE="1", KORVEL_SHELL_PAGE=page)
        if account is not None:
            subprocess.run(["chown", "-R", "%d:%d" % (account, account), self.home.root],
                           check=True)
            cookie = env["XAUTHORITY"]
            os.chmod(os.path.dirname(cookie), 0o755)
            os.chmod(cookie, 0o644)

        def bound():
            # In the child between fork and exec: only the calls that are safe there.
            for which, value in limits:
                resource.setrlimit(which, (value, value))
            for which, value in soft_only:
                resource.setrlimit(which, (value, resource.getrlimit(which)[1]))
            if account is not None:
                os.setgroups([])
                os.setgid(account)
                os.setuid(account)

        self.proc = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     preexec_fn=bound)
        test.addCleanup(self.proc.stderr.close)
        test.addCleanup(lambda: self.proc.poll() is None and process_end.kill_on_purpose(
            self.proc, "korvel_app (a window the test left)"))
        self.said = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.said.append(text)
                self.changed.notify_all()
        with self.changed:
            self.said.append(None)
            self.changed.notify_all()

    def ended_or(self, predicate, timeout=WAIT * 3):
        """Waits until the program has ended (its output closed), or `predicate` holds of the
        answers to its page's script (those after the main page's load); True once it ended."""
        with self.changed:
            self.changed.wait_for(lambda: None in self.said or predicate(self.script_answers()),
                                  timeout)
            return None in self.said

    def script_answers(self):
        """The answers to the page's script: those traced after the main page's load."""
        loaded = [i for i, line in enumerate(self.said) if line == '{"loaded":"main"}']
        found = []
        for line in self.said[loaded[0] + 1:] if loaded else []:
            if line and line.startswith('{"id":'):
                try:
                    found.append(json.loads(line))
                except ValueError:
                    pass
        return found

    def ended_or_answered(self, opens, timeout=WAIT * 3):
        """Waits until the program has ended, or its page's script has had its `opens` torn-out
        windows' answers and then its last call's."""
        return self.ended_or(lambda answers: len(opens_among(answers)) >= opens and
                             bool(answers) and answers[-1].get("ok") == VERSION, timeout)

    def words(self):
        return "\n".join(line for line in self.said if line)


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class TheWindowUnderTheAccountsLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = virtual_display.VirtualDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def ends_in_words_or_goes_on(self, run, opens, what):
        """The end is a status with words, or the program answers its page's calls and ends in
        order at a SIGTERM."""
        if run.ended_or_answered(opens):
            code = run.proc.wait(timeout=WAIT)
            self.assertGreater(code, 0, "%s ended with %s: %s" % (
                what, process_end.describe(code), run.words()[-600:]))
            self.assertRegex(run.words(), re.compile(r"^korvel_app: ", re.M))
            return code
        try:
            return process_end.stop(run.proc, what, 0, WAIT)
        except process_end.EndedBadly:
            code = run.proc.poll()
            if code is None or code <= 0:
                raise
        # The limit met after the page's calls were answered, as the SIGTERM came (a process the
        # engine starts later, which it cannot start): an end in words all the same.
        run.ended_or(lambda answers: False, WAIT)
        self.assertRegex(run.words(), re.compile(r"^korvel_app: ", re.M))
        return code

    @unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                     "the sanitizers reserve far more address space than any bound here")
    def test_an_address_space_below_what_the_engine_reserves_opens_no_window(self):
        for gib in (1, 4):
            with self.subTest(gib=gib):
                run = Run(self, self.display, [(resource.RLIMIT_AS, gib << 30)], [VERSION_CALL])
                self.assertTrue(run.ended_or_answered(0), "the window opened under %d GiB" % gib)
                code = run.proc.wait(timeout=WAIT)
                words = run.words()
                self.assertEqual(code, 1, "ended with %s: %s" % (
                    process_end.describe(code), words[-600:]))
                refused = NO_ADDRESS_SPACE.search(words)
                self.assertIsNotNone(refused, words[-600:])
                self.assertEqual(int(refused[1]), gib << 10)
                self.assertEqual(run.script_answers(), [])

    def test_a_stack_limit_too_low_to_raise_is_refused_and_one_that_can_be_is_raised(self):
        # Each of these ended the window by SIGSEGV, with no word: the main thread and GLib's
        # font thread (whose stack the library takes from the same limit) overflowed, and at
        # 128 KiB the page's calls never arrived.
        for kib in (32, 64, 80, 128, 512):
            with self.subTest(hard_kib=kib):
                run = Run(self, self.display, [(resource.RLIMIT_STACK, kib << 10)], [VERSION_CALL])
                self.assertTrue(run.ended_or_answered(0), "the window opened under %d KiB" % kib)
                code = run.proc.wait(timeout=WAIT)
                words = run.words()
                self.assertEqual(code, 1, "ended with %s: %s" % (
                    process_end.describe(code), words[-600:]))
                refused = NO_STACK.search(words)
                self.assertIsNotNone(refused, words[-600:])
                self.assertEqual(int(refused[1]), kib)
        for kib in (32, 64, 128):
            with self.subTest(soft_kib=kib):
                run = Run(self, self.display, [], [VERSION_CALL, VERSION_CALL],
                          soft_only=[(resource.RLIMIT_STACK, kib << 10)])
                # The page's calls answered after its load, in whichever order they come.
                answered = lambda answers: any(a.get("ok") == VERSION for a in answers)
                ended = run.ended_or(answered)
                self.assertFalse(ended, "the program ended: %s" % run.words()[-600:])
                self.assertTrue(answered(run.script_answers()),
                                "no answer: %s" % run.words()[-1500:])
                process_end.stop(run.proc, "korvel_app (a soft stack of %d KiB)" % kib, 0, WAIT)

    def test_under_64_open_files_the_windows_past_them_are_refused_and_it_goes_on(self):
        script = [VERSION_CALL] + [torn_out(n) for n in range(4)] + [VERSION_CALL]
        run = Run(self, self.display, [(resource.RLIMIT_NOFILE, 64)], script)
        ended = run.ended_or_answered(4)
        self.assertFalse(ended, "the program ended: %s" % run.words()[-600:])
        answers = run.script_answers()
        opens = opens_among(answers)
        self.assertEqual(len(opens), 4, answers)
        refused = [a["err"] for a in opens if "err" in a]
        self.assertTrue(refused, opens)
        for refusal in refused:
            self.assertRegex(refusal, TOO_MANY_FILES)
        # The windows opened before the descriptors ran short stay open, and the page is still
        # answered after the refusals.
        self.assertIn("ok", opens[0])
        self.assertEqual(answers[-1].get("ok"), VERSION, answers)
        process_end.stop(run.proc, "korvel_app (under 64 open files)", 0, WAIT)

    @unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1",
                     "the sanitizers' shadow memory is far more data segment than any bound here")
    def test_a_data_segment_limit_ends_in_the_words_of_memory_never_of_the_display(self):
        # At 256 MiB this ended with "the display :N no longer answers; what this run made is
        # removed", with the display answering and the run's sockets and engine folder left.
        for mib in DATA_SEGMENT_MIB:
            with self.subTest(data_mib=mib):
                run = Run(self, self.display, [(resource.RLIMIT_DATA, mib << 20)], [VERSION_CALL])
                self.assertTrue(run.ended_or_answered(0), "the window opened under %d MiB" % mib)
                code = run.proc.wait(timeout=WAIT)
                words = run.words()
                self.assertIn(code, (1, 3), "ended with %s: %s" % (
                    process_end.describe(code), words[-600:]))
                self.assertNotRegex(words, DISPLAY_GONE)
                said = MEMORY_RAN_OUT.search(words)
                if code == 1:
                    self.assertRegex(words, NO_MEMORY_TO_RUN)
                elif not said:
                    self.assertRegex(words, FATAL_SIGNAL)
                else:
                    self.assertEqual(said[1], self.display.name)
                    self.assertEqual(said[2], "%d MiB of data segment (ulimit -d)" % mib)
                    self.assertIsNotNone(said[4], words[-600:])
                    self.ends_as_it_says(run, said)

    @unittest.skipIf(os.environ.get("KORVEL_SANITIZED") == "1" or not MEMORY_SHIM,
                     "the fixture's allocations would be the sanitizers' own")
    def test_a_protocol_allocation_refused_ends_in_the_words_of_memory_and_removes_the_run(self):
        # The same moment, made to come at once: the protocol library has no memory for the
        # display's answer. With memory left for the end, what the run made is removed.
        data = (resource.RLIMIT_DATA, 8 << 30)
        both = [data, (resource.RLIMIT_AS, 12 << 30)]
        for limits, near in (
                ([], None), ([data], "8192 MiB of data segment (ulimit -d)"),
                (both, "8192 MiB of data segment (ulimit -d), 12288 MiB of address space "
                       "(ulimit -v)")):
            with self.subTest(near=near):
                run = Run(self, self.display, limits, [VERSION_CALL], env={
                    "LD_PRELOAD": MEMORY_SHIM, "KORVEL_SHORT_LIBRARY": "libxcb.so",
                    "KORVEL_SHORT_FROM": str(REFUSED_FROM)})
                self.assertTrue(run.ended_or_answered(0), "the window opened: %s"
                                % run.words()[-600:])
                code = run.proc.wait(timeout=WAIT)
                words = run.words()
                self.assertEqual(code, 3, "ended with %s: %s" % (
                    process_end.describe(code), words[-600:]))
                self.assertNotRegex(words, DISPLAY_GONE)
                said = MEMORY_RAN_OUT.search(words)
                self.assertIsNotNone(said, words[-600:])
                self.assertEqual((said[1], said[2], said[3], said[4] is not None),
                                 (self.display.name, near, "removed", near is not None))
                self.ends_as_it_says(run, said)

    def ends_as_it_says(self, run, said):
        """The display these words say still answers does, and what they say removed is gone."""
        self.assertIsNone(self.display.proc.poll(), self.display.server_words())
        if said[3] == "removed":
            self.assertEqual(self.made_by_the_run(run), [])

    @staticmethod
    def made_by_the_run(run):
        """The run's instance channels and locks, and its engine folder, that are still there."""
        places = [run.home.env["XDG_RUNTIME_DIR"]]
        machine_tmp = os.path.join(run.home.env.get("KORVEL_SYSTEM_ROOT", "/nonexistent"), "tmp")
        if os.path.isdir(machine_tmp):
            places += [os.path.join(machine_tmp, name) for name in os.listdir(machine_tmp)
                       if name.startswith("korvel-app-")]
        return [os.path.join(place, name) for place in places for name in os.listdir(place)
                if name.startswith(("korvel-app", "korvel-engine."))]

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_under_a_process_limit_of_an_account_of_its_own_it_ends_in_words_or_runs(self):
        for limit in (12, 16, 45, 60, 90, 120):
            with self.subTest(processes=limit):
                run = Run(self, self.display, [(resource.RLIMIT_NPROC, limit)],
                          [VERSION_CALL, torn_out(0), VERSION_CALL], account=unused_account())
                self.ends_in_words_or_goes_on(run, 1, "korvel_app (under %d processes)" % limit)


if __name__ == "__main__":
    unittest.main()
