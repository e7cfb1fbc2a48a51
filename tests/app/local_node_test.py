"""The node korvel_app runs on its own machine, through korvel_app --headless: a copy of the
program in a folder of its own, with a script in the place of the `korvel` beside it, and the
stand-in node (korvel-testnode --config) as the `korveld` the runtime starts."""

import json
import os
import shutil
import subprocess
import time
import unittest
import urllib.request

import headless_harness
from headless_harness import App, Home
from netns import run_in_namespace
import root_needs

TESTNODE = os.environ.get("KORVEL_TESTNODE", "korvel-testnode")
VERSION = "1.15.71"

# Stands in for `korvel local-node setup`: records its arguments, writes the node folder.
SETUP_SCRIPT = """#!/bin/sh
here="$(dirname "$0")"
printf '%s\\n' "$*" >> "$here/cli-calls"
verb="$2"
shift 2
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift;;
    --port) port="$2"; shift;;
    --pairing-code-file) cat "$2" > "$here/pairing-seen"; shift;;
  esac
  shift
done
if [ -n "$SLOW_CLI" ]; then
  mkdir "$here/under-way" 2>/dev/null || echo "$verb" >> "$here/overlaps"
  sleep 1
  rmdir "$here/under-way" 2>/dev/null
fi
if [ -n "$FAIL_CLI" ] || [ -e "$here/fail-cli" ]; then
  printf 'working\\nerror: x\\n\\n\\n' >&2; exit 2
fi
if [ -n "$REFUSE_CLI" ]; then printf 'error: %s\\n' "$REFUSE_CLI" >&2; exit 1; fi
if [ -n "$HANG_CLI" ] && [ "$verb" = "$HANG_CLI" ]; then
  sleep 300 &
  echo $! > "$here/hung-child"
  wait
fi
case "$verb" in
  setup)
    mkdir -p "$dir/config" "$dir/bin"
    printf 'port = %s\\nbind = "127.0.0.1"\\ntoken = "local-node-token"\\nmanaged_by_app = true\\n' \\
      "$port" > "$dir/config/config.toml"
    printf '%s\\n' "$VERSION_STAMP" > "$dir/bin/version"
    cp "$here/korveld-template" "$dir/bin/korveld";;
  promote)
    sed -i 's/managed_by_app = true/managed_by_app = false/' "$dir/config/config.toml"
    printf '%s' "${PROMOTE_ANSWER-{\\"started\\":false\\}}";;
  demote)
    sed -i 's/managed_by_app = false/managed_by_app = true/' "$dir/config/config.toml";;
esac
"""

# The node program: records its environment and start, then is the stand-in node.
NODE_SCRIPT = """#!/bin/sh
here="$(dirname "$0")/.."
env > "$here/node-env"
echo $$ > "$here/node-pid"
echo start >> "$here/node-starts"
exec {testnode} "$@"
"""

CRASH_SCRIPT = """#!/bin/sh
echo start >> "$(dirname "$0")/../node-starts"
exit 1
"""


