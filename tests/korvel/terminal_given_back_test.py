#!/usr/bin/env python3
"""The user's terminal as it was, however a command that changed it ends or pauses, each run as a
shell runs it: in the foreground of a pseudo-terminal, under a shell's job control
(tests/support/job_shell.py), against the stand-in node.
- A secret prompt (echo off) ended by each signal, typed or sent, gives the terminal's modes back
  with the signal's status; stopped (Ctrl+Z) it gives them back while stopped and turns the echo
  off again after `fg`, so that the secret typed then is never shown.
- A stream (`attach`, `open`, `send`) undoes the modes its session's output turned on, only
  those, and drops the keys typed meanwhile, whichever way it ends, so that the shell after it
  runs none of them; stopped, it undoes them and makes them again after `fg`.
- What is typed ahead at a secret prompt and not read, or a secret half typed when the command
  ends, is dropped with the echo's return, never run by the shell after it; a password typed
  ahead for both of `pairing set`'s questions is read for both.
- A repaint after a resync writes of the node's terminal modes only the mode settings (none of
  its other control text, such as one setting the clipboard), and undoes them at the end.
- The session's bytes reach a terminal as they came, a character cut between two frames joined;
  into a pipe each chunk is a line.
Usage: terminal_given_back_test.py KORVEL TESTNODE"""

import base64
import json
import os
import signal
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import job_shell  # noqa: E402
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
SESSION = "0e0e0e0e-0000-4000-8000-000000000001"
STAMP = "2026-01-02T03:04:05Z"
PASSWORD = b"a-pairing-password-long-enough"
TOKEN = b"a-token-typed-after-fg"

# The modes the session's output turns on, and one it never does.
MODES_ON = b"\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?2004h"
UNDONE = [b"\x1b[?1049l", b"\x1b[?25h", b"\x1b[?1000l", b"\x1b[?2004l"]
NEVER_ON = b"\x1b[?1006l"
FIRST_OUTPUT = b"session screen"


def binary(data, seq):
    return {"binary_output": {"session_id": SESSION, "seq": seq,
                              "data_base64": base64.b64encode(data).decode()}}


def status(state="active"):
    return {"state": state, "kind": "custom", "single_use": False}


SESSION_INFO = {"id": SESSION, "name": "t", "mode": "pty", "working_dir": "/w", "model": None,
                "created_at": STAMP, "last_active": STAMP, "attached_clients": 0}
FIXTURE = {
    "attach": [{"type": "attached", "session_id": SESSION},
               binary(MODES_ON + FIRST_OUTPUT, 1)],
    "open_terminal": [{"type": "terminal_opened", "session": SESSION_INFO}],
    "send_input": [binary(MODES_ON + FIRST_OUTPUT, 1)],
    "set_pairing_secret": [{"type": "pairing_secret_set", "status": status()}],
}
COMPLETED = {"type": "session_completed", "session_id": SESSION, "exit_code": 0}


def push(node, message):
    node.proc.stdin.write(json.dumps(message).encode() + b"\n")
    node.proc.stdin.flush()


def stopped_node(node):
    """Ends a node that a push closed, or that still runs, with status 0."""
    if node.proc.poll() is None:
        node.close()
        return
    node.proc.stdin.close()
    node.proc.stdout.close()
    node.dir.cleanup()


class Ends:
    """The ways a command is ended from its terminal, from outside or by its node: each is a
    function of the terminal, the job's process id and the node."""

    @staticmethod
    def typed(keys):
        return lambda terminal, pid, node: terminal.type(keys)

    @staticmethod
    def sent(sig):
        return lambda terminal, pid, node: os.kill(pid, sig)

    @staticmethod
    def pushed(message):
        return lambda terminal, pid, node: push(node, message)


# (the end, how it is made, the status it ends with)
SIGNAL_ENDS = [
    ("Ctrl+C", Ends.typed(b"\x03"), 130),
    ("Ctrl+\\", Ends.typed(b"\x1c"), 131),
    ("SIGQUIT", Ends.sent(signal.SIGQUIT), 131),
    ("SIGTERM", Ends.sent(signal.SIGTERM), 143),
    ("SIGHUP", Ends.sent(signal.SIGHUP), 129),
]


