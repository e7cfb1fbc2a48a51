#!/usr/bin/env python3
"""A profile's token goes only to the node it is for. Inside a node-started session (the session's
node named by KORVEL_DAEMON_SOCKET) the socket stands before a profile's host and port: a command
that names a profile for another node (by --profile or KORVEL_PROFILE, plain or TLS, with or
without the session's KORVEL_TOKEN) is refused in words before anything is sent to either node;
one whose profile is for the session's node, or that names the node with --host and --port, goes
on as before. This machine's node's token (its access file's, its settings') and a session's
credential (KORVEL_TOKEN inside a session) go only to their own nodes: another node named by
--host or --port is refused in words before anything is sent, unless a token is given for it.
Stand-in nodes on loopback record every token offered to them (--record-auth) and
every request after it (--record). Usage: profile_node_test.py KORVEL TESTNODE"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = TESTNODE = None
REMOTE_TOKEN = "token-of-the-remote-node"
SECURE_TOKEN = "token-of-the-tls-node"
FAR_TOKEN = "token-of-a-node-far-away"
HERE_TOKEN = "token-of-the-session-node"
SESSION_TOKEN = "kv01.credential-of-the-session"


class StandIn:
    """A stand-in node with a token of its own, recording the tokens offered to it and the
    requests it is sent once authenticated."""

    def __init__(self, token, extra=()):
        self.dir = tempfile.TemporaryDirectory()
        self.auth_path = os.path.join(self.dir.name, "auth.jsonl")
        self.record_path = os.path.join(self.dir.name, "record.jsonl")
        self.seen = {self.auth_path: 0, self.record_path: 0}
        self.tls = "--tls" in extra
        self.proc = subprocess.Popen(
            [TESTNODE, "--host", "127.0.0.1", "--port", "0", "--token", token, "--record-auth",
             self.auth_path, "--record", self.record_path, "--exit-on-stdin-close", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("listening on "), line
        self.port = int(line.rsplit(":", 1)[1])
        if self.tls:
            said = self.proc.stdout.readline().decode().split()
            assert said[:1] == ["identity"] and len(said) == 2, said

    def _new_lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            f.seek(self.seen[path])
            text = f.read()
        whole = text[:text.rfind(b"\n") + 1]
        self.seen[path] += len(whole)
        return [json.loads(line) for line in whole.decode().splitlines() if line.strip()]

    def tokens(self):
        """The tokens offered since the last call, in order."""
        return [line["auth"] for line in self._new_lines(self.auth_path)]

    def requests(self):
        """The types of the requests sent since the last call, in order."""
        return [line.get("type") for line in self._new_lines(self.record_path)]

    def close(self):
        try:
            self.proc.stdin.close()
            process_end.expect_end(self.proc, "korvel-testnode", 0, 10)
        finally:
            self.proc.stdout.close()
            self.dir.cleanup()


def token_required(second, third):
    return ("error: a daemon token is required for this command: set KORVEL_TOKEN (or "
            "OLMET_TOKEN), or pass --token\n" + second + third)


class ProfileNodes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nodes = {}
        try:
            cls.nodes["remote"] = StandIn(REMOTE_TOKEN)
            cls.nodes["secure"] = StandIn(SECURE_TOKEN, ("--tls",))
            # The session's node: its own token, and the credential it gave the session.
            cls.nodes["session"] = StandIn(HERE_TOKEN, ("--session-token", SESSION_TOKEN))
        except BaseException:
            cls.tearDownClass()
            raise
        cls.remote = "127.0.0.1:%d" % cls.nodes["remote"].port
        cls.secure = "127.0.0.1:%d" % cls.nodes["secure"].port
        cls.socket = "127.0.0.1:%d" % cls.nodes["session"].port

    @classmethod
    def tearDownClass(cls):
        for node in cls.nodes.values():
            node.close()

    def setUp(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        self.env = node_cli.clean_environment()
        self.env.update(HOME=home.name, XDG_CONFIG_HOME=os.path.join(home.name, "config"),
                        KORVEL_SYSTEM_ROOT=os.path.join(home.name, "sysroot"),
                        KORVEL_LOG="error")
        # The first profile saved is the default one.
        for name, token, args in [
                ("remote", REMOTE_TOKEN, ["--host", "127.0.0.1", "--port",
                                          str(self.nodes["remote"].port)]),
                ("secure", SECURE_TOKEN, ["--host", "127.0.0.1", "--port",
                                          str(self.nodes["secure"].port), "--tls"]),
                # A node of another machine: TLS by its host, never dialled here.
                ("far", FAR_TOKEN, ["--host", "far.invalid"]),
                ("here", HERE_TOKEN, ["--host", "127.0.0.1", "--port",
                                      str(self.nodes["session"].port)])]:
            status, _, err = self.korvel(["profile", "add", name, *args], KORVEL_TOKEN=token)
            self.assertEqual(status, 0, err)
        self.received()  # what the nodes were sent before: nothing of this case's

    def korvel(self, args, **env):
        done = subprocess.run([KORVEL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              env={**self.env, **env}, timeout=node_cli.PROGRAM_LIMIT)
        process_end.no_signal(done, "korvel " + " ".join(args))
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def received(self):
        """Each node's tokens and requests since the last call."""
        return {name: (node.tokens(), node.requests()) for name, node in self.nodes.items()}

    def nothing_but(self, **got):
        return {name: got.get(name, ([], [])) for name in self.nodes}

    def session(self, **env):
        return {"KORVEL_DAEMON_SOCKET": self.socket, **env}

    def refusal(self, name, profile_node, named_by_environment=False, whose=None):
        named = "'%s' (KORVEL_PROFILE)" % name if named_by_environment else "'%s'" % name
        dialled = (("this Korvel session's node %s (KORVEL_DAEMON_SOCKET)" % self.socket)
                   if whose is None else
                   "%s, whose %s comes from this Korvel session's KORVEL_DAEMON_SOCKET" % whose)
        host, port = profile_node.rsplit(":", 1)
        return ("Error: profile %s is for %s, not for %s, so nothing was sent.\n"
                "To reach the profile's node: korvel --profile %s --host %s --port %s <command>, "
                "or run the command outside the session. For the session's node, %s.\n"
                % (named, profile_node, dialled, name, host, port,
                   "unset KORVEL_PROFILE" if named_by_environment else "leave out --profile"))

    def test_a_profile_for_another_node_is_refused_inside_a_session_before_anything_is_sent(self):
        session_port = self.socket.rsplit(":", 1)[1]
        cases = [
            ("--profile, no session token", ["--profile", "remote"], self.session(),
             self.refusal("remote", self.remote)),
            ("KORVEL_PROFILE, no session token", [], self.session(KORVEL_PROFILE="remote"),
             self.refusal("remote", self.remote, named_by_environment=True)),
            ("--profile beside the session's token", ["--profile", "remote"],
             self.session(KORVEL_TOKEN=SESSION_TOKEN), self.refusal("remote", self.remote)),
            ("a TLS profile by KORVEL_PROFILE beside the session's token", [],
             self.session(KORVEL_TOKEN=SESSION_TOKEN, KORVEL_PROFILE="secure"),
             self.refusal("secure", self.secure, named_by_environment=True)),
            ("a TLS profile by --profile", ["--profile", "secure"], self.session(),
             self.refusal("secure", self.secure)),
            ("a profile whose host takes TLS, over the session's plain socket",
             ["--profile", "far"], self.session(), self.refusal("far", "far.invalid:9178")),
            ("a host option with the session's port", ["--profile", "remote", "--host",
                                                       "127.0.0.1"], self.session(),
             self.refusal("remote", self.remote,
                          whose=("127.0.0.1:" + session_port, "port"))),
        ]
        for what, args, env, words in cases:
            with self.subTest(what):
                status, out, err = self.korvel([*args, "ls"], **env)
                # Which node was offered which token, beside the words: none, none.
                self.assertEqual((status, out, err, self.received()),
                                 (1, "", words, self.nothing_but()))

    def test_a_profile_reaches_its_own_node_and_explicit_options_stay_as_they_were(self):
        cases = [
            ("a profile for the session's node", ["--profile", "here"], self.session(),
             {"session": ([HERE_TOKEN], ["list_sessions"])}),
            ("the session's token over the profile's, to the session's node", [],
             self.session(KORVEL_TOKEN=SESSION_TOKEN, KORVEL_PROFILE="here"),
             {"session": ([SESSION_TOKEN], ["list_sessions"])}),
            ("no profile named: the session's token to the session's node", [],
             self.session(KORVEL_TOKEN=SESSION_TOKEN),
             {"session": ([SESSION_TOKEN], ["list_sessions"])}),
            ("--host and --port beside the profile", ["--profile", "remote", "--host",
                                                      "127.0.0.1", "--port",
                                                      str(self.nodes["remote"].port)],
             self.session(), {"remote": ([REMOTE_TOKEN], ["list_sessions"])}),
            ("--host and --port beside a TLS profile, over TLS",
             ["--profile", "secure", "--host", "127.0.0.1", "--port",
              str(self.nodes["secure"].port)], self.session(),
             {"secure": ([SECURE_TOKEN], ["list_sessions"])}),
            ("--host, --port and --token inside a session",
             ["--host", "127.0.0.1", "--port", str(self.nodes["remote"].port), "--token",
              REMOTE_TOKEN], self.session(KORVEL_TOKEN=SESSION_TOKEN),
             {"remote": ([REMOTE_TOKEN], ["list_sessions"])}),
            ("--profile outside a session", ["--profile", "remote"], {},
             {"remote": ([REMOTE_TOKEN], ["list_sessions"])}),
            ("the default profile outside a session", [], {},
             {"remote": ([REMOTE_TOKEN], ["list_sessions"])}),
            ("a TLS profile by KORVEL_PROFILE outside a session", [],
             {"KORVEL_PROFILE": "secure"}, {"secure": ([SECURE_TOKEN], ["list_sessions"])}),
        ]
        for what, args, env, got in cases:
            with self.subTest(what):
                status, out, err = self.korvel([*args, "ls"], **env)
                self.assertEqual((status, out, self.received()),
                                 (0, "No active sessions.\n", self.nothing_but(**got)), err)

    def test_without_a_token_the_words_name_the_default_profile_the_session_passed_over(self):
        status, out, err = self.korvel(["ls"], **self.session())
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, token_required(
            "       (no token found in the local korveld config; the default profile 'remote' has "
            "one, but a Korvel session passes the default profile over: its commands go to the "
            "session's node %s (KORVEL_DAEMON_SOCKET))\n" % self.socket,
            "       To use the profile: korvel --profile remote --host 127.0.0.1 --port %d "
            "<command>\n" % self.nodes["remote"].port))
        self.assertNotIn(REMOTE_TOKEN, err)
        self.assertEqual(self.received(), self.nothing_but())
        # A default profile for the session's node: named, it goes as it is.
        status, _, err = self.korvel(["profile", "use", "here"])
        self.assertEqual(status, 0, err)
        status, out, err = self.korvel(["ls"], **self.session())
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.endswith(
            "'here' has one, but a Korvel session passes the default profile over: its commands "
            "go to the session's node %s (KORVEL_DAEMON_SOCKET))\n"
            "       To use the profile: korvel --profile here <command>\n" % self.socket), err)
        self.assertEqual(self.received(), self.nothing_but())


