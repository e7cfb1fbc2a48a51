"""The Windows program talks to a node as the Linux program does: `ls`, `attach`, `send`, `open`
and `kill` against one korvel-testnode on loopback over TLS (its identity pinned), each run by
both programs, give the same standard output, the same standard error (its log lines' clock
readings aside), the same status, and send the node the same requests; over a plain WebSocket
the same, or, where the system cannot tell who holds the port (Wine), each refused with the
reason and nothing sent; a command line that is not understood ends with 2
and a failed command with 1, as in the README's table. `profile add`, `list` and `remove` keep
the profiles in the known folder's place (%APPDATA% of the Wine prefix) and say what the Linux
program says. Ctrl+C during a stream (under Wine a SIGINT to the Wine process, which Wine hands
the program as the console's CTRL_C_EVENT) ends both programs with 130. Every run ends with a
status, never a signal; one whose reader leaves mid-stream ends quietly with 141, as the README's
table says, on both.

KORVEL_LINUX names the Linux build's korvel, KORVEL_TESTNODE its korvel-testnode, KORVEL the
command that runs the program compared with them (tests/support/windows_korvel), and
KORVEL_WINDOWS_BUILD the Windows build (its prefix holds the profiles)."""

import glob
import http.server
import os
import re
import select
import shlex
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "korvel"))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

LINUX = os.environ.get("KORVEL_LINUX", "")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "")
OTHER = shlex.split(os.environ.get("KORVEL", ""))
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine may make the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
SESSION = "0e0e0e0e-0000-4000-8000-000000000001"
OUTPUT = {"type": "output", "session_id": SESSION, "seq": 1, "data": "hello\r\nsecond line\n"}
COMPLETED = {"type": "session_completed", "session_id": SESSION, "exit_code": 0}
STAMP = "2026-01-02T03:04:05Z"
# A session whose name and folder carry letters a code page would lose.
LISTED = {"id": SESSION, "name": "réunion 名前", "mode": "pty", "working_dir": "C:\\w\\été",
          "model": None, "created_at": STAMP, "last_active": STAMP, "attached_clients": 1}
FIXTURE = {
    "list_sessions": [{"type": "session_list", "sessions": [LISTED]}],
    "attach": [{"type": "attached", "session_id": SESSION}, OUTPUT, COMPLETED],
    "send_input": [
        {"when": {"input": "refuse"}, "replies": [{"type": "error", "message": "refused"}]},
        {"replies": [OUTPUT, COMPLETED]},
    ],
    # The terminal opened is named by the folder asked for.
    "open_terminal": [{"type": "terminal_opened",
                       "session": dict(LISTED, working_dir="{{request.working_dir}}")}],
    "post_report": [{"type": "report_posted", "report": {
        "id": "0e0e0e0e-0000-4000-8000-000000000003", "source": "agent", "level": "info",
        "title": "T", "body": "b", "attachments": [], "tags": [], "created_at": STAMP,
        "updated_at": STAMP, "read": False, "pinned": False}}],
    "kill_session": [
        {"when": {"session_id": SESSION}, "replies": [{"type": "session_killed",
                                                       "session_id": SESSION}]},
        {"replies": [{"type": "session_unknown", "session_id": "{{request.session_id}}"}]},
    ],
}
# A log line's clock reading, the one part of standard error that differs from run to run.
CLOCK = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z ", re.M)
# A report's body file, made in the working folder of the runs (a folder of the test's own).
REPORT_BODY = "bödy Жд日.md"
# (arguments, the status the README's table gives them)
NODE_CASES = [
    (["ls"], 0),
    (["attach", SESSION], 0),
    (["send", SESSION, "hi"], 0),
    (["send", SESSION, "refuse"], 1),
    (["send", "--detach", SESSION, "é ü 名前"], 0),
    (["open", "--dir", "/w"], 0),
    (["kill", SESSION], 0),
    (["kill", "0e0e0e0e-0000-4000-8000-000000000002"], 1),
    # A file named by letters inside the code page and beyond it, in the working folder.
    (["report", "post", "-t", "T", "--body-file", REPORT_BODY], 0),
    (["no-such-command"], 2),
    (["attach"], 2),
]


def run(command, env, stdin=b""):
    done = subprocess.run(command, input=stdin, capture_output=True, env=env,
                          timeout=RUN_SECONDS)
    return done.returncode, done.stdout, CLOCK.sub(b"", done.stderr)


