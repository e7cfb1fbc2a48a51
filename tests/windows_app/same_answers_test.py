"""The Windows program answers as the Linux program does: its options' pages and refusals, and,
under --headless, its ready line and the answers to a table of lines (the protocol's own faults,
unknown commands, argument errors, the stores kept across a restart: profiles, a project's
runners and command usage), byte for byte and with the same
status; every run ends with a status, never a signal. What the Windows program does not do
(a window) it refuses in its own words.

KORVEL_APP_LINUX names the Linux build's korvel_app; KORVEL_APP the command that runs the program
compared with it (tests/support/windows_korvel_app: the Windows build's korvel_app.exe under
Wine)."""

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

LINUX = os.environ.get("KORVEL_APP_LINUX", "")
WINDOWS = os.environ.get("KORVEL_APP", "")
# A first start under Wine on a loaded machine takes seconds; past this it is not coming.
RUN_SECONDS = 300
LINE_SECONDS = 120

OPTIONS = [["--version"], ["--help"], ["-h"], ["--headless", "--help"], ["--bogus"],
           ["--headless", "--bogus-flag"], ["--shell-open", "session", "C:\\folder", "--bogus"],
           ["--bogus\x1b]0;title\x07"]]

# Lines written to a headless program, one run, each answered by its id (a line that names none
# is only logged); every answer is compared. Ids are the table's own.
LINES = [
    '{"id":1,"cmd":"get_app_version","args":{},"window":"main","origin":"local"}',
    '{"id":2,"cmd":"no_such_command","args":{},"window":"main","origin":"local"}',
    '{"id":3,"cmd":"rename_profile","args":{"oldName":"a"},"window":"main","origin":"local"}',
    '{"id":12,"cmd":7}',
    '{"id":13,"cmd":"get_app_version","args":{"x":',
    '{"id":14,"args":{}}',
    '{"id":4,"cmd":"get_profiles","args":{},"window":"main","origin":"local"}',
    '{"id":5,"cmd":"save_profile","args":{"profile":{"name":"x"}},"window":"main",'
    '"origin":"local"}',
    '{"id":6,"cmd":"get_app_platform","args":{},"window":"main","origin":"local"}',
    '{"id":7,"cmd":"notifications_list","args":{"sinceMs":0},"window":"main","origin":"local"}',
    '{"id":8,"cmd":"release_picked_device_file","args":{"path":"/x"},"window":"main",'
    '"origin":"local"}',
    '{"id":9,"cmd":"get_app_version","args":{},"window":"main","origin":"elsewhere"}',
    '{"id":10,"cmd":"save_profile","args":{"profile":{"name":"k","token":"t","is_default":true,'
    '"nodes":[{"address":"127.0.0.1:9178"}]}},"window":"main","origin":"local"}',
    '{"id":11,"cmd":"rename_profile","args":{"oldName":"zz","newName":"k"},"window":"main",'
    '"origin":"local"}',
    '{"id":15,"cmd":"save_project_runners","args":{"projectId":"0f5b4a1e-0000-4000-8000-000000000000","entries":[{"id":"r",'
    '"label":"A","command":"c","custom":true}]},"window":"main","origin":"local"}',
    '{"id":16,"cmd":"save_project_command_usage","args":{"projectId":"0f5b4a1e-0000-4000-8000-000000000000","entries":['
    '{"command":"npm test","count":3,"pinned":true}]},"window":"main","origin":"local"}',
]
RESTARTED = [
    '{"id":1,"cmd":"get_profiles","args":{},"window":"main","origin":"local"}',
    '{"id":4,"cmd":"load_project_runners","args":{"projectId":"0f5b4a1e-0000-4000-8000-000000000000"},"window":"main",'
    '"origin":"local"}',
    '{"id":5,"cmd":"load_project_command_usage","args":{"projectId":"0f5b4a1e-0000-4000-8000-000000000000"},"window":"main",'
    '"origin":"local"}',
    '{"id":2,"cmd":"delete_profile","args":{"name":"k"},"window":"main","origin":"local"}',
    '{"id":3,"cmd":"get_profiles","args":{},"window":"main","origin":"local"}',
]


def private_home():
    folder = tempfile.TemporaryDirectory(prefix="korvel-app-same-")
    root = folder.name
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
           "XDG_CONFIG_HOME": os.path.join(root, "config"),
           "XDG_DATA_HOME": os.path.join(root, "data"),
           "XDG_CACHE_HOME": os.path.join(root, "cache"),
           "XDG_RUNTIME_DIR": os.path.join(root, "run")}
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return folder, env


def run(program, args, env):
    done = subprocess.run([program, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=RUN_SECONDS)
    process_end.no_signal(done, "korvel_app " + " ".join(args))
    return done.returncode, done.stdout, done.stderr


def headless_answers(program, env, lines):
    """The ready line, then the answer of each line (the lines with an "id", in the order read:
    answers to lines without an id included), one program's run."""
    proc = subprocess.Popen([program, "--headless"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    read = queue.Queue()

    def reader():
        for raw in proc.stdout:
            read.put(raw)
        read.put(None)

    threading.Thread(target=reader, daemon=True).start()
    got = []
    try:
        got.append(read.get(timeout=RUN_SECONDS))
        for line in lines:
            proc.stdin.write(line.encode() + b"\n")
            proc.stdin.flush()
            while True:
                raw = read.get(timeout=LINE_SECONDS)
                if raw is None:
                    raise AssertionError("the program closed its output after %r" % line)
                # Lines of the shell (events, shell effects) are compared with the answer after
                # them only when they answer: the answer is what ends a line's turn.
                if b'"id"' in raw:
                    got.append(raw)
                    break
        proc.stdin.write(b'{"op":"exit"}\n')
        proc.stdin.close()
        process_end.expect_end(proc, "korvel_app --headless", 0, RUN_SECONDS)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if not proc.stdin.closed:
            proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
    return got


@unittest.skipUnless(LINUX and WINDOWS, "KORVEL_APP_LINUX and KORVEL_APP name the two programs")
class SameAnswers(unittest.TestCase):
    def test_options_say_the_same(self):
        for args in OPTIONS:
            with self.subTest(args=args):
                folder, env = private_home()
                with folder:
                    self.assertEqual(run(WINDOWS, args, env), run(LINUX, args, env))

    def test_headless_lines_answer_the_same_and_the_profiles_outlive_a_restart(self):
        answers = {}
        for name, program in (("linux", LINUX), ("windows", WINDOWS)):
            folder, env = private_home()
            with folder:
                answers[name] = (headless_answers(program, env, LINES),
                                 headless_answers(program, env, RESTARTED))
        for first, second in zip(answers["windows"], answers["linux"]):
            self.assertEqual(first, second)
        # What the first run saved (a profile, a project's runners and command usage) is read
        # back in the second.
        restarted = [json.loads(line) for line in answers["windows"][1][1:4]]
        self.assertEqual(restarted[0]["ok"][0]["name"], "k")
        self.assertEqual([runner["id"] for runner in restarted[1]["ok"]], ["r"])
        self.assertEqual(restarted[2]["ok"], [{"command": "npm test", "count": 3, "pinned": True}])

    def test_a_start_without_headless_is_refused_in_words(self):
        folder, env = private_home()
        with folder:
            status, out, err = run(WINDOWS, [], env)
        self.assertEqual((status, out), (1, b""))
        self.assertIn(b"korvel_app: this build of korvel_app has no window", err)
        self.assertIn(b"--headless", err)


if __name__ == "__main__":
    unittest.main()