def processes_on(config):
    """The processes whose arguments name the node settings `config` (the node programs of a
    node folder), by pid."""
    wanted = config.encode()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return sorted(found)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalNodeCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.bin = os.path.join(self.home.root, "appbin")
        os.makedirs(self.bin)
        self.app_path = os.path.join(self.bin, "korvel_app")
        shutil.copy2(headless_harness.APP, self.app_path)
        self.dir = os.path.join(self.home.env["XDG_DATA_HOME"], "dev.tessim.korvel", "local-node")
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.cleanup()

    def script(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def install_cli(self, node_script=None):
        self.script("korvel", SETUP_SCRIPT)
        self.script("korveld-template", node_script or NODE_SCRIPT.format(testnode=TESTNODE))

    def lay_out(self, port, node_script=None, stamp=VERSION):
        """A node folder as the set-up leaves it."""
        os.makedirs(os.path.join(self.dir, "config"), exist_ok=True)
        os.makedirs(os.path.join(self.dir, "bin"), exist_ok=True)
        with open(os.path.join(self.dir, "config", "config.toml"), "w") as f:
            f.write('port = %d\nbind = "127.0.0.1"\ntoken = "local-node-token"\n'
                    "managed_by_app = true\n" % port)
        with open(os.path.join(self.dir, "bin", "version"), "w") as f:
            f.write(stamp + "\n")
        path = os.path.join(self.dir, "bin", "korveld")
        with open(path, "w") as f:
            f.write(node_script or NODE_SCRIPT.format(testnode=TESTNODE))
        os.chmod(path, 0o755)

    def start(self, extra_env=None):
        env = {"VERSION_STAMP": VERSION}
        env.update(extra_env or {})
        self.app = App(self.home, program=self.app_path, extra_env=env)
        return self.app

    def status(self):
        return self.app.call("local_runtime_status")["ok"]

    def wait_state(self, wanted, timeout=40):
        deadline = time.monotonic() + timeout
        while True:
            status = self.status()
            if status["state"] == wanted or time.monotonic() > deadline:
                return status
            time.sleep(0.2)

    def node_pid(self, other_than, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(os.path.join(self.dir, "node-pid")) as f:
                    pid = int(f.read().strip() or 0)
            except (FileNotFoundError, ValueError):
                pid = 0
            if (pid and pid != other_than) or time.monotonic() > deadline:
                return pid
            time.sleep(0.05)

    def starts(self):
        try:
            with open(os.path.join(self.dir, "node-starts")) as f:
                return len(f.read().split())
        except FileNotFoundError:
            return 0


class LocalNodeTest(LocalNodeCase):
    def test_without_a_cli_the_runtime_is_unavailable(self):
        port = free_port()
        self.lay_out(port)
        path = os.path.join(self.bin, "korvel")
        for make, unmake in ((lambda: open(path, "w").close(), lambda: os.remove(path)),
                             (lambda: os.mkdir(path), lambda: os.rmdir(path))):
            make()
            self.start()
            self.assertEqual(self.status(), {"state": "unavailable", "dir": self.dir,
                                             "port": port})
            self.assertEqual(self.starts(), 0)
            self.app.close()
            self.app = None
            unmake()

    def test_not_set_up_then_noticed(self):
        self.install_cli()
        self.start()
        self.assertEqual(self.status(), {"state": "not_set_up", "dir": None, "port": None})
        self.lay_out(9300)
        self.assertEqual(self.status(), {"state": "stopped", "dir": self.dir, "port": 9300})

    def test_managed_node_runs_with_a_filtered_environment_and_stops_at_exit(self):
        self.install_cli()
        port = free_port()
        self.lay_out(port)
        self.start({"KORVEL_PLANTED": "no", "OLMET_PLANTED": "no", "korvel_lower": "yes",
                    "INVOCATION_ID": "x"})
        status = self.wait_state("running")
        self.assertEqual(status["state"], "running", status)
        self.assertEqual(status["port"], port)
        deadline = time.monotonic() + 20
        body = None
        while body is None and time.monotonic() < deadline:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/identify" % port,
                                            timeout=2) as answer:
                    body = json.loads(answer.read())
            except OSError:
                time.sleep(0.1)
        self.assertTrue(body["version"].startswith(VERSION), body)
        with open(os.path.join(self.dir, "node-env")) as f:
            names = {line.split("=", 1)[0] for line in f.read().splitlines() if "=" in line}
        self.assertIn("korvel_lower", names)
        for name in ("KORVEL_PLANTED", "OLMET_PLANTED", "INVOCATION_ID"):
            self.assertNotIn(name, names)
        pid = status["pid"]
        self.app.close()
        self.app = None
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)

    def test_the_folders_of_the_program_are_refused_as_found_before_it_runs(self):
        """A folder of the node another account could have written to is refused in words (and
        left as it is: never made private and then used); the user's own are used."""
        data = os.path.dirname(self.dir)
        folders = [data, self.dir, os.path.join(self.dir, "config"), os.path.join(self.dir, "bin")]
        cases = [
            # (what, each folder's mode, the folder made another account's, error)
            ("the user's own", 0o700, None, None),
            ("writable by all", 0o777, None, "is writable by group or others"),
            # The group of the account nobody, which other accounts have as theirs too.
            ("writable by a group others are in", 0o770, None, "is writable by group or others"),
            ("another account's", 0o755, folders[3], "belongs to another user (uid 12345)"),
        ]
        for what, mode, foreign, error in cases:
            with self.subTest(what):
                # A group of others is given only by root: the caller's own private group is
                # its alone, and no refusal.
                if foreign or mode == 0o770:
                    root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
                self.install_cli()
                self.lay_out(free_port())
                for folder in folders:
                    os.chmod(folder, mode)
                    if mode & 0o020 and root_needs.unmet(root_needs.ANOTHER_ACCOUNT) is None:
                        os.chown(folder, -1, 65534)
                if foreign:
                    os.chown(foreign, 12345, 12345)
                try:
                    self.start()
                    if error:
                        status = self.wait_state("failed")
                        self.assertEqual(status["state"], "failed", status)
                        self.assertIn(error, status["error"])
                        if foreign:
                            self.assertIn(foreign, status["error"])
                        self.assertEqual(self.starts(), 0)
                        for folder in folders:
                            self.assertEqual(os.stat(folder).st_mode & 0o7777, mode, folder)
                    else:
                        status = self.wait_state("running")
                        self.assertEqual(status["state"], "running", status)
                        for folder in folders:
                            self.assertEqual(os.stat(folder).st_mode & 0o7777, 0o700, folder)
                finally:
                    if self.app:
                        self.app.close()
                        self.app = None
                    shutil.rmtree(data)

    def test_settings_another_account_could_have_written_are_refused_and_nothing_runs(self):
        """The settings hold the node's token and say whether the desktop runs the node: a file
        of another account (uid 65534), or one others may write, is refused in words."""
        config = os.path.join(self.dir, "config", "config.toml")
        cases = [
            # (what, the change, error)
            ("another account's", lambda: os.chown(config, 65534, 65534),
             "%s belongs to another user (uid 65534)" % config),
            ("writable by others", lambda: os.chmod(config, 0o666),
             "%s is writable by group or others" % config),
        ]
        for what, change, error in cases:
            with self.subTest(what):
                if what == "another account's":
                    root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
                self.install_cli()
                self.lay_out(free_port())
                change()
                try:
                    self.start()
                    status = self.status()
                    self.assertEqual(status["state"], "failed", status)
                    self.assertIn("reading %s: %s" % (config, error), status["error"])
                    self.assertEqual(self.starts(), 0)
                    started = self.app.call("local_node_service_control", {"action": "start"})
                    self.assertIn(error, started.get("err", ""), started)
                    self.assertEqual(self.starts(), 0)
                finally:
                    if self.app:
                        self.app.close()
                        self.app = None
                    shutil.rmtree(os.path.dirname(self.dir))

    def test_the_service_control_stops_and_restarts_the_own_node(self):
        self.install_cli()
        self.lay_out(free_port())
        self.start()
        first = self.wait_state("running")
        self.assertEqual(first["state"], "running", first)
        self.assertIsNone(self.app.call("local_node_service_control", {"action": "stop"})["ok"])
        self.assertEqual(self.status()["state"], "stopped")
        with self.assertRaises(ProcessLookupError):
            os.kill(first["pid"], 0)
        self.assertIsNone(
            self.app.call("local_node_service_control", {"action": "restart"})["ok"])
        again = self.wait_state("running")
        self.assertEqual(again["state"], "running", again)
        self.assertNotEqual(again["pid"], first["pid"])

    def test_an_old_program_is_set_up_again_on_its_own_port(self):
        self.install_cli()
        port = free_port()
        self.lay_out(port, stamp="1.0.0")
        self.start()
        status = self.wait_state("running")
        self.assertEqual(status["state"], "running", status)
        with open(os.path.join(self.bin, "cli-calls")) as f:
            self.assertEqual(f.read(), "local-node setup --dir %s --port %d\n" % (self.dir, port))

    def test_a_node_that_keeps_exiting_is_given_up_at_the_fifth_exit(self):
        self.install_cli(CRASH_SCRIPT)
        self.lay_out(free_port(), node_script=CRASH_SCRIPT)
        self.start()
        status = self.wait_state("failed", timeout=60)
        self.assertEqual(status, {"state": "failed",
                                  "error": "The local node exited 5 times in two minutes "
                                           "(exit code: 1).",
                                  "dir": self.dir, "port": status["port"]})
        self.assertEqual(self.starts(), 5)

    def test_a_node_whose_port_is_held_is_given_up_saying_who_holds_it(self):
        """The node's port held while it starts: by a listener of this account's, and by another
        account's where the test can play one. The node (a program that ends at once, as one that
        cannot listen does) is given up in the words a dial uses for another account's port."""
        import socket
        from other_account_port import CannotPlayAnotherAccount, OtherAccountPort

        def given_up(port):
            self.install_cli(CRASH_SCRIPT)
            self.lay_out(port, node_script=CRASH_SCRIPT)
            try:
                self.start()
                return self.wait_state("failed", timeout=60)
            finally:
                self.app.close()
                self.app = None

        with socket.socket() as own:
            own.bind(("127.0.0.1", 0))
            own.listen()
            port = own.getsockname()[1]
            status = given_up(port)
        self.assertEqual(status["error"], "The local node exited 5 times in two minutes (exit "
                                          "code: 1): port %d on this machine is taken by another "
                                          "program." % port)
        try:
            squatter = OtherAccountPort()
        except CannotPlayAnotherAccount as why:
            self.skipTest(str(why))
        try:
            status = given_up(squatter.port)
        finally:
            received = squatter.finish()
        self.assertEqual(received, b"")
        self.assertEqual(status["error"], "The local node exited 5 times in two minutes (exit "
                                          "code: 1): port %d on this machine is held by uid 65534 "
                                          "(nobody), another account than this one." % squatter.port)


