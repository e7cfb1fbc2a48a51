"""korvel_app --headless from outside: the lines, the whole command table and its argument
errors, the build facts, profiles, project UI state, the log, the cloud account against a
loopback stand-in, and the single instance."""

import base64
import json
import os
import shutil
import stat
import subprocess
import time
import unittest

from cloud_stand_in import CloudStandIn
from headless_harness import APP, WINDOWS_FOLDERS, App, AppCase, Home, declared_commands
from session_bus import SessionBus, stand_in_python
import root_needs

def read_file(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


DECLARATIONS = os.environ.get("KORVEL_DECLARATIONS", "../../app/commands/declarations")


def missing(cmd, key):
    return "invalid args `%s` for command `%s`: command %s missing required key %s" % (
        key, cmd, cmd, key)


# Commands that ask this machine's networks as soon as they are called (the subnet scan, multicast
# DNS queries on every link): their cases run in a network namespace of their own
# (tests/app/discovery_namespace_test.py, tests/windows_app/discovery_test.py), never here.
REACH_THE_NETWORK = ("scan_for_daemons",)

class HeadlessCase(unittest.TestCase):
    extra_env = {}

    def setUp(self):
        self.home = Home()
        self.app = App(self.home, self.extra_env)

    def tearDown(self):
        self.app.close()
        self.home.cleanup()

    def ok(self, cmd, args=None):
        answer = self.app.call(cmd, args)
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def err(self, cmd, args=None):
        answer = self.app.call(cmd, args)
        self.assertIn("err", answer, answer)
        return answer["err"]


class Dispatch(HeadlessCase):
    def test_ready_line_and_build_facts(self):
        self.assertEqual(self.app.ready, {"ready": True, "version": "1.15.71"})
        self.assertEqual(self.ok("get_app_version"), "1.15.71")
        self.assertEqual(self.ok("get_app_build_date"), "2026-12-14T00:33:35Z")
        self.assertEqual(self.ok("get_app_platform"), "windows-x64")
        self.assertEqual(self.ok("get_app_artifact_kind"), "app_installer")
        # Commands without value parameters take any payload, bytes included.
        self.assertEqual(self.app.call("get_app_version", body_base64="AAE=")["ok"], "1.15.71")
        # A body that is not base64 is refused, never run as an empty one.
        self.assertEqual(self.app.call("get_app_version", body_base64="not base64!"),
                         {"id": self.app.next_id - 1, "err": "body_base64 is not base64"})
        self.assertEqual(self.ok("get_app_version", [1, 2]), "1.15.71")

    def test_every_declared_name_answers(self):
        commands = declared_commands(DECLARATIONS)
        self.assertNotEqual(commands, {})
        for name in REACH_THE_NETWORK:
            self.assertIn(name, commands)
        for name, (mode, params) in sorted(commands.items()):
            if name in REACH_THE_NETWORK:
                continue
            answer = self.app.call(name, {})
            self.assertNotEqual(answer.get("err"), "Command %s not found" % name)
            required = [key for key, req in params if req]
            if required:
                self.assertEqual(answer.get("err"), missing(name, required[0]), name)
            else:
                self.assertTrue("ok" in answer or "err" in answer, answer)
                if "err" in answer and answer["err"].endswith("in this build"):
                    self.assertEqual(answer["err"], name + " is not available in this build")

    def test_unknown_names(self):
        for name in ["Connect", "connect ", "conn", "fs_list_", "fs-list", "x" * 6, "x" * 40,
                     "y" * 31, "n" * 5000, "caf\u00e9\u0000\u2028", ""]:
            self.assertEqual(self.app.call(name), {"id": self.app.next_id - 1,
                                                   "err": "Command %s not found" % name})

    def test_argument_errors(self):
        self.assertEqual(self.err("attach_session"), missing("attach_session", "sessionId"))
        self.assertEqual(self.err("attach_session", "garbage"), missing("attach_session", "sessionId"))
        self.assertEqual(self.err("attach_session", [1, 2]), missing("attach_session", "sessionId"))
        self.assertEqual(self.app.call("attach_session", body_base64="AAE=")["err"],
                         "invalid args `sessionId` for command `attach_session`: command "
                         "attach_session expected a value for key sessionId but the IPC call used "
                         "a bytes payload")
        self.assertTrue(self.err("notifications_list", {"sinceMs": None}).startswith(
            "invalid args `sinceMs` for command `notifications_list`: invalid type: null"))
        self.assertEqual(self.err("update_task", {"taskId": "t", "changeProject": True,
                                                  "changeTimeout": False}),
                         missing("update_task", "changeRunAs"))
        self.assertEqual(self.err("update_task", {"taskId": "t", "changeProject": True,
                                                  "changeTimeout": False, "changeRunAs": True}),
                         "invalid character: found `t` at 0")
        # A 64 MiB argument is an argument error like any other, and the program goes on.
        big = "x" * (64 << 20)
        self.assertTrue(self.err("read_app_log", {"limit": big}).startswith(
            "invalid args `limit` for command `read_app_log`: invalid type: string"))
        self.assertEqual(self.ok("get_app_version"), "1.15.71")
        # Lines that are not commands are passed over.
        self.app.send_raw("not json at all")
        self.app.send_raw('{"id":"x","cmd":1}')
        self.assertEqual(self.ok("get_app_version"), "1.15.71")

    def test_record_list_and_map_arguments_are_read_as_their_types(self):
        """Each value is read as its declared type; of several bad ones, the first in the
        command's parameter order is the one reported."""
        uuid = "00000000-0000-4000-8000-000000000001"
        cases = [
            ("agent_create", {"title": "t", "provider": "nope", "settings": 1,
                              "workspaceKind": "x"},
             "provider", "unknown variant `nope`, expected one of `claude`, `codex`, `opencode`, "
                         "`openrouter`"),
            ("agent_create", {"title": "t", "provider": "claude", "workspaceKind": "x"},
             "settings", "command agent_create missing required key settings"),
            ("agent_create", {"title": "t", "provider": "claude", "settings": {},
                              "workspaceKind": "common", "attachments": [{"path": "p"}]},
             "attachments", "missing field `kind`"),
            ("agent_approve_permissions", {"agentId": "a", "requestIds": [],
                                           "answers": {"q": {"a": 1}}, "remember": True},
             "answers", "invalid type: integer `1`, expected a string"),
            ("set_pairing_secret", {"request": {"mode": "generate"}},
             "request", "missing field `single_use`"),
            ("set_pairing_secret", {"request": 5},
             "request", "invalid type: integer `5`, expected internally tagged enum "
                        "PairingSecretRequest"),
            ("get_usage_stats", {"from": 1, "to": 2, "granularity": "week", "requestId": "r"},
             "granularity", "unknown variant `week`, expected one of `minute`, `five_minutes`, "
                            "`fifteen_minutes`, `hour`, `day`"),
            ("factory_import_issues", {"boardId": uuid, "numbers": [3, -1], "requestId": "r"},
             "numbers", "invalid value: integer `-1`, expected u64"),
            ("factory_import_issues", {"boardId": uuid, "numbers": [2.5], "requestId": "r"},
             "numbers", "invalid type: floating point `2.5`, expected u64"),
            ("factory_create_share", {"name": "n", "label": "l", "accountIds": [uuid],
                                      "projectIds": ["nope"], "partnerUsers": [],
                                      "requestId": "r"},
             "projectIds", "UUID parsing failed: invalid character: found `n` at 0"),
            ("set_cluster_feature_config", {"earlyAccess": True, "overrides": {"a": 1}},
             "overrides", "invalid type: integer `1`, expected a boolean"),
            ("patch_cluster_preferences", {"set": [], "unset": 1},
             "set", "invalid type: sequence, expected a map"),
            ("save_project_runners", {"projectId": "p", "entries": [{"id": "x"}]},
             "entries", "missing field `label`"),
            ("scheduled_send_list", {"target": {"kind": "nope"}},
             "target", "unknown variant `nope`, expected one of `agent`, `chat`, `session`"),
            ("scheduled_send_create", {"target": {"kind": "session", "session_id": uuid},
                                       "draft": {}},
             "draft", "missing field `text`"),
            ("claim_session", {"sessionId": "s", "force": False, "reclaimConnectionIds": [],
                               "holder": "x"},
             "holder", 'invalid type: string "x", expected struct ClientIdentity'),
            ("apply_client_update", {"artifact": {}}, "artifact", "missing field `kind`"),
            ("update_cluster_config", {"keyboardShortcuts": {"a": 1}},
             "keyboardShortcuts", "invalid type: integer `1`, expected a string"),
            ("update_project", {"projectId": "p", "runAsUsers": {}, "layouts": {"layouts": 5}},
             "layouts", "invalid type: integer `5`, expected a sequence"),
            ("create_project", {"name": "n", "workingDir": "/w", "runAsUsers": []},
             "runAsUsers", "invalid type: sequence, expected a map"),
            ("set_trust_zones", {"zones": {}, "nodes": {"a": 1}},
             "zones", "invalid type: map, expected a sequence"),
            ("set_trust_zones", {"zones": [], "nodes": {"a": 1}},
             "nodes", "invalid type: integer `1`, expected a string"),
            ("update_node_commands", {"nodeId": "n", "commands": {}},
             "commands", "invalid type: map, expected a sequence"),
            ("update_task", {"taskId": "t", "changeProject": True, "changeTimeout": False,
                             "changeRunAs": True, "failoverNodes": [1]},
             "failoverNodes", "invalid type: integer `1`, expected a string"),
            ("probe_node_routes", {"addresses": [], "irohNodes": 1},
             "token", "command probe_node_routes missing required key token"),
        ]
        for cmd, args, key, text in cases:
            with self.subTest(cmd=cmd, key=key):
                self.assertEqual(self.err(cmd, args),
                                 "invalid args `%s` for command `%s`: %s" % (key, cmd, text))
        # Well-formed values pass the reading and reach the command.
        for cmd, args, text in [
                ("agent_create", {"title": "t", "provider": "codex", "settings": [],
                                  "workspaceKind": "common", "owner": {"user": "u"}},
                 "not connected to daemon"),
                ("set_pairing_secret", {"request": {"mode": "clear"}}, "not connected to daemon"),
                ("update_detached_window_state", {"newState": None},
                 "this window is not a torn-out workspace window")]:
            self.assertEqual(self.err(cmd, args), text)

    def test_node_commands_need_a_connection(self):
        self.assertEqual(self.err("notifications_list", {"sinceMs": 0}), "not connected to daemon")
        self.assertTrue(self.err("send_app_perf_response", {"requestId": "zz"}).startswith(
            "invalid request_id: "))
        # An answer to a request nobody waits for is not sent and not an error.
        self.assertIsNone(self.ok("send_app_perf_response",
                                  {"requestId": "0F5B4A1E-0000-4000-8000-000000000000"}))

    def test_shell_side_effects(self):
        self.assertIsNone(self.ok("show_native_notification", {"title": "T", "body": "B",
                                                              "target": "", "silent": False}))
        self.app.wait_other(lambda l: l.get("shell") == {"notification": {
            "title": "T", "body": "B", "target": ""}})
        self.assertIsNone(self.ok("focus_main_window"))
        self.app.wait_other(lambda l: l.get("shell") == {"focus": "main"})

    def test_synchronous_state_commands(self):
        self.assertIsNone(self.ok("take_shell_open"))
        self.assertEqual(self.err("release_picked_device_file", {"path": "/x"}),
                         "not a picked file: /x")
        self.assertIsNone(self.ok("set_terminal_latency_probe", {"enabled": True}))
        self.assertIsNone(self.ok("github_app_cancel"))
        self.assertFalse(self.ok("explorer_menu_status"))
        self.assertIsNone(self.ok("set_explorer_menu", {"enabled": True}))
        self.assertTrue(self.ok("explorer_menu_status"))
        actions = os.path.join(self.home.env["XDG_DATA_HOME"], "file-manager", "actions")
        text = read_file(os.path.join(actions, "korvel-01session.desktop"))
        self.assertIn("--shell-open session %f", text)
        self.assertIsNone(self.ok("set_explorer_menu", {"enabled": False}))
        self.assertFalse(self.ok("explorer_menu_status"))


class ShellOpen(unittest.TestCase):
    def test_own_request_is_taken_once_and_a_second_start_hands_over(self):
        home = Home()
        app = App(home, args=("--shell-open", "session", "/work/proj"))
        try:
            self.assertEqual(app.call("take_shell_open")["ok"],
                             {"action": "session", "path": "/work/proj"})
            self.assertIsNone(app.call("take_shell_open")["ok"])
            cases = [(["--shell-open", "project", 'D:"'], {"action": "project", "path": "D:\\"}),
                     (["--shell-open", "session", "\\\\server\\share"],
                      {"action": "session", "path": "\\\\server\\share"}),
                     (["--shell-open", "open", "/abs"], None),
                     (["--shell-open", "session", "relative"], None),
                     (["--shell-open", "session"], None)]
            for args, request in cases:
                second = subprocess.run([APP, *args], env=home.env, capture_output=True,
                                        timeout=20)
                # A request the start cannot use is refused there, as an unknown option is, and
                # nothing is handed over.
                self.assertEqual(second.returncode, 0 if request else 2, second.stderr)
                if request:
                    app.wait_other(lambda l: l.get("shell") == {"focus": "main"})
                    event = app.wait_other(lambda l: l.get("event") == "korvel:shell-open")
                    self.assertEqual(event, {"event": "korvel:shell-open", "to": "*",
                                             "payload": request})
                app.other.clear()
                # Nothing else arrives before the next answer.
                self.assertEqual(app.call("get_app_version")["ok"], "1.15.71")
                self.assertEqual([l for l in app.other if "event" in l], [])
        finally:
            app.close()
            home.cleanup()


class Profiles(HeadlessCase):
    def profile(self, name, **more):
        p = {"name": name, "token": "t-" + name, "is_default": False,
             "nodes": [{"address": "127.0.0.1:9178"}]}
        p.update(more)
        return p

    def test_save_get_rename_delete(self):
        self.assertEqual(self.ok("get_profiles"), [])
        self.assertIsNone(self.ok("save_profile", {"profile": self.profile("a", is_default=True)}))
        self.assertIsNone(self.ok("save_profile", {"profile": self.profile(
            "b", is_default=True, nodes=[], addresses=["p:1", "q:2"])}))
        got = self.ok("get_profiles")
        self.assertEqual([p["name"] for p in got], ["a", "b"])
        self.assertEqual([p["is_default"] for p in got], [False, True])
        self.assertEqual([n["address"] for n in got[1]["nodes"]], ["p:1", "q:2"])
        self.assertEqual(list(got[0].keys()),
                         ["name", "nodes", "token", "is_default", "use_tls", "updated_at"])
        self.assertEqual(got[0]["nodes"][0],
                         {"node_id": "", "display_name": None, "address": "127.0.0.1:9178",
                          "addresses": []})
        path = os.path.join(self.home.store, "profiles.json")
        text = read_file(path)
        self.assertTrue(text.startswith('[\n  {\n    "name": "a",'), text)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual([f for f in os.listdir(self.home.store) if "tmp" in f], [])

        self.assertEqual(self.err("rename_profile", {"oldName": "a", "newName": "   "}),
                         "Name cannot be empty")
        self.assertEqual(self.err("rename_profile", {"oldName": "zz", "newName": "b"}),
                         'A profile named "b" already exists')
        self.assertEqual(self.err("rename_profile", {"oldName": "zz", "newName": "c"}),
                         'Profile "zz" not found')
        self.assertIsNone(self.ok("rename_profile", {"oldName": "a", "newName": "  c  "}))
        self.assertEqual([p["name"] for p in self.ok("get_profiles")], ["c", "b"])
        self.assertIsNone(self.ok("delete_profile", {"name": "b"}))
        self.assertIsNone(self.ok("delete_profile", {"name": "nobody"}))
        self.assertEqual([p["name"] for p in json.loads(read_file(path))], ["c"])
        self.assertTrue(self.err("save_profile", {"profile": {"name": "x"}}).startswith(
            "invalid args `profile` for command `save_profile`: missing field `token`"))

    def test_the_users_own_link_at_the_store_path_is_followed_and_kept(self):
        # A dotfiles manager's link, in folders only the user may change: the save lands where it
        # leads, the link stays, and what did not decode there is kept beside it.
        os.makedirs(self.home.store, exist_ok=True)
        target = os.path.join(self.home.root, "elsewhere")
        write_file(target, "keep")
        link = os.path.join(self.home.store, "profiles.json")
        os.symlink(target, link)
        self.assertIsNone(self.ok("save_profile", {"profile": self.profile("a")}))
        self.assertTrue(os.path.islink(link))
        self.assertEqual([p["name"] for p in json.loads(read_file(target))], ["a"])
        aside = [n for n in os.listdir(self.home.root) if n.startswith("elsewhere.unreadable-")]
        self.assertEqual([read_file(os.path.join(self.home.root, n)) for n in aside], ["keep"])


class ProfilesFile(unittest.TestCase):
    """Files as they are found at start: the tolerant reader."""

    def loaded(self, text):
        home = Home()
        try:
            path = os.path.join(home.root, "p", "profiles.json")
            os.makedirs(os.path.dirname(path))
            write_file(path, text.encode() if isinstance(text, str) else text)
            app = App(home, {"KORVEL_PROFILES_PATH": path})
            try:
                return app.call("get_profiles")["ok"]
            finally:
                app.close()
        finally:
            home.cleanup()

    def test_layouts_and_broken_entries(self):
        self.assertEqual(self.loaded(b"\xef\xbb\xbf[]"), [])
        self.assertEqual(self.loaded('{"name":"a"}'), [])
        self.assertEqual(self.loaded("[" * 200 + "]" * 200), [])
        nodes = lambda text: [[n["address"] for n in p["nodes"]] for p in self.loaded(text)]
        self.assertEqual(nodes('[{"name":"a","token":"t"}]'), [["127.0.0.1:9178"]])
        self.assertEqual(nodes('[{"name":"a","token":"t","host":"h","port":70000}]'), [["h:70000"]])
        self.assertEqual(nodes('[{"name":"a","token":"t","host":"h","port":"9000"}]'), [["h:9178"]])
        self.assertEqual(nodes('[{"name":"a","token":"t","host":"h","port":1,'
                               '"nodes":["h:1","x:2","x:2",5]}]'), [["h:1", "x:2", "x:2"]])
        self.assertEqual(nodes('[{"name":"a","token":"t","addresses":["p","q"],"nodes":[]}]'),
                         [["p", "q"]])
        self.assertEqual(nodes('[{"name":"a","token":"t","nodes":[{"address":"n"},"s"]},'
                               '{"name":1,"token":"t"},{"name":"b"}]'), [["n"]])
        ident = "ab" * 32
        got = self.loaded('[{"name":"a","token":"t","is_default":"true","updated_at":1.5,'
                          '"nodes":[{"address":"n","identity":"%s","iroh_endpoint_id":"%s"}]}]'
                          % (ident.upper(), ident))
        self.assertEqual(got[0]["is_default"], False)
        self.assertEqual(got[0]["updated_at"], 0)
        self.assertEqual(got[0]["nodes"][0]["identity"], ident)


class StagedDownloadNames(AppCase):
    """The name the front end gives bytes it saves into the Downloads folder is the saved file's
    where this system's files can hold it ("a:b.txt" on Linux); where they cannot (Windows), it
    is refused in words that name it as it was given, before anything is made for it."""

    def stage(self, filename):
        return self.app.call("stage_local_download", {"filename": filename, "dataBase64": "aGk="})

    def test_a_name_is_saved_as_given_or_refused_as_given(self):
        if not WINDOWS_FOLDERS:
            config = self.home.env["XDG_CONFIG_HOME"]
            os.makedirs(config, exist_ok=True)
            with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
                f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
            self.app = App(self.home)
            saved = self.stage("exports/a:b.txt")["ok"]
            self.assertEqual(saved, os.path.join(self.home.root, "Downloads", "a:b.txt"))
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), b"hi")
            return
        self.app = App(self.home)
        cases = [("a:b.txt", "a:b.txt", "it holds a colon, which names a stream of a file"),
                 ("exports/report?.pdf", "report?.pdf",
                  'it holds "?", which no file name may hold'),
                 ("CON.txt", "CON.txt", "it names a device of the system"),
                 ("notes. ", "notes. ", "it ends in a dot or a space, which the system would drop")]
        for given, name, why in cases:
            with self.subTest(given):
                self.assertEqual(self.stage(given),
                                 {"id": self.app.next_id - 1,
                                  "err": '"%s" is not a name within a folder (%s)' % (name, why)})