# The node of this machine, as the command line finds it with nothing named: its settings'
# port and token.
LOCAL_TOKEN = "token-of-this-machines-node"


class TheLocalNodesToken(unittest.TestCase):
    """The token of this machine's own node (its settings', taken when nothing else gives one) and
    a session's credential (KORVEL_TOKEN inside a session) are secrets of one node: another node
    the options name is offered neither."""

    @classmethod
    def setUpClass(cls):
        cls.nodes = {}
        try:
            cls.nodes["local"] = StandIn(LOCAL_TOKEN, ("--session-token", SESSION_TOKEN))
            cls.nodes["other"] = StandIn(REMOTE_TOKEN)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for node in cls.nodes.values():
            node.close()

    def setUp(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        self.env = node_cli.clean_environment()
        config = os.path.join(home.name, "config")
        self.env.update(HOME=home.name, XDG_CONFIG_HOME=config,
                        KORVEL_SYSTEM_ROOT=os.path.join(home.name, "sysroot"), KORVEL_LOG="error")
        os.makedirs(os.path.join(config, "korvel"), mode=0o700)
        os.chmod(config, 0o700)
        # Its settings, and the access file it writes for this account: the same node's.
        local_port = self.nodes["local"].port
        for name, text in (("config.toml", 'port = %d\ntoken = "%s"\n' % (local_port, LOCAL_TOKEN)),
                           ("local-daemon.toml", 'host = "127.0.0.1"\nport = %d\ntoken = "%s"\n'
                            % (local_port, LOCAL_TOKEN))):
            path = os.path.join(config, "korvel", name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o600)
        self.local = "127.0.0.1:%d" % local_port
        self.other_port = str(self.nodes["other"].port)
        self.received()

    korvel = ProfileNodes.korvel
    received = ProfileNodes.received

    def session(self, **env):
        return {"KORVEL_DAEMON_SOCKET": self.local, "KORVEL_TOKEN": SESSION_TOKEN, **env}

    def refusal(self, host, named_by, leave_out, in_session=False, prefix="Error"):
        other = "%s:%s" % (host, self.other_port)
        return ("%s: no token is known for %s, the node %s, so nothing was sent: %s is for %s.\n"
                "To reach %s: pass --token, or save a profile for it (korvel profile add <name> "
                "--token <token> --host %s --port %s) and use %s. For %s, %s.\n"
                % (prefix, other, named_by,
                   "this Korvel session's credential (KORVEL_TOKEN)" if in_session
                   else "this machine's node's token", self.local, other, host, self.other_port,
                   "korvel --profile <name> --host %s --port %s <command>" % (host, self.other_port)
                   if in_session else "korvel --profile <name> <command>",
                   "the session's node" if in_session else "this machine's node", leave_out))

    def test_the_local_nodes_token_goes_to_the_local_node(self):
        local_port = str(self.nodes["local"].port)
        for what, args, env in (
                ("nothing named", ["ls"], {}),
                ("the very node by --port", ["--port", local_port, "ls"], {}),
                ("the very node by --host and --port",
                 ["--host", "127.0.0.1", "--port", local_port, "ls"], {}),
                ("daemon link to the very node", ["--port", local_port, "daemon", "link"], {}),
                ("a node list of the very node, which stands before --port",
                 ["--nodes", self.local, "--port", self.other_port, "ls"], {})):
            with self.subTest(what):
                status, _, err = self.korvel(args, **env)
                got = self.received()
                self.assertEqual(got["local"][0], [LOCAL_TOKEN], err)
                self.assertEqual(got["other"], ([], []), err)
        # The session's credential to the session's node, named or in a node list (which stands
        # before --port).
        for args in (["--port", local_port, "ls"],
                     ["--nodes", self.local, "--port", self.other_port, "ls"]):
            with self.subTest(args):
                status, out, err = self.korvel(args, **self.session())
                self.assertEqual((status, out), (0, "No active sessions.\n"), err)
                self.assertEqual(self.received()["local"][0], [SESSION_TOKEN])

    def test_another_node_named_by_the_options_is_offered_no_token_of_this_machines_node(self):
        port = ["--port", self.other_port]
        both = ["--host", "127.0.0.1", *port]
        for what, args, env, words in (
                ("a connected command by --port", [*port, "ls"], {},
                 self.refusal("127.0.0.1", "--port names", "leave out --port")),
                ("a connected command by --host and --port",
                 ["--host", "localhost", *port, "ls"], {},
                 self.refusal("localhost", "--host and --port name",
                              "leave out --host and --port")),
                ("daemon link by --port", [*port, "daemon", "link"], {},
                 self.refusal("127.0.0.1", "--port names", "leave out --port")),
                ("a report command by --port", [*port, "report", "ls"], {},
                 self.refusal("127.0.0.1", "--port names", "leave out --port", prefix="error")),
                ("a tool by --host and --port", [*both, "tool", "call", "korvel_list_sessions",
                                                 "{}"], {},
                 self.refusal("127.0.0.1", "--host and --port name",
                              "leave out --host and --port")),
                ("a connected command inside a session by --port", [*port, "ls"], self.session(),
                 self.refusal("127.0.0.1", "--port names", "leave out --port", in_session=True)),
                ("daemon link inside a session by --host and --port", [*both, "daemon", "link"],
                 self.session(), self.refusal("127.0.0.1", "--host and --port name",
                                              "leave out --host and --port", in_session=True)),
                ("a tool inside a session by --host and --port",
                 [*both, "tool", "call", "korvel_list_sessions", "{}"], self.session(),
                 self.refusal("127.0.0.1", "--host and --port name", "leave out --host and --port",
                              in_session=True))):
            with self.subTest(what):
                status, out, err = self.korvel(args, **env)
                self.assertEqual((status, out, err), (1, "", words))
                got = self.received()
                self.assertEqual((got["other"], got["local"]), (([], []), ([], [])), err)

    def test_another_node_gets_the_token_given_for_it(self):
        port = ["--port", self.other_port]
        for what, args, env in (
                ("--token beside --port", [*port, "--token", REMOTE_TOKEN, "ls"], {}),
                ("--token beside --port inside a session", [*port, "--token", REMOTE_TOKEN, "ls"],
                 self.session()),
                ("KORVEL_TOKEN outside a session", [*port, "ls"], {"KORVEL_TOKEN": REMOTE_TOKEN})):
            with self.subTest(what):
                status, out, err = self.korvel(args, **env)
                self.assertEqual((status, out), (0, "No active sessions.\n"), err)
                self.assertEqual(self.received()["other"], ([REMOTE_TOKEN], ["list_sessions"]))
        # A profile for the node named: its token, never the session's credential.
        status, _, err = self.korvel(["profile", "add", "other", "--host", "127.0.0.1", *port],
                                     KORVEL_TOKEN=REMOTE_TOKEN)
        self.assertEqual(status, 0, err)
        status, out, err = self.korvel(["--profile", "other", "--host", "127.0.0.1", *port, "ls"],
                                       **self.session())
        self.assertEqual((status, out), (0, "No active sessions.\n"), err)
        self.assertEqual(self.received(), {"local": ([], []),
                                           "other": ([REMOTE_TOKEN], ["list_sessions"])})


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