class WithNode(unittest.TestCase):
    def setUp(self):
        self.node = node_cli.Node(TESTNODE, FIXTURE, extra=["--push-stdin"])
        self.terminal = job_shell.Terminal(self.node.env())

    def tearDown(self):
        self.terminal.close()
        stopped_node(self.node)


class SecretPrompts(WithNode):
    """`profile add --token -` and `pairing set` at their prompts with echo off."""

    PROMPTS = [
        (["profile", "add", "p", "--host", "127.0.0.1", "--token", "-"], b"Token: "),
        (["pairing", "set"], b"Pairing password (at least 16 characters): "),
    ]

    def test_each_end_at_a_prompt_gives_the_modes_back_with_its_status(self):
        for args, prompt in self.PROMPTS:
            for what, end, status in SIGNAL_ENDS:
                with self.subTest(command=" ".join(args[:2]), end=what):
                    terminal = job_shell.Terminal(self.node.env())
                    try:
                        before = terminal.modes()
                        pid = terminal.run([KORVEL] + args)
                        terminal.shows(prompt)
                        self.assertFalse(terminal.echoes())
                        end(terminal, pid, self.node)
                        self.assertEqual(terminal.event("ended"), status)
                        self.assertEqual(terminal.modes(), before)
                        self.assertEqual(self.node.requests(), [], "nothing is sent to the node")
                    finally:
                        terminal.close()

    def stop_and_continue(self, before):
        """Ctrl+Z at the prompt, then `fg`: the modes as they were `before` the command while
        stopped, and the echo off again once continued."""
        self.terminal.type(b"\x1a")
        self.assertEqual(self.terminal.event("stopped"), signal.SIGTSTP)
        self.assertEqual(self.terminal.modes(), before)
        self.terminal.tell(fg=True)
        self.terminal.until(lambda: not self.terminal.echoes(),
                            "the echo was not turned off again after fg")

    def test_a_token_typed_after_a_stop_and_fg_is_not_shown_and_is_saved(self):
        before = self.terminal.modes()
        self.terminal.run([KORVEL] + self.PROMPTS[0][0])
        self.terminal.shows(b"Token: ")
        self.stop_and_continue(before)
        self.terminal.type(TOKEN + b"\n")
        self.assertEqual(self.terminal.event("ended"), 0)
        self.terminal.drain()
        self.assertNotIn(TOKEN, self.terminal.shown)
        self.assertIn(b"Profile 'p' saved.", self.terminal.shown)
        self.assertEqual(self.terminal.modes(), before)
        profiles = os.path.join(self.node.dir.name, "config", "korvel", "profiles.toml")
        with open(profiles, "rb") as saved:
            self.assertIn(b'token = "' + TOKEN + b'"', saved.read())

    def test_a_password_typed_after_stops_at_both_prompts_is_not_shown_and_is_sent(self):
        before = self.terminal.modes()
        self.terminal.run([KORVEL, "pairing", "set"])
        for prompt in self.PROMPTS[1][1], b"Repeat the password: ":
            self.terminal.shows(prompt)
            self.stop_and_continue(before)
            self.terminal.type(PASSWORD + b"\n")
        self.assertEqual(self.terminal.event("ended"), 0)
        self.terminal.drain()
        self.assertNotIn(PASSWORD, self.terminal.shown)
        self.assertIn(b"Pairing password set.", self.terminal.shown)
        self.assertEqual(self.terminal.modes(), before)
        sent = [r for r in self.node.requests() if r.get("type") == "set_pairing_secret"]
        self.assertEqual(len(sent), 1)
        self.assertIn(PASSWORD.decode(), json.dumps(sent[0]))

    def test_a_prompt_continued_in_the_background_leaves_the_echo_until_fg(self):
        before = self.terminal.modes()
        self.terminal.run([KORVEL] + self.PROMPTS[0][0])
        self.terminal.shows(b"Token: ")
        self.terminal.type(b"\x1a")
        self.assertEqual(self.terminal.event("stopped"), signal.SIGTSTP)
        self.terminal.tell(bg=True)
        # Nothing comes to say it did not: a continue's step runs at once, so a while is enough.
        time.sleep(0.5)
        self.assertEqual(self.terminal.modes(), before)
        self.terminal.tell(fg=True)
        self.terminal.until(lambda: not self.terminal.echoes(),
                            "the echo was not turned off again after fg")
        self.terminal.type(TOKEN + b"\n")
        self.assertEqual(self.terminal.event("ended"), 0)
        self.terminal.drain()
        self.assertNotIn(TOKEN, self.terminal.shown)
        self.assertEqual(self.terminal.modes(), before)