class ProjectUiState(HeadlessCase):
    P = "0f5b4a1e-0000-4000-8000-0000000000aa"

    def test_usage_runners_and_command_usage(self):
        self.assertEqual(self.ok("load_project_usage"), {})
        self.assertEqual(self.ok("load_project_runners", {"projectId": self.P}), [])
        first = self.ok("record_project_usage", {"projectId": self.P.upper()})
        self.assertEqual(first["count"], 1)
        self.assertEqual(self.ok("record_project_usage", {"projectId": "{%s}" % self.P})["count"], 2)
        self.assertEqual(list(self.ok("load_project_usage").keys()), [self.P])
        self.assertTrue(self.err("record_project_usage", {"projectId": "nope"}))
        self.assertIsNone(self.ok("save_project_command_usage", {"projectId": self.P, "entries": [
            {"command": "  npm test  ", "count": 2}, {"command": "npm test", "count": 3,
                                                       "pinned": True},
            {"command": "b", "count": 1}, {"command": "B", "count": 1}, {"command": " ", "count": 1},
            {"command": "a", "count": 18446744073709551615},
            {"command": "a", "count": 1}]}))
        self.assertEqual(self.ok("load_project_command_usage", {"projectId": self.P}), [
            {"command": "B", "count": 1, "pinned": False},
            {"command": "a", "count": 18446744073709551615, "pinned": False},
            {"command": "b", "count": 1, "pinned": False},
            {"command": "npm test", "count": 5, "pinned": True}])
        self.assertIsNone(self.ok("save_project_runners", {"projectId": self.P, "entries": [
            {"id": "r", "label": "A", "command": "c", "custom": True},
            {"id": " r ", "label": " B ", "command": " c ", "cwd": " /w ", "custom": True},
            {"id": "s", "label": "S", "command": "c"},
            {"id": "  ", "label": "T", "command": "c", "pinned": True}]}))
        self.assertEqual(self.ok("load_project_runners", {"projectId": self.P}), [
            {"id": "r", "label": "B", "command": "c", "cwd": "/w", "custom": True,
             "pinned": False}])
        path = os.path.join(self.home.store, "project-ui-state.json")
        text = read_file(path)
        self.assertTrue(text.startswith('{\n  "command_usage"'))
        self.assertFalse(text.endswith("\n"))
        self.assertIsNone(self.ok("forget_project_usage", {"projectId": self.P}))
        self.assertEqual(self.ok("load_project_usage"), {})

    def test_corrupt_file_reads_empty_and_is_moved_aside(self):
        os.makedirs(self.home.store, exist_ok=True)
        path = os.path.join(self.home.store, "project-ui-state.json")
        write_file(path, '{"runners":{"x":[{"id":"i"}]}}')
        self.assertEqual(self.ok("load_project_usage"), {})
        self.ok("record_project_usage", {"projectId": self.P})
        aside = [f for f in os.listdir(self.home.store) if ".unreadable-" in f]
        self.assertEqual(len(aside), 1)
        self.assertEqual(read_file(os.path.join(self.home.store, aside[0])),
                         '{"runners":{"x":[{"id":"i"}]}}')