class HandOverTest(LocalNodeCase):
    def calls(self):
        with open(os.path.join(self.bin, "cli-calls")) as f:
            return f.read().splitlines()

    def test_install_gives_a_code_and_runs_the_node(self):
        self.install_cli()
        self.start()
        answer = self.app.call("start_local_node_install")
        self.assertIn("ok", answer, answer)
        code = answer["ok"]["code"]
        self.assertRegex(code, r"^[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){3}$")
        with open(os.path.join(self.bin, "pairing-seen")) as f:
            self.assertEqual(f.read(), code)
        call = self.calls()[0].split()
        self.assertEqual(call[:6], ["local-node", "setup", "--dir", self.dir, "--port", call[5]])
        self.assertEqual(call[6], "--pairing-code-file")
        self.assertFalse(os.path.exists(os.path.dirname(call[7])))
        self.assertEqual(self.wait_state("running")["state"], "running")
        service = self.app.call("local_node_service_status")["ok"]
        self.assertEqual(service, {"installed": True, "user_install": True, "state": "running",
                                   "binary": os.path.join(self.dir, "bin", "korveld"),
                                   "config": os.path.join(self.dir, "config", "config.toml"),
                                   "app_managed": True, "promoted": False})

    def test_an_install_whose_node_does_not_stay_up_says_so(self):
        # (the node program, the answer): a node that ends at once, and one that never listens.
        cases = [(CRASH_SCRIPT, r"^The local node was set up but did not stay up: it ended "
                                r"\(exit code: 1\)\.$"),
                 ("#!/bin/sh\nexec sleep 60\n",
                  r"^The local node was set up and started but did not answer on "
                  r"127\.0\.0\.1:\d+ within 10 s\.$")]
        for script, said in cases:
            with self.subTest(said):
                self.install_cli(script)
                # A port of its own, which the set-up keeps: no other test's node answers there.
                self.lay_out(free_port(), node_script=script)
                self.start()
                try:
                    answer = self.app.call("start_local_node_install")
                    self.assertNotIn("ok", answer)
                    self.assertRegex(answer["err"], said)
                finally:
                    self.app.close()
                    self.app = None
                    shutil.rmtree(os.path.dirname(self.dir))

    def test_setup_failure_answers_the_last_error_line(self):
        self.install_cli()
        self.start({"FAIL_CLI": "1"})
        self.assertEqual(self.app.call("start_local_node_install")["err"],
                         "Setting up the local node failed: error: x")
        self.assertEqual(self.status()["state"], "not_set_up")

    def test_promote_and_hand_back(self):
        self.install_cli()
        port = free_port()
        self.lay_out(port)
        self.start()
        first = self.wait_state("running")
        self.assertIsNone(self.app.call("local_node_promote", {"join": False})["ok"])
        self.assertEqual(self.calls()[-1], "local-node promote --dir %s" % self.dir)
        with self.assertRaises(ProcessLookupError):
            os.kill(first["pid"], 0)
        self.assertEqual(self.status()["state"], "promoted")
        # The service runs the handed-over node, answering once the promote has answered.
        [own] = processes_on(os.path.join(self.dir, "config", "config.toml"))
        self.assertNotEqual(own, first["pid"])
        self.assertEqual(self.app.call("local_node_service_control", {"action": "stop"})["err"],
                         "This node runs on its own and starts with your account. Hand it back "
                         "to the app to control it here.")
        self.assertEqual(self.app.call("local_runtime_status")["ok"]["state"], "promoted")
        os.kill(own, 9)
        self.assertIsNone(self.app.call("local_node_demote")["ok"])
        self.assertEqual(self.calls()[-1], "local-node demote --dir %s" % self.dir)
        self.assertEqual(self.wait_state("running")["state"], "running")

    def test_promote_to_join_hands_over_a_code(self):
        self.install_cli()
        self.lay_out(free_port())
        self.start({"PROMOTE_ANSWER": '{"started":true}'})
        self.wait_state("running")
        code = self.app.call("local_node_promote", {"join": True})["ok"]
        with open(os.path.join(self.bin, "pairing-seen")) as f:
            self.assertEqual(f.read(), code)
        words = self.calls()[-1].split()
        self.assertEqual(words[:5], ["local-node", "promote", "--dir", self.dir, "--network"])
        self.assertEqual(words[5], "--pairing-code-file")
        self.assertFalse(os.path.exists(os.path.dirname(words[6])))
        self.assertEqual(self.status()["state"], "promoted")

    def test_an_unreadable_promote_answer_brings_the_node_back(self):
        self.install_cli()
        self.lay_out(free_port())
        self.start({"PROMOTE_ANSWER": ""})
        self.wait_state("running")
        answer = self.app.call("local_node_promote", {"join": False})
        self.assertTrue(answer["err"].startswith(
            "The bundled korvel CLI gave an unreadable answer: "), answer)