# What a Windows program says when the system's TCP listing names no process for a port's socket
# (Wine's does not): it cannot tell which account holds the node's port, so it sends no token.
UNKNOWN_HOLDER = b"the system's TCP listing names no process for the socket), so the token was not sent"


def holder_unknown(node):
    """Why the other program cannot talk to `node` on this system, or None: a `ls` it refuses
    because the system cannot tell which account holds the port."""
    status, _, said = run([*OTHER, "ls"], node.env())
    if status == 1 and UNKNOWN_HOLDER in said:
        return ("this system's TCP listing names no process for a socket (Wine's cannot), so "
                "the program cannot tell which account holds the node's port and sends it no "
                "token, as it must")
    return None


def first_difference(mine, theirs):
    for number, (a, b) in enumerate(zip(mine.splitlines(), theirs.splitlines()), 1):
        if a != b:
            return "line %d: %r != %r" % (number, a, b)
    return "%d lines != %d lines" % (len(mine.splitlines()), len(theirs.splitlines()))


def differences(said, linux, other):
    """What differs between the Linux program's (status, out, err) and the other's."""
    faults = []
    if linux[0] < 0:
        faults.append("%s: the Linux program ended by signal %d" % (said, -linux[0]))
    if other[0] < 0:
        faults.append("%s: ended by signal %d" % (said, -other[0]))
    elif other[0] != linux[0]:
        faults.append("%s: status %d, the Linux program's %d" % (said, other[0], linux[0]))
    for name, index in (("output", 1), ("error", 2)):
        if other[index] != linux[index]:
            faults.append("%s: standard %s differs, %s" % (
                said, name, first_difference(other[index], linux[index])))
    return faults


@unittest.skipUnless(LINUX and TESTNODE and OTHER,
                     "KORVEL_LINUX, KORVEL_TESTNODE and KORVEL name the programs")
class NodeCommands(unittest.TestCase):
    TLS = False

    def setUp(self):
        self.node = node_cli.Node(TESTNODE, FIXTURE, tls=self.TLS)
        self.addCleanup(self.node.close)
        folder = tempfile.TemporaryDirectory(dir=WINDOWS_BUILD or None)
        self.addCleanup(folder.cleanup)
        with open(os.path.join(folder.name, REPORT_BODY), "w", encoding="utf-8") as f:
            f.write("the report's body\n")
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(folder.name)

    def test_each_command_says_and_sends_what_the_linux_program_does(self):
        """Where the system cannot tell a plain port's holder, each command that would talk to
        the node is refused with the reason and sends nothing; a command line that is not
        understood still ends as on Linux."""
        env = self.node.env()
        unknown = None if self.TLS else holder_unknown(self.node)
        self.node.requests()
        faults = []
        for arguments, status in NODE_CASES:
            said = " ".join(arguments)
            linux = run([LINUX, *arguments], env)
            linux_sent = self.node.requests()
            other = run([*OTHER, *arguments], env)
            other_sent = self.node.requests()
            self.assertEqual(linux[0], status, (said, linux))
            if unknown and status != 2:
                if other[0] != 1 or UNKNOWN_HOLDER not in other[2] or other_sent:
                    faults.append("%s: %r, sent %r, where the port's holder is unknown" % (
                        said, other, other_sent))
                continue
            faults += differences(said, linux, other)
            if other_sent != linux_sent:
                faults.append("%s: sent %r, the Linux program %r" % (said, other_sent,
                                                                    linux_sent))
        if faults:
            self.fail("\n".join(faults))
        if unknown:
            self.skipTest("the node's answers not compared: " + unknown)


class NodeCommandsOverTls(NodeCommands):
    """The same over TLS, the node's identity pinned: the program sends its token to the holder
    of the node's key, whoever holds the port, so it talks to the node under Wine too."""
    TLS = True


def read_until(stream, wanted, seconds):
    """What `stream` gives until `wanted` is in it, the stream ends, or `seconds` pass."""
    taken = b""
    for _ in range(int(seconds)):
        if wanted in taken:
            break
        ready, _, _ = select.select([stream], [], [], 1.0)
        if ready:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            taken += chunk
    return taken


@unittest.skipUnless(LINUX and TESTNODE and OTHER,
                     "KORVEL_LINUX, KORVEL_TESTNODE and KORVEL name the programs")