def nested(depth):
    """A JSON array nested `depth` levels deep."""
    return "[" * depth + "]" * depth


class DeepAndUnreadableLines(HeadlessCase):
    """Every call of a command is answered once, whatever its arguments hold; a line that
    cannot be read is answered when its id can be found, and logged either way."""

    def raw_answer(self, call_id, text):
        self.app.send_raw(text)
        answer = self.app.answer(call_id)
        # Answered once: the next call's answer comes with no second answer before it.
        after = self.app.call("get_app_version")
        self.assertEqual(after["ok"], "1.15.71")
        self.assertEqual([l for l in self.app.other if l.get("id") == call_id], [])
        return answer

    def test_arguments_nested_past_the_reader_limit_are_refused_as_arguments(self):
        deep = "invalid args `%s` for command `%s`: recursion limit exceeded at line 1 column "
        cases = [
            # command, argument object text, what the answer begins with
            ("update_detached_window_state", '{"newState":%s}' % nested(126),
             "this window is not a torn-out workspace window"),
            ("update_detached_window_state", '{"newState":%s}' % nested(128),
             deep % ("newState", "update_detached_window_state")),
            ("update_detached_window_state", '{"newState":%s}' % nested(5000),
             deep % ("newState", "update_detached_window_state")),
            ("update_detached_window_state",
             '{"newState":{"a":%s}}' % nested(200),
             deep % ("newState", "update_detached_window_state")),
            ("attach_session", '{"sessionId":%s}' % nested(300),
             deep % ("sessionId", "attach_session")),
            # A deep member that no parameter names is passed over like any extra key.
            ("attach_session", '{"extra":%s}' % nested(300),
             missing("attach_session", "sessionId")),
            ("get_app_version", '{"extra":%s}' % nested(300), None),
        ]
        for cmd, args, begins in cases:
            with self.subTest(cmd=cmd, args=args[:40]):
                call_id = self.app.next_id
                self.app.next_id += 1
                answer = self.raw_answer(call_id, '{"id":%d,"cmd":"%s","args":%s}' % (
                    call_id, cmd, args))
                if begins is None:
                    self.assertEqual(answer, {"id": call_id, "ok": "1.15.71"})
                else:
                    self.assertIn("err", answer, answer)
                    self.assertTrue(answer["err"].startswith(begins), answer["err"])

    def test_unreadable_lines_are_answered_by_their_id_and_logged(self):
        secret = "planted-token-0123456789"
        cases = [
            # line bytes, the id it is answered under (None: no answer)
            (b'{"id":41,"cmd":"get_app_version","args":{"token":"' + secret.encode() + b'"',
             41),
            (b'{"id":42,"cmd":"get_app_version","args":{"x":"\xff\xfe' + secret.encode() +
             b'"}}', 42),
            (b'{"id":43,"cmd":"get_app_version","args":{}}}', 43),
            (b'{"id":44,"args":{}}', 44),
            (b'{"cmd":"get_app_version","args":{"token":"' + secret.encode() + b'"', None),
            (b'[1,2', None),
            (b'not json at all', None),
        ]
        for raw, call_id in cases:
            with self.subTest(line=raw[:40]):
                self.app.proc.stdin.write(raw + b"\n")
                self.app.proc.stdin.flush()
                version = self.app.call("get_app_version")
                self.assertEqual(version["ok"], "1.15.71")
                answered = [l for l in self.app.other if "id" in l and l["id"] == call_id]
                if call_id is None:
                    self.assertEqual([l for l in self.app.other if "err" in l], [])
                else:
                    if not answered:
                        answered = [self.app.answer(call_id)]
                    self.assertEqual(len(answered), 1, answered)
                    self.assertTrue(answered[0]["err"].startswith("unreadable input line: "),
                                    answered[0])
                self.app.other.clear()
        log = self.home.log_with("headless: unreadable input line", count=len(cases))
        lines = [l for l in log.splitlines() if "headless: unreadable input line" in l]
        self.assertEqual(len(lines), len(cases), lines)
        self.assertTrue(all(" WARN korvel_app_lib::shell: " in l and " length=" in l
                            for l in lines), lines)
        self.assertNotIn(secret, log)

    def test_an_object_that_is_no_call_is_logged_with_its_own_fault(self):
        cases = [
            # the line, the id it is answered under (None: no answer), the fault it is logged with
            (b'{"id":"s1","cmd":"get_app_platform","args":{}}', None,
             'the id ("id") is not a number'),
            (b'{"id":null,"cmd":"get_app_platform"}', None, 'the id ("id") is not a number'),
            (b'{"id":-3,"cmd":"get_app_platform"}', None,
             'the id ("id") is not a whole number from 0 to 18446744073709551615'),
            (b'{"id":2.5,"cmd":"get_app_platform"}', None,
             'the id ("id") is not a whole number from 0 to 18446744073709551615'),
            (b'{"cmd":"get_app_platform","args":{}}', None, 'the line names no id ("id")'),
            (b'{"id":61,"args":{}}', 61, 'the line names no command ("cmd")'),
            (b'{"id":62,"cmd":7}', 62, 'the command ("cmd") is not a string'),
            (b'{"args":{}}', None, 'the line names no command ("cmd") or id ("id")'),
        ]
        for raw, call_id, fault in cases:
            with self.subTest(line=raw):
                self.app.proc.stdin.write(raw + b"\n")
                self.app.proc.stdin.flush()
                self.assertEqual(self.app.call("get_app_version")["ok"], "1.15.71")
                if call_id is None:
                    self.assertEqual([l for l in self.app.other if "err" in l], [])
                else:
                    answered = [l for l in self.app.other if l.get("id") == call_id]
                    self.assertEqual(answered or [self.app.answer(call_id)],
                                     [{"id": call_id, "err": "unreadable input line: " + fault}])
                self.app.other.clear()
                logged = "headless: unreadable input line error=" + fault + " length=%d" % len(raw)
                self.assertIn(logged, self.home.log_with(logged))

    def test_a_line_past_the_bound_is_logged_and_answered_by_its_id(self):
        secret = "planted-token-0123456789"
        bound = 96 << 20
        filler = secret * ((bound // len(secret)) + 1)
        cases = [
            # the line's bytes, the id it is answered under (None: no answer)
            (b'{"id":51,"cmd":"get_app_version","args":{"x":"' + filler.encode() + b'"}}', 51),
            (b'{"cmd":"get_app_version","args":{"x":"' + filler.encode() + b'!"},"id":52}', None),
            (b'x' * (bound + 1), None),
        ]
        for raw, call_id in cases:
            with self.subTest(line=raw[:30], length=len(raw)):
                skipped = "input line of %d bytes skipped (longer than 96 MiB)" % len(raw)
                self.app.proc.stdin.write(raw + b"\n")
                self.app.proc.stdin.flush()
                # The lines after it are read as ever.
                version = self.app.call("get_app_version")
                self.assertEqual(version["ok"], "1.15.71")
                answered = [l for l in self.app.other if l.get("id") == call_id]
                if call_id is None:
                    self.assertEqual([l for l in self.app.other if "err" in l], [])
                else:
                    self.assertEqual(answered, [{"id": call_id, "err": skipped}])
                self.app.other.clear()
                log = self.home.log_with(skipped)
                lines = [l for l in log.splitlines() if skipped in l]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(" WARN korvel_app_lib::shell: ", lines[0])
        self.assertNotIn(secret, self.home.log_text())


class AppLog(HeadlessCase):
    def test_log_lines_read_back(self):
        self.ok("save_profile", {"profile": {"name": "secret-free", "token": "t",
                                             "is_default": False}})
        lines = self.ok("read_app_log")
        self.assertTrue(any("logging initialized - log dir: " in l for l in lines), lines)
        self.assertTrue(any(" INFO korvel_app_lib::commands::connection: save_profile: saving "
                            "profile name=secret-free" in l for l in lines), lines)
        self.assertEqual(self.ok("read_app_log", {"limit": 0}), [])
        self.assertEqual(len(self.ok("read_app_log", {"limit": 1})), 1)
        folder = self.ok("open_log_folder")
        self.assertEqual(folder, self.home.as_the_program_names(self.home.log_folder))
        self.app.wait_other(lambda l: l.get("shell") == {"reveal": folder})
        self.assertIsNone(self.ok("clear_app_log"))
        self.assertEqual(self.ok("read_app_log"), ["(no app log files found)"])

    def test_lines_after_a_clear_are_read_back_whichever_instance_cleared(self):
        """Two instances share the data folder and its log files; a clear in either removes the
        files both write. The lines each logs afterwards go to the day's file made again, and
        are read back by both, instead of into a removed file until the day changes."""
        run_b = os.path.join(self.home.root, "run-b")
        os.makedirs(run_b, mode=0o700)
        other = App(self.home, {"XDG_RUNTIME_DIR": run_b})
        try:
            for case, clearing in [("this instance clears", self.app),
                                   ("the other instance clears", other)]:
                with self.subTest(case):
                    answer = clearing.call("clear_app_log")
                    self.assertEqual(answer.get("ok", answer), None)
                    names = {}
                    for tag, app in [("this", self.app), ("other", other)]:
                        names[tag] = "%s-%d" % (tag, len(case))
                        saved = app.call("save_profile", {"profile": {
                            "name": names[tag], "token": "t", "is_default": False}})
                        self.assertIn("ok", saved, saved)
                    for app in (self.app, other):
                        deadline = time.monotonic() + 10
                        while True:
                            lines = app.call("read_app_log", {"limit": 1000})["ok"]
                            found = [tag for tag, name in names.items()
                                     if any("profile name=%s" % name in l for l in lines)]
                            if len(found) == 2 or time.monotonic() > deadline:
                                break
                            time.sleep(0.05)
                        self.assertEqual(sorted(found), ["other", "this"], lines)
        finally:
            other.close()

    def test_lines_after_a_clear_are_read_back_and_kept_past_the_end(self):
        """A clear takes the log's lines while the writer holds the day's file open: the lines
        before it are read back no more, those after it are, and they are still in the
        folder's file once the program has ended (not in a file the clear left to be removed
        at its writer's close)."""
        self.ok("save_profile", {"profile": {"name": "before-clear", "token": "t",
                                             "is_default": False}})
        self.assertIn("profile name=before-clear", self.home.log_with("profile name=before-clear"))
        self.assertIsNone(self.ok("clear_app_log"))
        self.assertEqual(self.ok("read_app_log"), ["(no app log files found)"])
        self.ok("save_profile", {"profile": {"name": "after-clear", "token": "t",
                                             "is_default": False}})
        deadline = time.monotonic() + 10
        while True:
            lines = self.ok("read_app_log", {"limit": 1000})
            if any("profile name=after-clear" in l for l in lines) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertTrue(any("profile name=after-clear" in l for l in lines), lines)
        self.assertFalse(any("profile name=before-clear" in l for l in lines), lines)
        self.app.close()
        kept = self.home.log_text()
        self.app = App(self.home)  # the case's end closes one
        self.assertIn("profile name=after-clear", kept)
        self.assertNotIn("profile name=before-clear", kept)

    def test_a_line_that_is_not_text_is_taken_in_its_safe_form(self):
        """Bytes that are not UTF-8 (a character cut by a full disk, say) give U+FFFD in their
        place in their own line, and every other line reads as it is; a file the reading does
        not reach is not read."""
        folder = self.home.log_folder
        newest = os.path.join(folder, "korvel-app.log.2999-01-02")
        older = os.path.join(folder, "korvel-app.log.2999-01-01")
        lines = b"".join(b"line %d\n" % n for n in range(10))
        taken = ["line %d" % n for n in range(10)]
        # A character cut by the reader's 64 KiB blocks, and one at the very end.
        cut = b"x" * (64 * 1024 - 1) + "\u00e9\n".encode() + lines + "\u00e9".encode()
        cases = [
            ("bad byte early in the newest", b"\xff early\n" + lines, lines, 11,
             ["\ufffd early"] + taken),
            ("no lines asked for", b"\xff early\n" + lines, lines, 0, []),
            ("cut character at the end", lines + b"\xc3", lines, 2, ["line 9", "\ufffd"]),
            ("older file reached", lines, b"\xfe\n" + lines, 21,
             ["\ufffd"] + taken + taken),
            ("older file not reached", lines, b"\xfe\n" + lines, 10, taken),
            ("characters across blocks", cut, lines, 12, taken + ["\u00e9"] + [None]),
        ]
        for name, newest_bytes, older_bytes, limit, expected in cases:
            with self.subTest(name):
                write_file(newest, newest_bytes)
                write_file(older, older_bytes)
                answer = self.app.call("read_app_log", {"limit": limit})
                if expected and expected[-1] is None:
                    self.assertIn("ok", answer, answer)
                    self.assertEqual(answer["ok"][-11:], expected[:-1])
                    self.assertEqual(answer["ok"][0], "x" * (64 * 1024 - 1) + "\u00e9")
                else:
                    self.assertEqual(answer.get("ok"), expected, answer)


class StorageFolders(HeadlessCase):
    def folder(self, label):
        locations = self.ok("get_client_storage_info")["locations"]
        return next(l["path"] for l in locations if l["label"] == label)

    def test_only_a_listed_folder_is_opened_and_as_it_is_listed(self):
        config = self.folder("Configuration")
        self.assertEqual(config, os.path.join(self.home.env["XDG_CONFIG_HOME"],
                                              "dev.tessim.korvel"))
        parent = os.path.dirname(config)
        refused = [
            os.path.join(parent, "DEV.TESSIM.KORVEL"),
            os.path.join(parent, "Dev.Tessim.Korvel"),
            config.upper(),
            "\\\\?\\" + config,
            config + "/../dev.tessim.korvel",
            os.path.relpath(config),
            config + "x",
        ]
        before = set(os.listdir(parent)) if os.path.isdir(parent) else set()
        top = "/" + config.upper().split("/")[1]
        top_existed = os.path.exists(top)
        try:
            for path in refused:
                with self.subTest(path=path):
                    self.assertEqual(self.err("open_client_storage_folder", {"path": path}),
                                     "path is not a Korvel client storage location")
            after = set(os.listdir(parent)) if os.path.isdir(parent) else set()
            self.assertEqual(after - before, set())
            self.assertEqual(os.path.exists(top), top_existed)
        finally:
            # An earlier build made the upper-cased path from the root down: leave no trace.
            if not top_existed and os.path.isdir(top):
                shutil.rmtree(top)
        # Spellings that name the listed folder open it under its own path.
        for path in (config, config + "/", parent + "//dev.tessim.korvel/."):
            with self.subTest(path=path):
                self.assertIsNone(self.ok("open_client_storage_folder", {"path": path}))
                shown = self.app.wait_other(lambda l: "shell" in l and "reveal" in l["shell"])
                self.app.other.remove(shown)
                self.assertEqual(shown["shell"], {"reveal": config})
                self.assertTrue(os.path.isdir(config))


class Cloud(HeadlessCase):
    def setUp(self):
        self.cloud = CloudStandIn()
        self.extra_env = {"KORVEL_CLOUD_URL": self.cloud.url + "/"}
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.cloud.close()

    def account(self):
        return json.loads(read_file(os.path.join(self.home.store, "cloud-account.json")))

    def test_sign_in_api_and_rotation(self):
        self.assertFalse(self.ok("cloud_has_token"))
        self.assertEqual(self.err("cloud_begin_oauth", {"client": "Korvel"}),
                         "unsupported OAuth client")
        first = self.ok("cloud_begin_oauth", {"client": "korvel"})
        second = self.ok("cloud_begin_oauth", {"client": "korvel"})
        self.assertEqual(len(second["code_challenge"]), 43)
        self.assertNotEqual(first["state"], second["state"])
        self.assertEqual(self.err("cloud_exchange_oauth_code", {"code": "A" * 42, "state": "s"}),
                         "invalid authorization code")
        self.assertEqual(self.err("cloud_exchange_oauth_code",
                                  {"code": "A" * 43, "state": first["state"]}),
                         "OAuth callback state did not match")
        self.assertEqual(self.err("cloud_exchange_oauth_code",
                                  {"code": "B" * 43, "state": second["state"]}),
                         "OAuth sign-in could not be completed; please try again")
        verifier_text = json.dumps(self.account())
        self.assertIsNone(self.ok("cloud_exchange_oauth_code",
                                  {"code": "A" * 43, "state": second["state"]}))
        exchange = self.cloud.requests[-1]
        self.assertEqual(exchange["path"], "/api/client/token")
        sent = json.loads(exchange["body"])
        self.assertEqual(sent["client"], "korvel")
        self.assertNotIn(sent["codeVerifier"], verifier_text)  # sealed at rest
        self.assertEqual(exchange["headers"]["user-agent"], "Korvel/1.15.71 (windows-x86_64)")
        self.assertTrue(self.ok("cloud_has_token"))
        stored = self.account()
        self.assertIsNone(stored["pending_oauth"])
        self.assertNotIn("tok-korvel", json.dumps(stored))

        self.cloud.next_token = "rotated"
        me = self.ok("cloud_api", {"method": "get", "path": "/api/me"})
        self.assertEqual(me, {"status": 200, "body": {"auth": "Bearer tok-korvel", "user": "u"}})
        self.assertEqual(self.cloud.requests[-1]["method"], "GET")
        self.cloud.next_token = None
        self.assertEqual(self.ok("cloud_api", {"method": "GET", "path": "/api/me"})["body"]["auth"],
                         "Bearer rotated")
        self.ok("cloud_api", {"method": "POST", "path": "/api/2fa", "body": {"a": 1}})
        self.assertEqual(self.ok("cloud_api", {"method": "GET", "path": "/api/me"})["body"]["auth"],
                         "Bearer rotated")
        self.assertEqual(self.ok("cloud_api", {"method": "GET", "path": "/api/plain"}),
                         {"status": 401, "body": None})
        for path in ["/apix", "api/me", "/api/../admin", "/api/./x"]:
            self.assertTrue(self.err("cloud_api", {"method": "GET", "path": path}))
        self.assertTrue(self.err("cloud_api", {"method": "G T", "path": "/api/me"}).startswith(
            "invalid method: "))
        self.assertEqual(self.ok("telemetry_send", {"body": {"e": 1}}), 202)
        self.assertNotIn("authorization", self.cloud.requests[-1]["headers"])
        self.assertEqual(self.ok("telemetry_erase",
                                 {"installId": "0F5B4A1E00004000800000000000AAAA"}), 202)
        self.assertEqual(json.loads(self.cloud.requests[-1]["body"]),
                         {"install_id": "0f5b4a1e-0000-4000-8000-00000000aaaa"})
        self.assertIsNone(self.ok("cloud_clear_token"))
        self.assertFalse(self.ok("cloud_has_token"))

    def test_device_info_and_unreadable_file(self):
        info = self.ok("get_device_info")
        self.assertEqual(list(info.keys()), ["fingerprint", "platform", "hostname"])
        self.assertEqual(info["platform"], "windows-x86_64")
        self.assertEqual(self.ok("get_device_info")["fingerprint"], info["fingerprint"])
        path = os.path.join(self.home.store, "cloud-account.json")
        write_file(path, "not json")
        self.assertTrue(self.err("cloud_has_token").startswith(
            "cloud account file %s is unreadable: " % path))
        self.assertIsNone(self.ok("cloud_clear_token"))
        self.assertEqual(len([f for f in os.listdir(self.home.store)
                              if f.startswith("cloud-account.json.unreadable-")]), 1)
        self.assertEqual(self.account(), {"token": None, "install_id": None, "pending_oauth": None})

    def test_an_account_file_of_another_user_is_refused(self):
        # Another account's file, in a folder others may write and in the user's own folder: the
        # token it holds is never sent, as a profile there is never taken.
        path = os.path.join(self.home.store, "cloud-account.json")
        os.makedirs(self.home.store, mode=0o700, exist_ok=True)
        cases = [(0o777, "%s is writable by group or others" % self.home.store, False),
                 (0o700, "%s belongs to another user (uid 65534)" % path, True)]
        for folder_mode, words, only_theirs in cases:
            with self.subTest(folder_mode=oct(folder_mode)):
                if only_theirs:
                    root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
                os.chmod(self.home.store, folder_mode)
                write_file(path, json.dumps({"token": "Planted-Tok-666", "install_id": None,
                                             "pending_oauth": None}))
                if only_theirs:
                    os.chown(path, 65534, 65534)
                self.assertIn(words, self.err("cloud_has_token"))
                self.assertIn(words, self.err("cloud_api", {"method": "GET", "path": "/api/me"}))
                self.assertEqual(self.cloud.requests, [])
                os.remove(path)
        os.chmod(self.home.store, 0o700)
        # The user's own file of the same content is taken, its plain token an older file's.
        write_file(path, json.dumps({"token": "Own-Tok", "install_id": None,
                                     "pending_oauth": None}))
        self.assertTrue(self.ok("cloud_has_token"))


class CloudSealingKey(unittest.TestCase):
    """Where the key that seals the account's secrets is kept: the session's keyring when one
    answers, else an owner-only key file."""

    def setUp(self):
        self.cloud = CloudStandIn()
        self.home = Home()
        self.bus = None
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        if self.bus:
            self.bus.close()
        self.home.cleanup()
        self.cloud.close()

    def start(self, bus_address=None):
        if self.app:
            self.app.close()
        env = {"KORVEL_CLOUD_URL": self.cloud.url + "/"}
        if bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        self.app = App(self.home, env)

    def call(self, cmd, args=None):
        return self.app.call(cmd, args or {})

    def sign_in(self):
        begun = self.call("cloud_begin_oauth", {"client": "korvel"})["ok"]
        self.assertEqual(self.call("cloud_exchange_oauth_code",
                                   {"code": "A" * 43, "state": begun["state"]}), {
                                       "id": self.app.next_id - 1, "ok": None})

    @property
    def key_file(self):
        return os.path.join(self.home.log_folder, "cloud-account.key")

    @property
    def account_file(self):
        return os.path.join(self.home.store, "cloud-account.json")

    def test_without_a_keyring_the_key_is_an_owner_only_file(self):
        # No bus at all, then a bus on which no secret service answers.
        for with_bus in [False, True]:
            with self.subTest(with_bus=with_bus):
                if with_bus:
                    if not shutil.which("dbus-daemon"):
                        self.skipTest("dbus-daemon is not installed")
                    self.bus = SessionBus()
                    os.remove(self.key_file)
                    os.remove(self.account_file)
                self.start(self.bus.address if self.bus else None)
                self.sign_in()
                self.assertEqual(stat.S_IMODE(os.stat(self.key_file).st_mode), 0o600)
                self.assertNotIn("tok-korvel", read_file(self.account_file))
                self.start(self.bus.address if self.bus else None)
                self.assertTrue(self.call("cloud_has_token")["ok"])

    def signed_in_with_the_keyring(self):
        """A private bus with a keyring that answers, and an account signed in with its key in
        that keyring; the program is closed."""
        python = stand_in_python()
        if not shutil.which("dbus-daemon") or not python:
            self.skipTest("no dbus-daemon, or no Python with the D-Bus bindings")
        self.bus = SessionBus()
        self.bus.start_secret_service(python)
        self.start(self.bus.address)
        self.sign_in()
        self.app.close()
        self.app = None
        self.assertFalse(os.path.exists(self.key_file))
        return python

    def files_as_they_were(self, before):
        self.assertEqual(read_file(self.account_file), before)
        self.assertFalse(os.path.exists(self.key_file))
        self.assertEqual([f for f in os.listdir(self.home.store) if ".unreadable-" in f], [])

    def test_a_file_sealed_with_another_key_is_kept_in_this_systems_words(self):
        # A sign-in begun with one key (the keyring's, the credential store's under Wine, or the
        # key file's where none answers), then a key file that holds another key, which is looked
        # for first: the file is kept, and the words name where this system keeps its keys.
        self.start()
        self.assertIn("ok", self.call("cloud_begin_oauth", {"client": "korvel"}))
        self.app.close()
        self.app = None
        before = read_file(self.account_file)
        os.makedirs(os.path.dirname(self.key_file), mode=0o700, exist_ok=True)
        if os.path.exists(self.key_file):
            os.remove(self.key_file)
        with os.fdopen(os.open(self.key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600),
                       "w") as f:
            f.write(base64.b64encode(b"\x5a" * 32).decode())
        if WINDOWS_FOLDERS:
            here, there = "this account's credential store", "the account whose credential store"
        else:
            here, there = "this session's keyring", "the session whose keyring"
        self.start()
        self.assertEqual(self.call("cloud_has_token")["err"],
                         "cloud account file %s is kept as it is: sealed with a key %s does not "
                         "hold; sign in from %s holds the key, or sign out here to set the file "
                         "aside" % (self.home.as_the_program_names(self.account_file), here, there))
        self.assertEqual(read_file(self.account_file), before)

    def test_the_key_is_kept_in_the_keyring_when_one_answers(self):
        self.signed_in_with_the_keyring()
        self.assertNotIn("tok-korvel", read_file(self.account_file))
        # A later start finds the key in the keyring again.
        self.start(self.bus.address)
        self.assertTrue(self.call("cloud_has_token")["ok"])
        self.assertEqual(self.call("cloud_api", {"method": "GET", "path": "/api/me"})["ok"]
                         ["body"]["auth"], "Bearer tok-korvel")
        # A keyring that stops answering is an error, and the account file is kept as it is.
        before = read_file(self.account_file)
        self.bus.stop_secret_service()
        for cmd in ["cloud_has_token", "cloud_clear_token"]:
            self.assertTrue(self.call(cmd)["err"].startswith(
                "cloud account file %s is unreadable: reading from the keyring: " %
                self.account_file))
        self.files_as_they_were(before)

    def test_without_a_session_bus_the_keyrings_account_is_kept(self):
        self.signed_in_with_the_keyring()
        before = read_file(self.account_file)
        # A start from a terminal without the session's environment: no bus, so no keyring.
        self.start(None)
        missing = "reading from the keyring: no session bus to reach the keyring on"
        for cmd, args in [("cloud_has_token", {}), ("cloud_begin_oauth", {"client": "korvel"}),
                          ("get_device_info", {}), ("cloud_clear_token", {}),
                          ("cloud_api", {"method": "GET", "path": "/api/me"})]:
            with self.subTest(cmd=cmd):
                self.assertIn(missing, self.call(cmd, args).get("err", ""))
        self.files_as_they_were(before)
        self.assertEqual([r for r in self.cloud.requests if r["path"] == "/api/me"], [])
        # Once the keyring is back, the account works as before.
        self.start(self.bus.address)
        self.assertTrue(self.call("cloud_has_token")["ok"])
        self.assertEqual(self.call("cloud_api", {"method": "GET", "path": "/api/me"})["ok"]
                         ["body"]["auth"], "Bearer tok-korvel")

    def test_a_sign_in_sealed_in_another_sessions_keyring_is_kept_there(self):
        python = self.signed_in_with_the_keyring()
        before = read_file(self.account_file)
        # A second desktop session of the account, at the same time, whose keyring answers but
        # holds no key of it; then one whose keyring holds a key of its own sign-in.
        other_bus = SessionBus()
        self.addCleanup(other_bus.close)
        other_bus.start_secret_service(python)
        run = os.path.join(self.home.root, "run-other")
        os.makedirs(run, mode=0o700)
        other_env = {"KORVEL_CLOUD_URL": self.cloud.url + "/", "XDG_RUNTIME_DIR": run,
                     "DBUS_SESSION_BUS_ADDRESS": other_bus.address}
        words = ("cloud account file %s is kept as it is: sealed with a key this session's "
                 "keyring does not hold; " % self.account_file)
        self.start(self.bus.address)
        for keyring in ["without a key", "with a key of its own"]:
            with self.subTest(keyring=keyring):
                if keyring != "without a key":
                    os.rename(self.account_file, self.account_file + ".first")
                    other = App(self.home, other_env)
                    begun = other.call("cloud_begin_oauth", {"client": "korvel"})
                    other.close()
                    self.assertIn("ok", begun)
                    os.replace(self.account_file + ".first", self.account_file)
                other = App(self.home, other_env)
                try:
                    for cmd, args in [("cloud_has_token", {}),
                                      ("cloud_begin_oauth", {"client": "korvel"}),
                                      ("get_device_info", {}),
                                      ("cloud_api", {"method": "GET", "path": "/api/me"})]:
                        self.assertTrue(other.call(cmd, args).get("err", "").startswith(words),
                                        cmd)
                finally:
                    other.close()
                self.files_as_they_were(before)
                # The first session still holds its sign-in.
                self.assertTrue(self.call("cloud_has_token")["ok"])
        # A sign-out there is the user's choice to leave it: it is set aside, not lost.
        other = App(self.home, other_env)
        try:
            self.assertIsNone(other.call("cloud_clear_token")["ok"])
            self.assertFalse(other.call("cloud_has_token")["ok"])
        finally:
            other.close()
        aside = [f for f in os.listdir(self.home.store) if ".unreadable-" in f]
        self.assertEqual(len(aside), 1, aside)
        self.assertEqual(read_file(os.path.join(self.home.store, aside[0])), before)

    def test_a_keyring_that_never_answers_holds_up_nothing_else(self):
        python = self.signed_in_with_the_keyring()
        before = read_file(self.account_file)
        self.bus.stop_secret_service()
        self.bus.start_stand_in(python, "silent_secret_service.py", "the silent secret service")
        self.start(self.bus.address)
        started = time.monotonic()
        waiting = self.app.start("cloud_has_token")
        # A command of the local lane answers while the keyring call waits.
        self.assertEqual(self.call("is_connected"), {"id": self.app.next_id - 1, "ok": False})
        self.assertLess(time.monotonic() - started, 1.0)
        answer = self.app.finish(waiting, timeout=15)
        # The keyring's deadline is 5 s; a generous bound guards against a hang.
        self.assertLess(time.monotonic() - started, 9.0)
        self.assertEqual(answer["err"], "cloud account file %s is unreadable: reading from the "
                         "keyring: no answer within 5000 ms" % self.account_file)
        self.files_as_they_were(before)
        # The end of the application ends a keyring call under way at once.
        waiting = self.app.start("cloud_begin_oauth", {"client": "korvel"})
        time.sleep(0.3)
        ending = time.monotonic()
        self.app.send_raw('{"op":"exit"}')
        self.assertEqual(self.app.finish(waiting, timeout=5)["err"], "the application is closing")
        self.app.close()
        self.app = None
        self.assertLess(time.monotonic() - ending, 2.0)
        self.files_as_they_were(before)


class CloudAddress(HeadlessCase):
    extra_env = {"KORVEL_CLOUD_URL": "http://example.com"}

    def test_plain_http_to_another_host_is_refused(self):
        self.assertTrue(self.err("cloud_api", {"method": "GET", "path": "/api/me"}).startswith(
            "refusing the cloud service address http://example.com"))


if __name__ == "__main__":
    unittest.main()
