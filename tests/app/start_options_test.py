"""korvel_app's options, read before anything is opened: --help, -h and --version print their
page and end with status 0, with a display and without, opening no window, log or store (and
with status 1 and the failure's words where standard output takes no write: a full disk, a
closed descriptor); an
option the program does not know is refused in words with status 2, also beside --headless, and
so is any word after a link that is no link. Each of these ends with its status, never by a signal,
where the stream it writes to is a pipe whose reader has gone. Run it under xvfb-run for the cases
with a display."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_harness import APP, WAIT, Home  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

USAGE_START = "Usage: korvel_app [--headless] [--shell-open session|project FOLDER] [LINK...]\n"
TRY = "Try 'korvel_app --help' for more information.\n"
ASKED = [(["--help"], "usage"), (["-h"], "usage"), (["--version"], "version"),
         (["--headless", "--help"], "usage"), (["--version", "korvel://open/project"], "version")]
AFTER_A_LINK = "' after a link: only links follow one\n" + TRY
REFUSED = [(["--bogus"], "korvel_app: unknown option '--bogus'\n" + TRY),
           (["--headless", "--bogus-flag"], "korvel_app: unknown option '--bogus-flag'\n" + TRY),
           (["-x"], "korvel_app: unknown option '-x'\n" + TRY),
           # A drive's folder is an absolute path to both systems' programs.
           (["--shell-open", "session", "C:\\folder", "--bogus"],
            "korvel_app: unknown option '--bogus'\n" + TRY),
           # The options end at the first link: what a launcher adds after one (a raw quote in
           # the link) is refused, an option or a word alike, also after further links.
           (["korvel://open/project", "--version"], "korvel_app: '--version" + AFTER_A_LINK),
           (["korvel:x", "--shell-open", "project", "/home"],
            "korvel_app: '--shell-open" + AFTER_A_LINK),
           (["--headless", "korvel:a", "korvel:b", "--headless"],
            "korvel_app: '--headless" + AFTER_A_LINK),
           (["korvel:a", "korvel:"], "korvel_app: 'korvel:" + AFTER_A_LINK),
           (["korvel:x", "word\x1b[2J"], "korvel_app: 'word\\x1b[2J" + AFTER_A_LINK),
           (["--bogus\x1b]0;title\x07"], "korvel_app: unknown option '--bogus\\x1b]0;title\\x07'\n"
            + TRY),
           # A shell-open request the start could not use is refused, not dropped: a missing
           # action or folder, an unknown action, a folder that is no absolute path.
           (["--shell-open"],
            "korvel_app: '--shell-open' needs an action, session or project, and a folder\n" + TRY),
           (["--headless", "--shell-open", "session"],
            "korvel_app: '--shell-open session' needs a folder\n" + TRY),
           (["--shell-open", "open", "/folder"],
            "korvel_app: '--shell-open' takes session or project, not 'open'\n" + TRY),
           (["--shell-open", "project", "proj"],
            "korvel_app: '--shell-open project' needs the folder's absolute path, not 'proj'\n"
            + TRY),
           (["--shell-open", "session", "\"/folder"],
            "korvel_app: '--shell-open session' needs the folder's absolute path, not '\"/folder'\n"
            + TRY),
           (["--shell-open", "session", "C:\\folder", "--shell-open", "session", "x\x1b[2J"],
            "korvel_app: '--shell-open session' needs the folder's absolute path, not 'x\\x1b[2J'\n"
            + TRY)]
# (the options, the stream its words go to, its status) for the ends with a closed output.
CLOSED_OUTPUT_ENDS = [(["--bogus"], "stderr", 2), (["--headless", "--bogus"], "stderr", 2),
                      (["korvel:x", "--bogus"], "stderr", 2), (["--help"], "stdout", 0),
                      (["--version"], "stdout", 0)]

# (standard output, what standard error holds) for a page whose output takes no write: the
# program's failed output in the words it tells any failure in.
FAILED_OUTPUTS = [
    ("full", "korvel_app: writing standard output: No space left on device (os error 28)\n"),
    ("closed", "korvel_app: writing standard output: Bad file descriptor (os error 9)\n")]


def displays():
    """The environments the program is started in: none with a display, and the one of
    xvfb-run when the test runs under it."""
    out = [("no display", {})]
    if os.environ.get("DISPLAY"):
        out.append(("a display", {"DISPLAY": os.environ["DISPLAY"]}))
    return out


class StartOptions(unittest.TestCase):
    def run_app(self, args, env_extra, closed=None, failed_output=None):
        """Runs the program with `args`; `closed` names the stream ("stdout" or "stderr") that is
        a pipe whose reader has gone, where the other one is still read; `failed_output` makes
        standard output one that takes no write ("full": a full disk, "closed": no descriptor)."""
        home = Home()
        self.addCleanup(home.cleanup)
        env = dict(home.env, **env_extra)
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
        if closed:
            read, streams[closed] = os.pipe()
            os.close(read)
        if failed_output == "full":
            streams["stdout"] = os.open("/dev/full", os.O_WRONLY)
        elif failed_output == "closed":
            streams["stdout"] = subprocess.DEVNULL
            streams["preexec_fn"] = lambda: os.close(1)
        try:
            done = subprocess.run([APP] + args, stdin=subprocess.DEVNULL, env=env, timeout=WAIT,
                                  **streams)
        finally:
            if closed:
                os.close(streams[closed])
            if failed_output == "full":
                os.close(streams["stdout"])
        process_end.no_signal(done, "korvel_app " + " ".join(args))
        # Nothing was opened: no log, no store, no instance's socket.
        made = [name for name in ("config", "data", "cache") if os.path.exists(
            os.path.join(home.root, name))] + os.listdir(home.env["XDG_RUNTIME_DIR"])
        self.assertEqual(made, [], args)
        return (done.returncode, (done.stdout or b"").decode(), (done.stderr or b"").decode())

    def test_each_page_is_printed_and_ends_with_success(self):
        for where, env in displays():
            for args, page in ASKED:
                with self.subTest(where=where, args=args):
                    code, out, err = self.run_app(args, env)
                    self.assertEqual((code, err), (0, ""))
                    if page == "usage":
                        self.assertTrue(out.startswith(USAGE_START), out)
                        self.assertIn("  -h, --help ", out)
                        self.assertIn("  --version ", out)
                    else:
                        self.assertRegex(out, r"\Akorvel_app \d+\.\d+\.\d+\n\Z")

    def test_each_unknown_option_is_refused_in_words(self):
        for where, env in displays():
            for args, told in REFUSED:
                with self.subTest(where=where, args=args):
                    self.assertEqual(self.run_app(args, env), (2, "", told))

    def test_each_page_into_an_output_that_takes_no_write_fails_in_words(self):
        for where, env in displays():
            for args, _ in ASKED:
                for output, told in FAILED_OUTPUTS:
                    with self.subTest(where=where, args=args, output=output):
                        code, out, err = self.run_app(args, env, failed_output=output)
                        self.assertEqual((code, out), (1, ""))
                        self.assertEqual(err, told)

    def test_each_end_into_a_closed_output_ends_with_its_status(self):
        for where, env in displays():
            for args, closed, status in CLOSED_OUTPUT_ENDS:
                with self.subTest(where=where, args=args, closed=closed):
                    self.assertEqual(self.run_app(args, env, closed)[0], status)


if __name__ == "__main__":
    unittest.main()