class OneSetUpAtATimeTest(LocalNodeCase):
    """A set-up asked for while one runs (a double click) joins that one: one run of the command
    line, one pairing code for every caller; a change of the folder asked for meanwhile waits
    its turn. The command line's runs are slowed so that the requests meet."""

    def calls(self, verb):
        try:
            with open(os.path.join(self.bin, "cli-calls")) as f:
                return [line for line in f.read().splitlines() if line.split()[1] == verb]
        except FileNotFoundError:
            return []

    def overlaps(self):
        path = os.path.join(self.bin, "overlaps")
        return open(path).read().split() if os.path.exists(path) else []

    def await_set_up_under_way(self):
        deadline = time.monotonic() + 20
        while not os.path.isdir(os.path.join(self.bin, "under-way")):
            self.assertLess(time.monotonic(), deadline, "the set-up never started")
            time.sleep(0.02)

    def end_handed_over_node(self):
        """The node handed over runs on past the application: it is ended here."""
        config = os.path.join(self.dir, "config", "config.toml").encode()
        deadline = time.monotonic() + 20
        while True:
            found = []
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if config in f.read().split(b"\0"):
                            found.append(int(entry))
                except OSError:
                    pass
            if found:
                break
            self.assertLess(time.monotonic(), deadline, "the handed-over node never started")
            time.sleep(0.05)
        for pid in found:
            os.kill(pid, 9)

    def test_requests_at_once_share_one_set_up_and_its_outcome(self):
        self.install_cli()
        self.start({"SLOW_CLI": "1"})
        codes = []
        # (what, the command line fails, the answer every caller gets, the state after)
        rounds = [
            ("from nothing", False, None, "running"),
            ("again while it runs", False, None, "running"),
            ("a failure", True, "Setting up the local node failed: error: x", "stopped"),
            ("after a failure", False, None, "running"),
        ]
        for what, fails, error, state in rounds:
            with self.subTest(what):
                fail_flag = os.path.join(self.bin, "fail-cli")
                if fails:
                    open(fail_flag, "w").close()
                before = len(self.calls("setup"))
                ids = [self.app.start("start_local_node_install") for _ in range(4)]
                answers = [self.app.finish(call, timeout=60) for call in ids]
                if fails:
                    os.remove(fail_flag)
                    self.assertEqual(answers, [{"id": call, "err": error} for call in ids])
                else:
                    code = answers[0].get("ok", {}).get("code")
                    self.assertEqual(answers, [{"id": call, "ok": {"code": code}} for call in ids])
                    with open(os.path.join(self.bin, "pairing-seen")) as f:
                        self.assertEqual(f.read(), code)
                    codes.append(code)
                self.assertEqual(len(self.calls("setup")), before + 1)
                self.assertEqual(self.overlaps(), [])
                self.assertEqual(self.wait_state(state)["state"], state)
        # A request once the set-up has ended runs a set-up of its own, with a code of its own.
        self.assertEqual(len(set(codes)), len(codes), codes)

    def test_a_change_asked_for_during_a_set_up_waits_for_it(self):
        # (command, its arguments, the state after both, the command line's verb it runs: none
        # for a hand-back of the node this application runs already)
        cases = [
            ("local_node_promote", {"join": False}, "promoted", "promote"),
            ("local_node_demote", {}, "running", None),
            ("local_node_service_control", {"action": "stop"}, "stopped", None),
            ("local_node_service_control", {"action": "restart"}, "running", None),
        ]
        for command, args, state, verb in cases:
            with self.subTest(command=command, args=args):
                self.install_cli()
                self.lay_out(free_port())
                self.start({"SLOW_CLI": "1"})
                try:
                    self.assertEqual(self.wait_state("running")["state"], "running")
                    install = self.app.start("start_local_node_install")
                    self.await_set_up_under_way()
                    change = self.app.start(command, args)
                    self.assertIn("code", self.app.finish(install, timeout=60).get("ok", {}))
                    self.assertEqual(self.app.finish(change, timeout=60),
                                     {"id": change, "ok": None})
                    self.assertEqual(self.wait_state(state)["state"], state)
                    self.assertEqual(self.overlaps(), [])
                    if state == "promoted":
                        self.end_handed_over_node()
                    with open(os.path.join(self.bin, "cli-calls")) as f:
                        verbs = [line.split()[1] for line in f.read().splitlines()]
                    self.assertEqual(verbs[-2:] if verb else verbs[-1:],
                                     ["setup", verb] if verb else ["setup"])
                finally:
                    self.app.close()
                    self.app = None
                    shutil.rmtree(os.path.dirname(self.dir))
                    for name in ("cli-calls", "overlaps"):
                        if os.path.exists(os.path.join(self.bin, name)):
                            os.remove(os.path.join(self.bin, name))

    def test_the_command_lines_refusal_is_shown_as_it_said_it(self):
        """Another program's set-up of the folder is the command line's to refuse: its words
        reach the caller whole."""
        self.install_cli()
        self.start({"REFUSE_CLI": "another set-up of %s is under way" % self.dir})
        self.assertEqual(self.app.call("start_local_node_install").get("err"),
                         "Setting up the local node failed: error: another set-up of %s is "
                         "under way" % self.dir)
        self.assertEqual(self.status()["state"], "not_set_up")