def the_shell_after_runs_nothing(test, terminal, marker):
    """The shell after the command reads what the terminal holds: a line left there, or one half
    typed (which the line break finishes), it runs."""
    terminal.run(["/bin/sh"])
    terminal.type(b"\nexit\n")
    test.assertEqual(terminal.event("ended"), 0)
    test.assertFalse(os.path.exists(marker), "what was typed at the prompt ran in the shell")


class TypedAhead(WithNode):
    """What was typed at a secret prompt and not read when the echo comes back: dropped, so that
    the shell after the command runs none of it. Typed quickly after the prompt shows, a line for
    the shell (`touch MARKER`) after the answers."""

    PAIRING_SET = ["pairing", "set"]
    PROFILE_ADD = SecretPrompts.PROMPTS[0][0]
    # (what, the command, its first prompt, the answers typed ahead, its status, what it says)
    CASES = [
        ("a password too short, typed twice", PAIRING_SET, SecretPrompts.PROMPTS[1][1],
         b"short-secret\nshort-secret\n", 1, b"Use at least 16 characters."),
        ("a password typed ahead for both questions", PAIRING_SET, SecretPrompts.PROMPTS[1][1],
         PASSWORD + b"\n" + PASSWORD + b"\n", 0, b"Pairing password set."),
        ("a token", PROFILE_ADD, b"Token: ", TOKEN + b"\n", 0, b"Profile 'p' saved."),
    ]

    def test_what_is_typed_after_the_answers_is_dropped(self):
        for what, args, prompt, answers, code, said in self.CASES:
            with self.subTest(what), job_shell.Terminal(self.node.env()) as terminal, \
                    tempfile.TemporaryDirectory() as folder:
                marker = os.path.join(folder, "typed-ahead")
                before = terminal.modes()
                terminal.run([KORVEL] + args)
                terminal.shows(prompt)
                terminal.type(answers + b"touch " + marker.encode() + b"\n")
                self.assertEqual(terminal.event("ended"), code)
                terminal.drain()
                self.assertIn(said, terminal.shown)
                self.assertNotIn(answers.split(b"\n")[0], terminal.shown)
                self.assertEqual(terminal.modes(), before)
                self.assertEqual(terminal.pending(), 0)
                the_shell_after_runs_nothing(self, terminal, marker)
        sent = [r for r in self.node.requests() if r.get("type") == "set_pairing_secret"]
        self.assertEqual(len(sent), 1, "the password typed ahead twice was sent once")
        self.assertIn(PASSWORD.decode(), json.dumps(sent[0]))

    def test_a_secret_half_typed_when_a_signal_ends_the_command_is_dropped(self):
        for args, prompt in SecretPrompts.PROMPTS:
            for what, end, code in SIGNAL_ENDS[3:]:
                with self.subTest(command=" ".join(args[:2]), end=what), \
                        job_shell.Terminal(self.node.env()) as terminal, \
                        tempfile.TemporaryDirectory() as folder:
                    marker = os.path.join(folder, "half-typed")
                    pid = terminal.run([KORVEL] + args)
                    terminal.shows(prompt)
                    terminal.type(b"touch " + marker.encode())
                    # Nothing shows what the terminal took of a line with no end: a while.
                    time.sleep(0.3)
                    end(terminal, pid, self.node)
                    self.assertEqual(terminal.event("ended"), code)
                    the_shell_after_runs_nothing(self, terminal, marker)


