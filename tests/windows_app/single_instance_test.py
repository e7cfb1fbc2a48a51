"""The Windows program's single instance under Wine: a second start is handed over to the running
instance (its request reaches the instance's lines, the start ends 0 saying so), and a pipe held
by another program, a copy of the program under another file, is refused before anything is
sent (the start ends 1 in words, and the holder's lines show nothing of it). A link that a
launcher puts in the registered command with a raw quote adds no option: the start is refused. Every run ends with a
status, never a signal.

KORVEL_APP is tests/support/windows_korvel_app; KORVEL_WINDOWS_BUILD the Windows build."""

import os
import re
import shutil
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from headless_harness import App, Home, WAIT  # noqa: E402
import process_end  # noqa: E402

APP = os.environ.get("KORVEL_APP", "")
BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
RUN_SECONDS = 300


def second_start(home, *args):
    done = subprocess.run([APP, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          env=home.env, timeout=RUN_SECONDS)
    process_end.no_signal(done, "korvel_app " + " ".join(args))
    return done


def windows_launcher(home, program):
    """The command that starts `program` (a Windows program) as the wrapper starts the built one,
    with the home's folders."""
    folder = os.path.join(home.root, "AppData")
    for below in ("Roaming", "Local"):
        os.makedirs(os.path.join(folder, below), exist_ok=True)

    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    return [sys.executable, os.path.join(HERE, "..", "support", "windows_run"), "--prefix",
            os.path.join(BUILD, "wine-prefix"),
            os.path.join(BUILD, "bin", "environment_launcher.exe"),
            "APPDATA=" + windows_path(os.path.join(folder, "Roaming")),
            "LOCALAPPDATA=" + windows_path(os.path.join(folder, "Local")), "--",
            windows_path(program)]


def registered_link_command():
    """The command the link scheme's registration holds in the prefix, read back with reg.exe."""
    prefix = os.path.join(BUILD, "wine-prefix")
    done = subprocess.run(
        [sys.executable, os.path.join(HERE, "..", "support", "windows_run"), "--prefix", prefix,
         os.path.join(prefix, "drive_c", "windows", "system32", "reg.exe"), "query",
         "HKCU\\Software\\Classes\\korvel\\shell\\open\\command", "/ve"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS)
    process_end.no_signal(done, "reg.exe query")
    found = re.search(r"REG_SZ\s+(.*?)\r?$", done.stdout.decode("utf-8", "replace"), re.M)
    if done.returncode != 0 or not found:
        raise AssertionError("reg.exe: %r %r" % (done.stdout, done.stderr))
    return found.group(1)


def windows_words(line):
    """A command line split into its words as a Windows program's start splits it: a double
    quote opens or closes a quoted run, 2n backslashes before one are n, 2n+1 an escaped quote."""
    words, word, quoted, in_word, at = [], "", False, False, 0
    while at < len(line):
        c = line[at]
        if c == "\\":
            count = len(line[at:]) - len(line[at:].lstrip("\\"))
            at += count
            if at < len(line) and line[at] == '"':
                word += "\\" * (count // 2)
                if count % 2:
                    word += '"'
                    at += 1
            else:
                word += "\\" * count
            in_word = True
            continue
        if c == '"':
            quoted = not quoted
            in_word = True
        elif c in " \t" and not quoted:
            if in_word:
                words.append(word)
            word, in_word = "", False
        else:
            word += c
            in_word = True
        at += 1
    if in_word:
        words.append(word)
    return words


@unittest.skipUnless(APP and BUILD, "KORVEL_APP and KORVEL_WINDOWS_BUILD name the program")
class SingleInstance(unittest.TestCase):
    def test_a_link_whose_raw_quote_a_launcher_hands_on_adds_no_option(self):
        home = Home()
        self.addCleanup(home.cleanup)
        app = App(home)  # its start registers the link scheme
        try:
            command = registered_link_command()
            self.assertRegex(command, r'^"[^"]*korvel_app\.exe" "%1"$')
            # A launcher that puts a link with a raw quote in place of %1 unchanged.
            line = command.replace("%1", 'korvel:x" --shell-open project C:\\users')
            args = windows_words(line)[1:]
            self.assertEqual(args, ["korvel:x", "--shell-open", "project", "C:\\users"])
            done = second_start(home, *args)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn(b"korvel_app: '--shell-open' after a link: only links follow one",
                          done.stderr)
            # Nothing was handed over: the instance's next answer comes with no request before it.
            self.assertIn("ok", app.call("get_app_version"))
            self.assertFalse([l for l in app.other if "event" in l or "shell" in l], app.other)
        finally:
            app.close()

    def test_a_second_start_is_handed_over_with_its_request(self):
        home = Home()
        self.addCleanup(home.cleanup)
        app = App(home)
        try:
            done = second_start(home, "--shell-open", "session", "C:\\proj")
            self.assertEqual(done.returncode, 0, done.stderr)
            # Named as the system names the channel: the logon session's pipe (and the stores'
            # key), no file and no display.
            self.assertRegex(done.stderr,
                             rb"^korvel_app: this start was handed over to the instance already "
                             rb"running in logon session \d+ \(\\\\\.\\pipe\\korvel\."
                             rb"S-1-[0-9-]+\.\d+\.korvel-app\.\d+\.s[0-9a-f]{12}\.sock\)\n?$")
            self.assertFalse(done.stderr.endswith(b"\r\n"), done.stderr)
            app.wait_other(lambda l: l.get("shell") == {"focus": "main"})
            event = app.wait_other(lambda l: l.get("event") == "korvel:shell-open")
            self.assertEqual(event["payload"], {"action": "session", "path": "C:\\proj"})
        finally:
            app.close()

    def test_a_pipe_another_program_holds_is_refused_before_anything_is_sent(self):
        home = Home()
        self.addCleanup(home.cleanup)
        # Another program at the instance's name: the same code under another file.
        other = os.path.join(home.root, "other_program.exe")
        shutil.copyfile(os.path.join(BUILD, "bin", "korvel_app.exe"), other)
        command = windows_launcher(home, other)
        holder = App(home, launcher=command[:-1], program=command[-1])
        try:
            done = second_start(home, "--shell-open", "session", "C:\\proj")
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn(b"korvel_app: not handing this start over to ", done.stderr)
            self.assertIn(b": the pipe is held by a program that is not this one (", done.stderr)
            self.assertIn(b"nothing was sent to it, and no second instance is started",
                          done.stderr)
            # The holder took nothing: its next answer comes with no event before it.
            self.assertEqual(holder.call("get_app_version")["ok"], "1.15.71")
            self.assertEqual([l for l in holder.other if "event" in l], [])
        finally:
            holder.close()

    def test_a_pipe_another_program_made_first_at_the_earlier_name_does_not_stop_a_start(self):
        home = Home()
        self.addCleanup(home.cleanup)
        squatter = subprocess.Popen(
            windows_launcher(home, os.path.join(BUILD, "bin", "pipe_squatter.exe")) +
            ["korvel-app.sock"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=home.env)
        try:
            said = []
            reader = threading.Thread(target=lambda: said.append(squatter.stdout.readline()),
                                      daemon=True)
            reader.start()
            reader.join(RUN_SECONDS)
            self.assertEqual(said, [b"holding\n"], squatter.stderr)
            app = App(home)
            words = []
            errors = threading.Thread(target=lambda: words.append(app.proc.stderr.read()),
                                      daemon=True)
            errors.start()
            try:
                # It started as the instance, and a later start is handed over to it.
                self.assertEqual(app.call("get_app_version")["ok"], "1.15.71")
                done = second_start(home, "--shell-open", "session", "C:\\proj")
                self.assertEqual(done.returncode, 0, done.stderr)
                app.wait_other(lambda l: l.get("event") == "korvel:shell-open")
            finally:
                app.send_raw('{"op":"exit"}')
                app.proc.stdin.close()
                process_end.expect_end(app.proc, "korvel_app --headless", 0, WAIT)
                errors.join(WAIT)
                app.close()
            self.assertEqual(len(words), 1)
            self.assertRegex(words[0],
                             rb"korvel_app: not handing this start over to \\\\\.\\pipe"
                             rb"\\korvel\.S-1-[0-9-]+\.\d+\.korvel-app\.sock: the pipe is held "
                             rb"by a program that is not this one \([^)]*pipe_squatter\.exe\); "
                             rb"nothing was sent to it, and this start goes on without it\n")
        finally:
            squatter.stdin.close()
            process_end.expect_end(squatter, "pipe_squatter.exe", 0, RUN_SECONDS)
            squatter.stdout.close()
            squatter.stderr.close()


if __name__ == "__main__":
    unittest.main()