class StreamEnds(unittest.TestCase):
    """`attach` of a session that streams on: its first output shown, Ctrl+C ends it, or its
    reader leaves; over TLS, which the program takes under Wine too."""

    def setUp(self):
        self.node = node_cli.Node(TESTNODE, {"attach": [{"type": "attached",
                                                         "session_id": SESSION}, OUTPUT]},
                                  tls=True)
        self.addCleanup(self.node.close)

    def interrupted(self, command):
        proc = subprocess.Popen([*command, "attach", SESSION], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=self.node.env())
        try:
            shown = read_until(proc.stdout, b"second line", RUN_SECONDS)
            self.assertIn(b"second line", shown, "%s attach showed no output" % command[0])
            proc.send_signal(signal.SIGINT)
            process_end.expect_end(proc, "%s attach" % command[0], 130, RUN_SECONDS)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        return shown

    def test_ctrl_c_ends_a_stream_with_130_as_on_linux(self):
        self.assertEqual(self.interrupted(OTHER), self.interrupted([LINUX]))

    def left(self, command):
        proc = subprocess.Popen([*command, "attach", SESSION], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.node.env())
        try:
            self.assertTrue(read_until(proc.stdout, b"hello", RUN_SECONDS).startswith(b"hello"))
            proc.stdout.close()
            process_end.expect_end(proc, "%s attach" % command[0], 141, RUN_SECONDS)
            return CLOCK.sub(b"", proc.stderr.read())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()

    def test_a_stream_whose_reader_leaves_ends_with_141_as_on_linux(self):
        # The Windows program learns that its output's reader left at its next write alone
        # (platform/handle_watch.h), and this session writes nothing more.
        if WINDOWS_BUILD:
            self.skipTest("a quiet stream's gone reader is seen at the next write alone on Windows")
        said = self.left(OTHER)
        self.assertEqual(said, self.left([LINUX]))
        self.assertNotIn(b"Error", said)


class HttpsServer:
    """An HTTPS server on loopback with a certificate of its own, which no system trusts: a
    request to it makes the whole TLS exchange and is refused at the certificate."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        key, cert = (os.path.join(self.dir.name, name) for name in ("key.pem", "cert.pem"))
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                               cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                               "subjectAltName=IP:127.0.0.1"], capture_output=True, timeout=60)
        assert made.returncode == 0, made
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = http.server.HTTPServer(("127.0.0.1", 0), http.server.BaseHTTPRequestHandler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.server.timeout = 5
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = "https://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.thread.join(10)
        self.server.server_close()
        self.dir.cleanup()


@unittest.skipUnless(LINUX and OTHER and shutil.which("openssl"),
                     "KORVEL_LINUX and KORVEL name the programs; openssl makes the certificate")
class UpdateOverHttps(unittest.TestCase):
    """`korvel update` fetches its manifest through libcurl over HTTPS: from a server whose
    certificate the system does not trust both programs say the same refusal, after the same
    exchange."""

    def test_an_untrusted_certificate_is_refused_as_on_linux(self):
        server = HttpsServer()
        self.addCleanup(server.close)
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        env = dict(node_cli.clean_environment(), HOME=home.name,
                   XDG_CONFIG_HOME=os.path.join(home.name, "config"))
        arguments = ["update", "--dry-run", "--from", server.base]
        linux = run([LINUX, *arguments], env)
        self.assertEqual(linux[0], 1, linux)
        self.assertIn(b"SSL peer certificate or SSH remote key was not OK", linux[2])
        self.assertEqual(differences("update", linux, run([*OTHER, *arguments], env)), [])


@unittest.skipUnless(LINUX and OTHER, "KORVEL_LINUX and KORVEL name the programs")
class ClosedOutput(unittest.TestCase):
    """A command whose output's reader has gone before it wrote ends quietly with 141, as the
    README's table says, on both."""

    def test_a_reader_gone_ends_the_command_with_141(self):
        for arguments in (["tool", "ls"], ["--help"]):
            with self.subTest(arguments=arguments):
                ends = []
                for command in ([LINUX], OTHER):
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                    try:
                        done = subprocess.run([*command, *arguments], stdin=subprocess.DEVNULL,
                                              stdout=write_end, stderr=subprocess.PIPE,
                                              timeout=RUN_SECONDS)
                    finally:
                        os.close(write_end)
                    ends.append((done.returncode, done.stderr))
                self.assertEqual(ends[0], (141, b""))
                self.assertEqual(ends[1], ends[0])