class WizardTypedAhead(unittest.TestCase):
    """The install wizard's cluster token, the questions after it typed ahead with it: they are
    dropped with the echo's return and asked on a terminal that shows them, rather than taken
    blind (the shell after the command runs none of them either)."""

    # (the question, its answer), up to the cluster token
    BEFORE_TOKEN = [(b"display name", b""), (b"Port", b""), (b"Bind", b"127.0.0.1"),
                    (b"Auth token", b""), (b"pairing code", b"n"), (b"working directory", b""),
                    (b"cluster mode", b"y")]

    def test_the_answers_typed_ahead_after_the_token_are_asked_again(self):
        with tempfile.TemporaryDirectory() as home:
            stubs = os.path.join(home, "stubs")
            os.makedirs(stubs)
            for name in ("systemctl", "sudo", "pkexec", "loginctl"):
                node_cli.write_script(os.path.join(stubs, name), "exit 1\n")
            env = {"PATH": stubs + ":/usr/bin:/bin", "HOME": home,
                   "XDG_CONFIG_HOME": os.path.join(home, "config"),
                   "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_RUNTIME_DIR": home,
                   "KORVEL_SYSTEM_ROOT": os.path.join(home, "sysroot")}
            # The program beside the daemon image an install copies (linked: it is large).
            program = os.path.dirname(os.path.realpath(KORVEL))
            beside = os.path.join(home, "bin")
            os.makedirs(beside)
            for name in ("korvel", "libkorvel_tls.so"):
                if os.path.exists(os.path.join(program, name)):
                    os.link(os.path.join(program, name), os.path.join(beside, name))
            node_cli.write_script(os.path.join(beside, "korveld"), "exit 0\n")
            with job_shell.Terminal(env) as terminal:
                before = terminal.modes()
                terminal.run([os.path.join(beside, "korvel"), "install", "--user"])
                for question, answer in self.BEFORE_TOKEN:
                    terminal.shows(question)
                    terminal.type(answer + b"\n")
                terminal.shows(b"Cluster token (shared secret): ")
                terminal.type(b"a-cluster-secret\n9001\nbeta:9001\n")
                terminal.shows(b"Peer port [")
                self.assertEqual(terminal.pending(), 0, "the answers typed ahead were kept")
                terminal.type(b"9001\n")
                terminal.shows(b"Peer addresses")
                terminal.drain()
                terminal.type(b"\x03")
                self.assertEqual(terminal.event("ended"), 130)
                terminal.drain()
                self.assertNotIn(b"Advertise", terminal.shown,
                                 "an answer typed blind was taken for a later question")
                self.assertNotIn(b"a-cluster-secret", terminal.shown)
                self.assertEqual(terminal.modes(), before)


def stream_args(name):
    return {"attach": ["attach", SESSION], "open": ["open", "--dir", "/w"],
            "send": ["send", SESSION, "hi"]}[name]