# An exit while something waits is over within this, with status 0.
EXIT_LIMIT = 2.0
# Each command that answers at once is answered within this while a command line hangs.
AT_ONCE_LIMIT = 5.0


def zombie_children(pid):
    """The children of `pid` that have ended and were not reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def process_name(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(" ", 2)[1]
    except OSError:
        return None


def gone(pid):
    """Whether the process has ended (a zombie of another parent counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class HungCommandLineTest(LocalNodeCase):
    """A bundled command line that never ends holds neither the exit nor the commands that
    answer at once, and what it started ends with it."""

    def hung_child(self, timeout=20):
        path = os.path.join(self.bin, "hung-child")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    pid = int(f.read().strip() or 0)
                if pid:
                    return pid
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.05)
        self.fail("the command line never started")

    def timed_exit(self):
        app, self.app = self.app, None
        began = time.monotonic()
        app.close()
        took = time.monotonic() - began
        print("%s: ended in %.2f s" % (self.id(), took))
        self.assertLess(took, EXIT_LIMIT)
        return app

    def assert_at_once_commands_answer(self):
        for command, expected, answer, took in headless_harness.time_at_once_commands(
                self.app, AT_ONCE_LIMIT):
            with self.subTest(command=command):
                print("%s: %s answered in %.3f s" % (self.id(), command, took))
                self.assertEqual(answer.get("ok", "missing"), expected, answer)

    def assert_ended(self, pid):
        deadline = time.monotonic() + 5
        while not gone(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(gone(pid), "what the command line started still runs")

    def test_a_hung_refresh_at_the_start_holds_no_exit(self):
        self.install_cli()
        self.lay_out(free_port(), stamp="1.0.0")
        self.start({"HANG_CLI": "setup"})
        child = self.hung_child()
        self.assert_at_once_commands_answer()
        self.timed_exit()
        self.assert_ended(child)

    def test_a_hung_promote_holds_no_exit_and_answers_the_applications_end(self):
        self.install_cli()
        self.lay_out(free_port())
        self.start({"HANG_CLI": "promote"})
        self.assertEqual(self.wait_state("running")["state"], "running")
        promote = self.app.start("local_node_promote", {"join": False})
        child = self.hung_child()
        self.assert_at_once_commands_answer()
        app = self.timed_exit()
        answers = [json.loads(text) for text in app.raw]
        self.assertNotIn({"id": promote, "ok": None}, answers)
        for answer in answers:
            if answer.get("id") == promote:
                self.assertEqual(answer, {"id": promote, "err": "the application is closing"})
        self.assert_ended(child)


class PromotedNodeTest(LocalNodeCase):
    def managed_pid(self):
        """The pid of the node the application runs, once that node has written it."""
        pid = self.wait_state("running")["pid"]
        path = os.path.join(self.dir, "node-pid")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    if f.read().strip() == str(pid):
                        return pid
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        self.fail("the application's node never started")

    def test_a_promoted_node_that_ends_is_reaped(self):
        self.install_cli()
        self.lay_out(free_port())
        self.start()
        for round_ in range(2):
            with self.subTest(round=round_):
                previous = self.managed_pid()
                os.remove(os.path.join(self.dir, "node-pid"))
                self.assertIsNone(self.app.call("local_node_promote", {"join": False})["ok"])
                [own] = processes_on(os.path.join(self.dir, "config", "config.toml"))
                self.assertNotEqual(own, previous)
                os.kill(own, 9)
                self.assertIsNone(self.app.call("local_node_demote")["ok"])
        self.managed_pid()
        deadline = time.monotonic() + 10
        while zombie_children(self.app.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = {pid: process_name(pid) for pid in zombie_children(self.app.proc.pid)}
        self.assertEqual(left, {})

# Stands in for `korvel install` as pkexec runs it for a repair.
INSTALL_SCRIPT = """#!/bin/sh
here="$(dirname "$0")"
printf '%s\\n' "$*" >> "$here/cli-calls"
[ "$1" = install ] || exit 3
cat "$5" > "$here/pairing-seen"
printf '%s' "$5" > "$here/pairing-path"
if [ -n "$FAIL_INSTALL" ]; then
  printf 'checking\\nerror: korveld is already installed here\\n\\n' >&2
  exit 1
fi
"""


class RepairTest(LocalNodeCase):
    def start_with(self, **env):
        stubs = os.path.join(self.home.root, "stubs")
        os.makedirs(stubs, exist_ok=True)
        with open(os.path.join(stubs, "pkexec"), "w") as f:
            f.write('#!/bin/sh\necho "$@" > "%s/pkexec-args"\n[ -n "$DISMISS" ] && exit 126\n'
                    'exec "$@"\n' % self.home.root)
        os.chmod(os.path.join(stubs, "pkexec"), 0o755)
        self.script("korvel", INSTALL_SCRIPT)
        env["PATH"] = stubs + ":" + self.home.env["PATH"]
        self.start(env)

    def repair(self):
        return self.app.call("repair_local_node")

    def seen(self, name):
        with open(os.path.join(self.bin, name)) as f:
            return f.read()

    def test_the_installer_runs_as_root_with_a_fresh_code(self):
        self.start_with()
        self.assertIsNone(self.repair()["ok"])
        path = self.seen("pairing-path")
        with open(os.path.join(self.home.root, "pkexec-args")) as f:
            self.assertEqual(f.read().split(), [os.path.join(self.bin, "korvel"), "install",
                                               "--non-interactive", "--reinstall",
                                               "--pairing-code-file", path,
                                               "--error-file",
                                               os.path.join(os.path.dirname(path),
                                                            "installer-error")])
        self.assertRegex(self.seen("pairing-seen"),
                         r"^[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){3}$")
        self.assertFalse(os.path.exists(os.path.dirname(path)))

    def test_no_installer_another_account_may_change_is_run_as_root(self):
        """The command line beside the application is what root runs: in a folder whose access
        list lets another account write it, pkexec is not asked to run it, and the refusal says
        why."""
        if shutil.which("setfacl") is None:
            self.skipTest("setfacl is not installed (Debian's package acl)")
        self.start_with()
        os.chmod(self.bin, 0o755)
        subprocess.run(["setfacl", "-m", "u:65534:rwx", self.bin], check=True)
        cli = os.path.join(self.bin, "korvel")
        self.assertEqual(
            self.repair()["err"],
            "Could not start the Korvel installer (pkexec): running %s: not using %s: another "
            "account may write its folder %s (mode 0775; its access list lets uid 65534 write "
            "it)" % (cli, cli, self.bin))
        self.assertFalse(os.path.exists(os.path.join(self.home.root, "pkexec-args")))

    def test_refusals(self):
        for env, text in (({"DISMISS": "1"}, "Setup was cancelled at the administrator prompt."),
                          ({"FAIL_INSTALL": "1"},
                           "The installer did not finish: error: korveld is already installed "
                           "here")):
            with self.subTest(text=text):
                self.start_with(**env)
                self.assertEqual(self.repair()["err"], text)
                if "FAIL_INSTALL" in env:
                    self.assertFalse(os.path.exists(os.path.dirname(self.seen("pairing-path"))))
                self.app.close()
                self.app = None

    def test_without_a_cli(self):
        self.start()
        self.assertTrue(self.repair()["err"].startswith(
            "This build of the app carries no Korvel node."))

class InstalledServiceTest(LocalNodeCase):
    def test_no_node_anywhere(self):
        self.start()
        self.assertIsNone(self.app.call("local_node_service_status")["ok"])
        self.assertEqual(self.app.call("local_node_service_control", {"action": "start"})["err"],
                         "No Korvel node is installed on this PC.")

    @unittest.skipIf(os.path.isdir("/run/systemd/system"), "the supervised backend's case")
    def test_the_kind_of_installed_daemon(self):
        self.start()
        self.assertEqual(self.app.call("local_daemon_kind")["ok"], "none")
        units = os.path.join(self.home.env["XDG_CONFIG_HOME"], "systemd", "user")
        os.makedirs(units)
        with open(os.path.join(units, "olmetd.service"), "w") as f:
            f.write("[Service]\nExecStart=/bin/true\n")
        self.assertEqual(self.app.call("local_daemon_kind")["ok"], "olmetd")
        with open(os.path.join(units, "korveld.service"), "w") as f:
            f.write("[Service]\nExecStart=/bin/true\n")
        self.assertEqual(self.app.call("local_daemon_kind")["ok"], "korveld")

    def test_a_user_install_reports_and_controls_through_its_cli(self):
        folder = os.path.join(self.home.env["XDG_DATA_HOME"], "korvel")
        os.makedirs(folder)
        cli = os.path.join(folder, "korvel")
        with open(cli, "w") as f:
            f.write('#!/bin/sh\nif [ "$2" = status ]; then '
                    'echo \'{"installed":true,"user_install":true,"state":"running"}\'; '
                    'exit 0; fi\nprintf "a\\nb\\nc\\nd\\n" >&2; exit 1\n')
        os.chmod(cli, 0o755)
        self.start()
        self.assertEqual(self.app.call("local_node_service_status")["ok"],
                         {"installed": True, "user_install": True, "state": "running",
                          "binary": None, "config": None, "app_managed": False,
                          "promoted": False})
        self.assertEqual(self.app.call("local_node_service_control", {"action": "stop"})["err"],
                         "b c d")

    def test_a_user_install_of_the_daemon_alone_is_asked_of_through_the_cli_beside_the_app(self):
        # What `korvel install --user` leaves: the daemon in the user's folder, no CLI beside it.
        folder = os.path.join(self.home.env["XDG_DATA_HOME"], "korvel")
        os.makedirs(folder)
        daemon = os.path.join(folder, "korveld")
        with open(daemon, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(daemon, 0o755)
        self.script("korvel", '#!/bin/sh\necho "$@" >> "$(dirname "$0")/cli-args"\n'
                              'if [ "$2" = status ]; then echo \'{"installed":true,'
                              '"user_install":true,"state":"running","binary":"%s"}\'; fi\n'
                    % daemon)
        self.start()
        self.assertEqual(self.app.call("local_node_service_status")["ok"],
                         {"installed": True, "user_install": True, "state": "running",
                          "binary": daemon, "config": None, "app_managed": False,
                          "promoted": False})
        self.assertIsNone(self.app.call("local_node_service_control", {"action": "stop"})["ok"])
        with open(os.path.join(self.bin, "cli-args")) as f:
            said = f.read().splitlines()
        self.assertEqual(said,
                         ["daemon status --json", "daemon status --json", "daemon stop"])

    def test_a_machine_install_is_controlled_as_root_through_the_prompt(self):
        machine = os.path.join(self.home.root, "machine")
        folder = os.path.join(machine, "opt", "korvel")
        os.makedirs(folder)
        cli = os.path.join(folder, "korvel")
        with open(cli, "w") as f:
            f.write('#!/bin/sh\nif [ "$2" = status ]; then '
                    'echo \'{"installed":true,"user_install":false,"state":"stopped"}\'; '
                    'exit 0; fi\nexit "${FAIL:-0}"\n')
        os.chmod(cli, 0o755)
        stubs = os.path.join(self.home.root, "stubs")
        os.makedirs(stubs)
        with open(os.path.join(stubs, "pkexec"), "w") as f:
            f.write('#!/bin/sh\necho "$@" > "%s/pkexec-args"\n[ -n "$DISMISS" ] && exit 126\n'
                    'exec "$@"\n' % self.home.root)
        os.chmod(os.path.join(stubs, "pkexec"), 0o755)
        for env, answer in (({}, {"ok": None}),
                            ({"DISMISS": "1"}, {"err": "Cancelled at the administrator prompt."}),
                            ({"FAIL": "3"}, {"err": "`korvel daemon restart` failed (exit code 3). "
                                                    "Run it with root rights (sudo) to see why."})):
            with self.subTest(env=env):
                self.start(dict(env, KORVEL_SYSTEM_ROOT=machine,
                                PATH=stubs + ":" + self.home.env["PATH"]))
                try:
                    said = self.app.call("local_node_service_control", {"action": "restart"})
                    said.pop("id", None)
                    self.assertEqual(said, answer)
                    with open(os.path.join(self.home.root, "pkexec-args")) as f:
                        self.assertEqual(f.read().split(), [cli, "daemon", "restart"])
                finally:
                    self.app.close()
                    self.app = None

    def test_a_failing_cli_is_quoted_by_its_last_three_non_blank_lines(self):
        folder = os.path.join(self.home.env["XDG_DATA_HOME"], "korvel")
        os.makedirs(folder)
        said = os.path.join(folder, "said")
        cli = os.path.join(folder, "korvel")
        with open(cli, "w") as f:
            f.write('#!/bin/sh\ncat "$(dirname "$0")/said" >&2\nexit 1\n')
        os.chmod(cli, 0o755)
        self.start()
        cases = [
            (b"a\nb\nc\n\n\n", "a b c"),
            (b"x\n\n\n\n", "x"),
            (b"a\n \nb\n\t\r\nc\n", "a b c"),
            (b"a\r\n\r\n  b  \r\nc\r\nd\r\n", "b   c d"),
            (b"\n \n", ""),
            (b"", ""),
            (b"bad \xff byte\n\n", "bad \ufffd byte"),
        ]
        for output, excerpt in cases:
            with self.subTest(output=output):
                with open(said, "wb") as f:
                    f.write(output)
                self.assertEqual(self.app.call("local_node_service_status").get("err"),
                                 "`korvel daemon status` failed: %s. Update the CLI with "
                                 "`korvel update`." % excerpt)


# A private /run in a mount namespace of its own that says systemd runs this machine.
SYSTEMD_SETUP = "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system"


class UnderSystemd(unittest.TestCase):
    def test_the_daemon_kind_asks_systemctl_within_the_commands_scope(self):
        run_in_namespace(self, SYSTEMD_SETUP, "systemd_scenarios", flags="-rm")


if __name__ == "__main__":
    unittest.main()
