"""Both programs under the limits an account may set on a file's size (ulimit -f) and on the stack
(ulimit -s) end with a status and words, never by a signal. A write past the file-size limit is
refused with EFBIG and told as a write's failure ("File too large (os error 27)"): SIGXFSZ killed
the headless program (status 153) at its first log line and `korvel profile add` at the profiles'
write. A soft stack limit below what the programs need is raised for their own process (a few
dozen KiB overflowed in the headless set-up and in korvel's socket table read); a hard one below
the floor refuses the start (status 1) where SIGSEGV ended it. The processor time limit (ulimit
-t) spent is a request to end, said in words, where SIGXCPU ended both programs with none. Each run
in a private home."""

import os
import re
import resource
import signal
import subprocess
import threading
import unittest

from headless_harness import APP, Home, WAIT
import process_end

KORVEL = os.environ.get("KORVEL", "korvel")
# A program of the project's own start (tests/platform/child_words.cpp) that says what it runs
# with and what a child it starts is given.
CHILD_WORDS = os.environ.get("KORVEL_CHILD_WORDS")
XFSZ_IGNORED = 1 << (signal.SIGXFSZ - 1)
VERSION_LINE = b'{"id":1,"cmd":"get_app_version","args":{}}\n'
NO_STACK = re.compile(
    r"^(korvel|korvel_app): the account's stack is limited to (\d+) KiB \(ulimit -s, its hard "
    r"limit\), and this program needs 1024 KiB; it does not start \(raise the limit\)$", re.M)
UNLIMITED = resource.RLIM_INFINITY


class Started:
    """A program started under `limits` ((resource, soft, hard) triples) in a private home, its
    standard output and error pipes (a file's size limit holds for a file they name too)."""

    def __init__(self, test, command, limits, feed=b"", extra_env=None):
        home = Home()
        test.addCleanup(home.cleanup)

        def bound():
            for which, soft, hard in limits:
                resource.setrlimit(which, (soft, hard))

        env = dict(home.env, **(extra_env or {}))
        proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=bound)
        try:
            self.out, err = proc.communicate(feed, timeout=WAIT * 2)
        except subprocess.TimeoutExpired:
            process_end.kill_on_purpose(proc, " ".join(command))
            raise
        self.code = proc.returncode
        self.err = err.decode("utf-8", "replace")
        self.what = "%s: %s; %s" % (" ".join(command[-3:]), process_end.describe(self.code),
                                    self.err[-600:])