class StreamEnds(WithNode):
    """Each streaming command on a terminal, its session's output having turned modes on and the
    user having typed a command line, ended each way: the status, the terminal's modes as before,
    the output's modes undone (none it did not turn on) and nothing of what was typed left for the
    shell that runs after it."""

    # (the end, how it is made, its status, whether it is caught: a SIGKILL is not, and leaves
    # the output's modes and the typed keys; the terminal's modes it never changed)
    ENDS = [(what, end, code, True) for what, end, code in SIGNAL_ENDS] + [
        ("session completed", Ends.pushed(COMPLETED), 0, True),
        ("the node's close", Ends.pushed({"close": "clean"}), 1, True),
        ("the connection dropped", Ends.pushed({"close": "drop"}), 1, True),
        ("SIGKILL", Ends.sent(signal.SIGKILL), -signal.SIGKILL, False),
    ]

    def end_stream(self, args, end, code, caught):
        """Runs the stream in a terminal of its own against a node of its own and ends it."""
        node = node_cli.Node(TESTNODE, FIXTURE, extra=["--push-stdin"])
        try:
            with job_shell.Terminal(node.env()) as terminal, \
                    tempfile.TemporaryDirectory() as folder:
                self.check_end(node, terminal, args, end, code, caught, folder)
        finally:
            stopped_node(node)

    def check_end(self, node, terminal, args, end, code, caught, folder):
        before = terminal.modes()
        pid = terminal.run([KORVEL] + args)
        terminal.shows(FIRST_OUTPUT)
        marker = os.path.join(folder, "typed-while-attached")
        typed = b"touch " + marker.encode() + b"\n"
        terminal.type(typed)
        terminal.shows(typed.replace(b"\n", b"\r\n"))
        seen = len(terminal.shown)
        end(terminal, pid, node)
        self.assertEqual(terminal.event("ended"), code)
        terminal.drain()
        self.assertEqual(terminal.modes(), before)
        after = terminal.shown[seen:]
        for undo in UNDONE:
            self.assertEqual(undo in after, caught, undo)
        self.assertNotIn(NEVER_ON, after)
        self.assertEqual(terminal.pending() == 0, caught)
        # The shell after it reads the terminal: what it finds there, it runs.
        terminal.run(["/bin/sh"])
        terminal.type(b"exit\n")
        self.assertEqual(terminal.event("ended"), 0)
        self.assertEqual(os.path.exists(marker), not caught, "the typed command ran here")

    def test_each_end_of_an_attach_gives_the_terminal_back(self):
        for what, end, code, caught in self.ENDS:
            with self.subTest(end=what):
                self.end_stream(stream_args("attach"), end, code, caught)

    def test_open_and_send_give_the_terminal_back_too(self):
        for name in ("open", "send"):
            for what, end, code, caught in (self.ENDS[0], self.ENDS[5]):
                with self.subTest(command=name, end=what):
                    self.end_stream(stream_args(name), end, code, caught)

    def test_a_stop_undoes_the_modes_and_fg_makes_them_again(self):
        before = self.terminal.modes()
        self.terminal.run([KORVEL] + stream_args("attach"))
        self.terminal.shows(FIRST_OUTPUT)
        seen = len(self.terminal.shown)
        self.terminal.type(b"\x1a")
        self.assertEqual(self.terminal.event("stopped"), signal.SIGTSTP)
        self.terminal.drain()
        stopped = self.terminal.shown[seen:]
        for undo in UNDONE:
            self.assertIn(undo, stopped)
        self.assertEqual(self.terminal.modes(), before)
        seen = len(self.terminal.shown)
        self.terminal.tell(fg=True)
        redo = [b"\x1b" + mode for mode in MODES_ON.split(b"\x1b")[1:]]
        self.terminal.until(lambda: all(r in self.terminal.shown[seen:] for r in redo),
                            "fg did not make the modes again")
        push(self.node, binary(b"after the pause", 2))
        self.terminal.shows(b"after the pause")
        seen = len(self.terminal.shown)
        push(self.node, COMPLETED)
        self.assertEqual(self.terminal.event("ended"), 0)
        self.terminal.drain()
        for undo in UNDONE:
            self.assertIn(undo, self.terminal.shown[seen:])
        self.assertEqual(self.terminal.modes(), before)

    def test_the_banner_says_keys_stay_local_on_a_terminal_only(self):
        self.terminal.run([KORVEL] + stream_args("attach"))
        self.terminal.shows(FIRST_OUTPUT)
        self.assertIn(b"Attached to session " + SESSION.encode() + b". Streaming output...\r\n"
                      b"Keys stay local", self.terminal.shown)
        push(self.node, COMPLETED)
        self.assertEqual(self.terminal.event("ended"), 0)