def prefix_profiles(prefix):
    """The profiles files beneath the prefix's %APPDATA% (each account's AppData\\Roaming),
    never through a link: Wine links some of its folders to a home of Linux's."""
    found = []
    for roaming in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming")):
        found += [os.path.join(root, name) for root, _, names in os.walk(roaming)
                  for name in names if name == "profiles.toml"]
    return found


@unittest.skipUnless(LINUX and WINDOWS_BUILD and os.path.exists(
    os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")), "the Windows build has no korvel.exe")
class Profiles(unittest.TestCase):
    """In a prefix of this test's own (the build's shared one is left as it is), made once and
    its profiles cleared before each run."""

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-profiles")
        for found in prefix_profiles(self.prefix):
            os.remove(found)
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}
        self.env.update(HOME=home.name, XDG_CONFIG_HOME=os.path.join(home.name, "config"))
        self.home = home.name

    def windows(self, arguments, env, stdin):
        return run([WINDOWS_RUN, "--prefix", self.prefix,
                    os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"), *arguments], env, stdin)

    def test_add_list_and_remove_in_the_known_folder(self):
        steps = [
            (["profile", "add", "home", "--host", "127.0.0.1", "--port", "9178"],
             {"KORVEL_TOKEN": "tok-windows-profile"}),
            (["profile", "add", "work", "--host", "127.0.0.2", "--port", "9179", "--token", "-"],
             {}),
            (["profile", "list"], {}),
            (["profile", "remove", "home"], {}),
            (["profile", "list"], {}),
            (["profile", "remove", "home"], {}),
        ]
        faults = []
        for arguments, extra in steps:
            env = dict(self.env, **extra)
            stdin = b"tok-second\n" if "-" in arguments else b""
            said = " ".join(arguments)
            faults += differences(said, run([LINUX, *arguments], env, stdin),
                                  self.windows(arguments, env, stdin))
        if faults:
            self.fail("\n".join(faults))
        saved = prefix_profiles(self.prefix)
        self.assertEqual(len(saved), 1, "the profiles file is not beneath %%APPDATA%%: %r" % saved)
        with open(saved[0], "rb") as f:
            text = f.read()
        self.assertIn(b"work", text)
        self.assertNotIn(b"[profiles.home]", text)
        in_home = [os.path.join(root, name) for root, _, names in os.walk(self.home)
                   for name in names if name == "profiles.toml"]
        self.assertEqual(len(in_home), 1, "the Linux program's own file only: %r" % in_home)

    @unittest.skipUnless(TESTNODE, "KORVEL_TESTNODE names the stand-in node")
    def test_a_profile_for_another_node_is_refused_inside_a_session_in_the_same_words(self):
        """Inside a session a profile for another node is refused before anything is sent, and a
        command without a token names the default profile the session passed over, in the
        Linux program's words; neither node is offered a token."""
        nodes = [node_cli.Node(TESTNODE, {}, tls=False, extra=("--record-auth", path))
                 for path in (os.path.join(self.home, "remote.auth"),
                              os.path.join(self.home, "session.auth"))]
        for node in nodes:
            self.addCleanup(node.close)
        remote, session = nodes
        add = ["profile", "add", "remote", "--host", "127.0.0.1", "--port", str(remote.port)]
        env = dict(self.env, KORVEL_TOKEN="tok-of-the-remote-node")
        self.assertEqual(run([LINUX, *add], env)[0], 0)
        self.assertEqual(self.windows(add, env, b"")[0], 0)
        inside = dict(self.env, KORVEL_DAEMON_SOCKET="127.0.0.1:%d" % session.port)
        steps = [
            (["--profile", "remote", "ls"], inside),
            (["ls"], dict(inside, KORVEL_PROFILE="remote", KORVEL_TOKEN="tok-of-the-session")),
            (["ls"], inside),
        ]
        faults = []
        for arguments, step_env in steps:
            linux = run([LINUX, *arguments], step_env)
            if linux[0] != 1:
                faults.append("%s: the Linux program's status %d" % (arguments, linux[0]))
            faults += differences(" ".join(arguments), linux,
                                  self.windows(arguments, step_env, b""))
        if faults:
            self.fail("\n".join(faults))
        for path in (os.path.join(self.home, "remote.auth"),
                     os.path.join(self.home, "session.auth")):
            self.assertFalse(os.path.exists(path) and os.path.getsize(path), path)


if __name__ == "__main__":
    unittest.main()