class BothProgramsUnderTheAccountsLimits(unittest.TestCase):
    def test_a_file_size_limit_is_a_write_refused_in_words(self):
        for size in (0, 1, 100, 300, 4096):
            with self.subTest(headless_fsize=size):
                run = Started(self, [APP, "--headless"],
                              [(resource.RLIMIT_FSIZE, size, size)], VERSION_LINE)
                self.assertEqual(run.code, 0, run.what)
                self.assertIn(b'{"id":1,"ok":"1.15.71"}', run.out, run.what)
        for size in (0, 10):
            with self.subTest(profile_add_fsize=size):
                run = Started(self, [KORVEL, "profile", "add", "p", "--host", "127.0.0.1",
                                     "--port", "1"], [(resource.RLIMIT_FSIZE, size, size)],
                              extra_env={"KORVEL_TOKEN": "t"})
                self.assertEqual(run.code, 1, run.what)
                self.assertIn("File too large (os error 27)", run.err, run.what)

    def test_a_stack_limit_is_raised_where_it_can_be_and_refused_in_words_where_not(self):
        # At 16 KiB and below the system's own loader may overflow before any code of the
        # program's runs (at 12 KiB it does for /bin/true too): the rows begin past it.
        for kib in (20, 32, 40, 512):
            for command in ([APP, "--headless"], [KORVEL, "version"], [KORVEL, "doctor"]):
                with self.subTest(hard_kib=kib, command=command[1:]):
                    limit = kib << 10
                    run = Started(self, command, [(resource.RLIMIT_STACK, limit, limit)],
                                  VERSION_LINE)
                    self.assertEqual(run.code, 1, run.what)
                    refused = NO_STACK.search(run.err)
                    self.assertIsNotNone(refused, run.what)
                    self.assertEqual(refused[1], os.path.basename(command[0]))
                    self.assertEqual(int(refused[2]), kib)
                    self.assertEqual(run.out, b"")
        for kib in (20, 32, 40):
            for hard in (UNLIMITED, 1 << 20):
                with self.subTest(soft_kib=kib, hard=hard):
                    limits = [(resource.RLIMIT_STACK, kib << 10, hard)]
                    run = Started(self, [APP, "--headless"], limits, VERSION_LINE)
                    self.assertEqual(run.code, 0, run.what)
                    self.assertIn(b'{"id":1,"ok":"1.15.71"}', run.out, run.what)
                    for command, shown in (([KORVEL, "version"], b"1.15.71"),
                                           ([KORVEL, "doctor"], b"Local install")):
                        run = Started(self, command, limits)
                        self.assertEqual(run.code, 0, run.what)
                        self.assertIn(shown, run.out, run.what)

    def test_the_cpu_time_limit_spent_is_a_request_to_end_in_order(self):
        # Lines of 64 MiB keep the program reading and parsing until a second of the processor's
        # time is spent, whatever the machine's speed: they go on until the program closes its
        # input, by its end. SIGXCPU ended it there with no word. The hard limit a second of
        # processor time later is the kernel's SIGKILL, which nothing meets: the end in order
        # comes before it. Processor time, not the clock, sets the moment. The headless program
        # ends at a signal with status 0, and so does a tool server (`korvel mcp`).
        for command in ([APP, "--headless"], [KORVEL, "mcp"]):
            for soft, hard in ((1, 2), (1, UNLIMITED)):
                with self.subTest(command=command[1:], soft=soft, hard=hard):
                    code, err = self.fed_until_it_ends(command, soft, hard)
                    self.assertEqual(code, 0, "%s: %s" % (process_end.describe(code),
                                                          err[-600:]))
                    self.assertIn("%s: the account's CPU time limit was reached (ulimit -t); "
                                  "ending\n" % os.path.basename(command[0]), err)
                    self.assertEqual(err.count("CPU time limit"), 1, err[-600:])

    def fed_until_it_ends(self, command, soft, hard):
        """`command` under a processor time limit, fed busy lines until it closes its input (at
        most 1000 of them): its status and standard error."""
        home = Home()
        self.addCleanup(home.cleanup)
        line = b'{"id":1,"cmd":"get_app_version","args":{"pad":"' + b"x" * (64 << 20) + b'"}}\n'
        proc = subprocess.Popen(
            command, env=dict(home.env, KORVEL_TOKEN="t"), stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CPU, (soft, hard)))

        def feed():
            try:
                for _ in range(1000):
                    proc.stdin.write(line)
            except (BrokenPipeError, ValueError):
                pass
            finally:
                try:
                    proc.stdin.close()
                except BrokenPipeError:
                    pass

        said = []
        threads = [threading.Thread(target=feed, daemon=True),
                   threading.Thread(target=lambda: said.append(proc.stderr.read()), daemon=True)]
        for thread in threads:
            thread.start()
        try:
            code = proc.wait(timeout=WAIT * 2)
        except subprocess.TimeoutExpired:
            process_end.kill_on_purpose(proc, " ".join(command) + " (a processor time limit)")
            raise
        finally:
            for thread in threads:
                thread.join(timeout=WAIT)
            proc.stderr.close()
        return code, b"".join(said).decode("utf-8", "replace")

    @unittest.skipUnless(CHILD_WORDS, "needs KORVEL_CHILD_WORDS")
    def test_a_child_gets_back_what_the_start_changed(self):
        # (soft stack in bytes, SIGXFSZ ignored by whoever started the program)
        for soft, ignored in ((64 << 10, False), (64 << 10, True), (UNLIMITED, False),
                              (16 << 20, True)):
            with self.subTest(soft=soft, ignored=ignored):
                def bound():
                    resource.setrlimit(resource.RLIMIT_STACK, (soft, UNLIMITED))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignored else signal.SIG_DFL)

                done = subprocess.run([CHILD_WORDS, "--inherited", "--again"],
                                      capture_output=True, timeout=WAIT, preexec_fn=bound)
                said = done.stdout.decode()
                self.assertEqual(done.returncode, 0, "%s: %s" % (
                    process_end.describe(done.returncode), said))
                # The program's own: ignored, and a stack of at least 8 MiB.
                self.assertIn("xfsz ignored\n", said)
                own = re.search(r"^stack (\S+)$", said, re.M)[1]
                self.assertTrue(own == "unlimited" or int(own) >= 8 << 20, said)
                # The child's: as the program was started.
                child = re.search(r"^child stack (\S+)$", said, re.M)[1]
                self.assertEqual(child, "unlimited" if soft == UNLIMITED else str(soft >> 10),
                                 said)
                mask = int(re.search(r"^SigIgn:\s*([0-9a-f]+)$", said, re.M)[1], 16)
                self.assertEqual(bool(mask & XFSZ_IGNORED), ignored, said)


if __name__ == "__main__":
    unittest.main()