class Repaint(unittest.TestCase):
    """`send` and `attach` asked by the node to resync: the repaint resets the terminal, writes the
    snapshot's lines, then of the node's terminal modes only their mode settings; none of its
    other control text reaches the terminal, and the modes it set are undone at the end."""

    CLIPBOARD = b"\x1b]52;c;cHduZWQ="
    TITLE = b"\x1b]0;owned\x1b\\"
    MODES = b"\x1b[?1049h\x1b[?1h\x1b=\x1b[4h"
    RESYNC = [{"type": "resync_required", "session_id": SESSION, "last_seq": 5}]
    FIXTURE = {
        "attach": [{"type": "attached", "session_id": SESSION}] + RESYNC,
        "send_input": RESYNC,
        "get_session_history": [
            {"type": "session_history", "session_id": SESSION,
             "request_id": "{{request.request_id}}", "last_seq": 5, "lines": ["x\r\n"],
             "terminal_modes": (b"\x1b[?1049h" + CLIPBOARD + b"\x07\x1b[?1h" + TITLE
                                + b"\x1b=\x1bP1$r\x1b\\\x1b[4h").decode()},
            COMPLETED],
    }
    UNDONE = [b"\x1b[?1049l", b"\x1b[?1l", b"\x1b>", b"\x1b[4l"]

    def test_the_repaint_writes_only_the_modes_and_undoes_them(self):
        for name in ("send", "attach"):
            with self.subTest(command=name):
                node = node_cli.Node(TESTNODE, self.FIXTURE)
                try:
                    with job_shell.Terminal(node.env()) as terminal:
                        before = terminal.modes()
                        terminal.run([KORVEL] + stream_args(name))
                        self.assertEqual(terminal.event("ended"), 0)
                        terminal.drain()
                        shown = terminal.shown
                        # The terminal shows the line's end as it always does, with a CR.
                        self.assertIn(b"\x1b" b"cx\r\r\n" + self.MODES, shown)
                        for foreign in (self.CLIPBOARD, b"cHduZWQ=", b"\x1b]", b"owned",
                                        b"\x1bP", b"\x07"):
                            self.assertNotIn(foreign, shown)
                        after = shown.split(self.MODES, 1)[1]
                        for undo in self.UNDONE:
                            self.assertIn(undo, after)
                        self.assertEqual(terminal.modes(), before)
                    kinds = [r.get("type") for r in node.requests()]
                    self.assertIn("get_session_history", kinds)
                    self.assertIn("subscribe_output", kinds)
                finally:
                    node.close()


class OutputBytes(unittest.TestCase):
    """The session's bytes as they reach a terminal and a pipe: chunks "ab" and "cd", then the
    euro sign cut between two binary frames, then one cut and never finished."""

    EURO = "\u20ac".encode()
    FIXTURE = {"attach": [{"type": "attached", "session_id": SESSION},
                          {"type": "output", "session_id": SESSION, "seq": 1, "data": "ab"},
                          {"type": "output", "session_id": SESSION, "seq": 2, "data": "cd"},
                          binary(b"x" + EURO[:1], 3), binary(EURO[1:] + b"y", 4),
                          binary(b"z" + EURO[:2], 5), COMPLETED]}

    def test_a_terminal_gets_the_bytes_as_they_came_a_cut_character_joined(self):
        node = node_cli.Node(TESTNODE, self.FIXTURE)
        try:
            with job_shell.Terminal(node.env()) as terminal:
                terminal.run([KORVEL, "attach", SESSION])
                self.assertEqual(terminal.event("ended"), 0)
                terminal.drain()
                shown = terminal.shown
                self.assertIn(b"abcdx" + self.EURO + b"yz\xef\xbf\xbd[session", shown)
                self.assertEqual(shown.count(b"\xef\xbf\xbd"), 1)
        finally:
            node.close()

    def test_a_pipe_gets_each_chunk_as_a_line_a_cut_character_joined(self):
        node = node_cli.Node(TESTNODE, self.FIXTURE)
        try:
            code, out, err = node_cli.run(KORVEL, node, ["attach", SESSION])
            self.assertEqual(code, 0)
            self.assertEqual(out, b"ab\ncd\nx\n" + self.EURO + b"y\nz\n\xef\xbf\xbd\n")
            # The banner as it always was where nobody types.
            self.assertIn("Attached to session " + SESSION + ". Streaming output...\n", err)
            self.assertNotIn("Keys stay local", err)
        finally:
            node.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
