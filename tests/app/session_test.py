"""The session commands of korvel_app --headless against korvel-testnode: creating sessions (the
live model announces them), the requests that act on a session, kill with its retries, terminal
input as binary frames with their split points, resize, uploads in 8 MiB windows, activity,
claims, tags, layout slots, the one-shot listing, and what the node's session messages and
errors do to events, the session cache and waiting commands."""

import base64
import json
import os
import time
import unittest

from node_case import FixtureCase
from stand_in_node import StandInNode

SESSION = "11111111-2222-3333-4444-555555555555"
OTHER = "66666666-7777-8888-9999-aaaaaaaaaaaa"
REQUEST = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
MARKER = "session %s: owner is not known yet" % SESSION


def session(sid=SESSION, name="s", **more):
    record = {"id": sid, "name": name, "mode": "pty", "working_dir": "/w", "model": None,
              "created_at": "2026-01-01T00:00:00Z", "last_active": "2026-01-01T00:00:00Z",
              "attached_clients": 0}
    record.update(more)
    return record


def frame_inputs(case, count):
    """The input bytes of the recorded binary frames (after the kind byte and session id)."""
    frames = [base64.b64decode(r["binary"]) for r in case.sent(count) if "binary" in r]
    for frame in frames:
        case.assertEqual(frame[0], 3)
        case.assertEqual(frame[1:17], bytes.fromhex(SESSION.replace("-", "")))
    return [frame[17:] for frame in frames]


class Creation(FixtureCase):
    def test_request_of_a_bare_creation_and_the_answer_is_the_announced_id(self):
        self.connected()
        answer = self.app.call("new_session", {"workingDir": "/tmp", "mode": "PTY"})
        self.assertIn("ok", answer, answer)
        created = self.event("korvel:session-created")
        self.assertEqual(answer["ok"], created["session"]["id"])
        request = self.sent(1)[0]
        self.assertEqual(list(request.items()), [
            ("type", "new_session"), ("working_dir", "/tmp"), ("mode", "pty"), ("name", None),
            ("arguments", None), ("command", None), ("project_id", None), ("run_as_user", None),
            ("node_id", None), ("cols", None), ("rows", None), ("provider", "claude"),
            ("resume_id", None), ("hidden", False), ("tags", [])])
        snapshot = self.app.call("get_connection_snapshot")["ok"]
        self.assertEqual([s["id"] for s in snapshot["sessions"]], [answer["ok"]])

    def test_modes_providers_and_ids_are_checked_in_order_before_anything_is_sent(self):
        self.connected()
        base = {"workingDir": "/w", "mode": "pty"}
        cases = [
            ({"mode": "adopted"}, "unknown session mode: adopted"),
            ({"mode": "Weird", "provider": "x"}, "unknown session mode: weird"),
            ({"provider": "CoPilot"}, "unknown agent provider: copilot"),
            ({"provider": ""}, "unknown agent provider: "),
            ({"provider": "nope", "projectId": ""}, "unknown agent provider: nope"),
            ({"projectId": ""}, "invalid length: found 0"),
            ({"projectId": SESSION, "nodeId": "9"}, "invalid length: found 1"),
        ]
        for more, error in cases:
            with self.subTest(more=more):
                self.assertEqual(self.app.call("new_session", dict(base, **more)), {
                    "id": self.app.next_id - 1, "err": error})
        answer = self.app.call("new_session", dict(base, layoutSlot="slot"))
        self.assertTrue(answer["err"].startswith(
            "invalid args `layoutSlot` for command `new_session`: "), answer)
        answer = self.app.call("new_session", dict(base, cols=65536))
        self.assertTrue(answer["err"].startswith("invalid args `cols` for command `new_session`"))
        self.assertEqual(self.sent(), [])
        for mode, sent in [("Claude_Code", "pty"), ("SDK", "sdk")]:
            self.assertIn("ok", self.app.call("new_session", dict(base, mode=mode,
                                                                  provider="CODEX")))
            self.assertEqual(self.sent()[-1]["mode"], sent)
            self.assertEqual(self.sent()[-1]["provider"], "codex")

    def test_every_field_reaches_the_node(self):
        self.connected()
        owner = {"device": "d", "team_shared": True}
        answer = self.app.call("new_session", {
            "workingDir": "/w", "mode": "sdk", "name": "n", "arguments": ["-a"], "command": "c",
            "projectId": SESSION.upper(), "runAsUser": "u", "nodeId": "{%s}" % OTHER, "cols": 80,
            "rows": 24, "provider": "OpenRouter", "resumeId": "r", "hidden": True, "tags": ["t"],
            "owner": owner, "layoutSlot": REQUEST})
        self.assertIn("ok", answer)
        request = self.sent(1)[0]
        self.assertEqual(request["project_id"], SESSION)
        self.assertEqual(request["node_id"], OTHER)
        self.assertEqual(request["provider"], "openrouter")
        self.assertEqual(request["owner"], owner)
        self.assertEqual(list(request)[-2:], ["owner", "layout_slot"])

    def test_not_connected(self):
        self.assertEqual(self.app.call("new_session", {"workingDir": "/w", "mode": "pty"})["err"],
                         "not connected to daemon")


class PendingCreation(FixtureCase):
    fixture = {"new_session": {"no_reply": True}, "kill_session": {"no_reply": True}}

    def test_a_second_creation_waits_until_the_first_is_announced(self):
        self.connected()
        first = self.start("new_session", {"workingDir": "/first", "mode": "pty"})
        self.assertEqual([r["working_dir"] for r in self.sent(1)], ["/first"])
        second = self.start("new_session", {"workingDir": "/second", "mode": "pty"})
        time.sleep(0.3)
        self.assertEqual(len(self.sent()), 1, "the second was sent before the first's answer")
        self.push({"type": "session_created", "session": session(SESSION, working_dir="/first")})
        self.assertEqual(self.finish(first)["ok"], SESSION)
        self.assertEqual([r["working_dir"] for r in self.sent(2)], ["/first", "/second"])
        self.push({"type": "session_created", "session": session(OTHER, working_dir="/second")})
        self.assertEqual(self.finish(second)["ok"], OTHER)

    def test_an_error_naming_a_session_ends_only_that_kill(self):
        self.connected()
        creation = self.start("new_session", {"workingDir": "/w", "mode": "pty"})
        kill_one = self.start("kill_session", {"sessionId": SESSION})
        kill_two = self.start("kill_session", {"sessionId": OTHER})
        self.sent(3)
        self.push({"type": "error", "message": "cannot kill %s: busy" % SESSION})
        self.assertEqual(self.finish(kill_one)["err"], "cannot kill %s: busy" % SESSION)
        self.event("korvel:error", lambda p: p == {"message": "cannot kill %s: busy" % SESSION})
        # A piece of the right length that is not a UUID names nothing: it ends every waiter.
        self.push({"type": "error", "message": "x" + "-" * 35 + " down"})
        self.assertEqual(self.finish(kill_two)["err"], "x" + "-" * 35 + " down")
        self.assertEqual(self.finish(creation)["err"], "x" + "-" * 35 + " down")

    def test_the_two_cluster_mode_texts_end_waiters_without_an_error_event(self):
        self.connected()
        self.event("korvel:cluster-config")
        before = len(self.app.other)
        kill = self.start("kill_session", {"sessionId": SESSION})
        self.sent(1)
        self.push({"type": "error", "message": "cluster mode not enabled"},
                  {"type": "error", "message": "last"})
        self.assertEqual(self.finish(kill)["err"], "cluster mode not enabled")
        self.event("korvel:error", lambda p: p == {"message": "last"})
        errors = [l for l in self.app.other[before:] if l.get("event") == "korvel:error"]
        self.assertEqual([e["payload"] for e in errors], [{"message": "last"}])
        self.assertIn("event: server error", self.log_with("message=cluster mode not enabled"))


class Kill(FixtureCase):
    fixture = {"kill_session": {"sequence": [
        [{"type": "error", "message": MARKER}], [{"type": "error", "message": MARKER}],
        [{"type": "session_killed", "session_id": "{{request.session_id}}"}]]}}

    def test_kill_is_retried_while_the_owner_is_not_known_then_succeeds(self):
        self.connected()
        self.assertEqual(self.app.call("kill_session", {"sessionId": SESSION}).get("ok", "x"), None)
        self.assertEqual([r["type"] for r in self.sent()], ["kill_session"] * 3)
        log = self.log_with("attempt=2")
        self.assertIn("kill_session: owner not known yet, retrying after backoff", log)
        self.assertIn("attempt=1", log)
        self.assertNotIn("attempt=3", log)

    def test_bad_ids_and_no_connection(self):
        self.assertEqual(self.app.call("kill_session", {"sessionId": SESSION})["err"],
                         "not connected to daemon")
        self.assertEqual(self.app.call("kill_session", {"sessionId": "nope"})["err"],
                         "invalid session id: invalid character: found `n` at 0")


class KillRefused(FixtureCase):
    fixture = {"kill_session": [{"type": "error", "message": MARKER}]}

    def test_kill_gives_up_after_eight_retries_with_the_nodes_text(self):
        self.connected()
        self.assertEqual(self.app.call("kill_session", {"sessionId": SESSION})["err"], MARKER)
        self.assertEqual(len(self.sent()), 9)


class KillUnanswered(FixtureCase):
    fixture = {"kill_session": {"no_reply": True}}

    def test_a_kill_that_timed_out_is_not_tried_again(self):
        self.connected()
        answer = self.app.finish(self.app.start("kill_session", {"sessionId": SESSION}), timeout=40)
        self.assertEqual(answer.get("err"), "timed out waiting for session kill")
        self.assertEqual([r["type"] for r in self.sent()], ["kill_session"])
        self.assertNotIn("retrying", self.log_with("kill_session"))


class Control(FixtureCase):
    fixture = {tag: {"no_reply": True} for tag in (
        "list_sessions", "attach", "detach", "open_session", "close_session", "send_input",
        "rename_session", "adopt_session", "restart_pty_process", "subscribe_output",
        "unsubscribe_output", "get_session_history", "get_session_history_page",
        "get_daemon_log", "claim_session", "tag_session", "set_layout_slot", "resize_pty")}

    def test_each_command_sends_its_request_and_answers_null(self):
        self.connected()
        holder = {"account": "a", "team_shared": False}
        # The priority lane overtakes the normal one: the resize goes first.
        cases = [
            ("resize_pty", {"sessionId": SESSION, "requestId": REQUEST, "rows": 24, "cols": 80},
             {"type": "resize_pty", "session_id": SESSION, "request_id": REQUEST, "rows": 24,
              "cols": 80}),
            ("list_sessions", {}, {"type": "list_sessions"}),
            ("attach_session", {"sessionId": SESSION}, {"type": "attach", "session_id": SESSION}),
            ("detach_session", {"sessionId": SESSION}, {"type": "detach", "session_id": SESSION}),
            ("open_session", {"sessionId": SESSION},
             {"type": "open_session", "session_id": SESSION}),
            ("close_session", {"sessionId": SESSION},
             {"type": "close_session", "session_id": SESSION}),
            ("send_input", {"sessionId": SESSION, "input": "ls\n"},
             {"type": "send_input", "session_id": SESSION, "input": "ls\n"}),
            ("rename_session", {"sessionId": SESSION, "name": "x"},
             {"type": "rename_session", "session_id": SESSION, "name": "x"}),
            ("adopt_session", {"pid": 4294967295},
             {"type": "adopt_session", "pid": 4294967295, "name": None, "working_dir": None}),
            ("restart_pty_process", {"sessionId": SESSION},
             {"type": "restart_pty_process", "session_id": SESSION}),
            ("subscribe_output", {"sessionId": SESSION},
             {"type": "subscribe_output", "session_id": SESSION, "from_seq": None}),
            ("subscribe_output", {"sessionId": SESSION, "fromSeq": 0},
             {"type": "subscribe_output", "session_id": SESSION, "from_seq": 0}),
            ("unsubscribe_output", {"sessionId": SESSION},
             {"type": "unsubscribe_output", "session_id": SESSION}),
            ("get_session_history", {"sessionId": SESSION, "requestId": REQUEST},
             {"type": "get_session_history", "session_id": SESSION, "request_id": REQUEST,
              "limit": None, "client_cols": None, "tail_rows": None}),
            ("get_session_history_page", {"sessionId": SESSION, "generation": 7, "beforeRow": 9,
                                          "maxRows": 10},
             {"type": "get_session_history_page", "session_id": SESSION, "client_cols": None,
              "generation": 7, "before_row": 9, "max_rows": 10}),
            ("get_daemon_log", {}, {"type": "get_daemon_log", "lines": None, "node_id": None}),
            ("get_daemon_log", {"nodeId": "not-a-uuid", "lines": 5},
             {"type": "get_daemon_log", "lines": 5, "node_id": "not-a-uuid"}),
            ("claim_session", {"sessionId": SESSION, "force": False, "reclaimConnectionIds": []},
             {"type": "claim_session", "session_id": SESSION, "client_name": None,
              "connection_id": "CONNECTION", "reclaim_connection_ids": [], "force": False}),
            ("claim_session", {"sessionId": SESSION, "force": True,
                               "reclaimConnectionIds": ["c1"], "holder": holder},
             {"type": "claim_session", "session_id": SESSION, "client_name": None,
              "connection_id": "CONNECTION", "reclaim_connection_ids": ["c1"], "force": True,
              "holder": holder}),
            ("tag_session", {"sessionId": SESSION, "tags": []},
             {"type": "tag_session", "session_id": SESSION, "tags": []}),
            ("set_layout_slot", {"requestId": REQUEST, "agentId": OTHER},
             {"type": "set_layout_slot", "request_id": REQUEST,
              "target": {"kind": "agent", "agent_id": OTHER}, "slot": None}),
            ("set_layout_slot", {"requestId": REQUEST, "sessionId": SESSION, "slot": OTHER},
             {"type": "set_layout_slot", "request_id": REQUEST,
              "target": {"kind": "session", "session_id": SESSION}, "slot": OTHER}),
        ]
        connection_id = self.app.call("get_connection_snapshot")["ok"]["connectionId"]
        for command, args, _ in cases:
            self.assertEqual(self.app.call(command, args).get("ok", "err"), None, command)
        sent = self.sent(len(cases))
        self.assertEqual(len(sent), len(cases), sent)
        for (command, _, expected), request in zip(cases, sent):
            if expected.get("connection_id") == "CONNECTION":
                expected = dict(expected, connection_id=connection_id)
                if connection_id is None:
                    del expected["connection_id"]
            with self.subTest(command=command):
                self.assertEqual(list(request.items()), list(expected.items()))

    def test_refusals_send_nothing(self):
        self.connected()
        bad = "12"
        cases = [
            ("attach_session", {"sessionId": bad}, "invalid session id: invalid length: found 2"),
            ("detach_session", {"sessionId": bad}, "invalid length: found 2"),
            ("open_session", {"sessionId": "g" * 32},
             "invalid session id: invalid character: found `g` at 0"),
            ("subscribe_output", {"sessionId": bad}, "invalid session id: invalid length: found 2"),
            ("set_layout_slot", {"requestId": "x", "sessionId": SESSION, "agentId": OTHER},
             "name exactly one of a session and an agent"),
            ("set_layout_slot", {"requestId": "x"}, "name exactly one of a session and an agent"),
            ("set_layout_slot", {"requestId": REQUEST, "agentId": bad},
             "invalid chat id: invalid length: found 2"),
            ("set_layout_slot", {"requestId": bad, "sessionId": SESSION},
             "invalid request id: invalid length: found 2"),
            ("set_layout_slot", {"requestId": REQUEST, "sessionId": SESSION, "slot": bad},
             "invalid slot id: invalid length: found 2"),
            ("resize_pty", {"sessionId": SESSION, "requestId": "123", "rows": 1, "cols": 1},
             "invalid resize request id: invalid length: found 3"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.app.call(command, args).get("err"), error)
        argument_errors = [
            ("adopt_session", {"pid": 4294967296}, "pid"),
            ("adopt_session", {"pid": -1}, "pid"),
            ("adopt_session", {"pid": 1.5}, "pid"),
            ("resize_pty", {"sessionId": SESSION, "requestId": REQUEST, "rows": 70000,
                            "cols": 1}, "rows"),
            ("subscribe_output", {"sessionId": SESSION, "fromSeq": -1}, "fromSeq"),
            ("get_session_history", {"sessionId": SESSION, "requestId": "r"}, "requestId"),
            ("get_session_history_page", {"sessionId": SESSION, "beforeRow": 1, "maxRows": 1},
             "generation"),
            ("claim_session", {"sessionId": SESSION, "force": False}, "reclaimConnectionIds"),
        ]
        for command, args, key in argument_errors:
            with self.subTest(command=command, args=args):
                self.assertTrue(self.app.call(command, args)["err"].startswith(
                    "invalid args `%s` for command `%s`: " % (key, command)))
        answer = self.app.call("get_session_history", {"sessionId": SESSION, "requestId": "r"})
        self.assertIn("UUID parsing failed: ", answer["err"])
        self.assertEqual(self.sent(), [])

    def test_claim_names_the_profile_it_connected_with(self):
        profile = {"name": "work", "nodes": [], "token": "T", "is_default": False}
        self.assertIsNone(self.app.call("save_profile", {"profile": profile})["ok"])
        self.connected(profileName="work")
        self.app.call("claim_session", {"sessionId": SESSION, "force": False,
                                        "reclaimConnectionIds": []})
        self.assertEqual(self.sent(1)[0]["client_name"], "work")


class TerminalInput(FixtureCase):
    def send(self, data, headers=None):
        headers = {"Korvel-Session-Id": SESSION} if headers is None else headers
        return self.app.call("send_pty_input", body_base64=base64.b64encode(data).decode(),
                             headers=headers)

    def test_pieces_keep_characters_and_escape_sequences_whole(self):
        self.connected()
        euro = "€".encode()
        cases = [
            (b"a" * 4096, [4096]),
            (b"a" * 4097, [4096, 1]),
            (b"a" * 4095 + euro + b"b", [4095, 4]),
            (b"a" * 4090 + b"\x1b[12;3" + b"z" * 10, [4090, 16]),
            (b"a" * 4085 + b"\x1b[1m" + b"z" * 20, [4096, 13]),
            (b"a" * 4095 + b"\x1b" + b"z" * 5, [4095, 6]),
            (b"a" * 4094 + b"\x1b[" + b"z", [4094, 3]),
            (b"a" * 4079 + b"\x1b[" + b"1" * 20, [4096, 5]),
            (b"", []),
        ]
        expected_frames = 0
        for data, sizes in cases:
            with self.subTest(sizes=sizes):
                self.assertEqual(self.send(data).get("ok", "err"), None)
                expected_frames += len(sizes)
                inputs = frame_inputs(self, expected_frames)[expected_frames - len(sizes):]
                self.assertEqual([len(i) for i in inputs], sizes)
                self.assertEqual(b"".join(inputs), data)

    def test_header_and_body_refusals(self):
        cases = [
            ({}, b"x", "send_pty_input: missing korvel-session-id header"),
            ({"korvel-session-id": SESSION + "\u00e9"}, b"x",
             "send_pty_input: korvel-session-id header: failed to convert header to a str"),
            ({"KORVEL-SESSION-ID": "1234"}, b"x", "invalid session id: invalid length: found 4"),
            ({"korvel-session-id": SESSION}, b"x", "not connected to daemon"),
        ]
        for headers, data, error in cases:
            with self.subTest(headers=headers):
                self.assertEqual(self.send(data, headers)["err"], error)
        self.connected()
        headers = {"korvel-session-id": "urn:uuid:" + SESSION}
        for body in ["\"hi\"", "[256]", "{}", "null"]:
            answer = self.app.call("send_pty_input", args=json.loads(body),
                                   headers=headers)
            self.assertTrue(answer["err"].startswith("send_pty_input body is not a byte array: "),
                            answer)
        self.assertIsNone(self.app.call("send_pty_input", args=[104, 105], headers=headers)["ok"])
        self.assertEqual(frame_inputs(self, 1), [b"hi"])


class Uploads(FixtureCase):
    fixture = {
        "stage_upload_chunk": [
            {"when": {"offset": 99}, "replies": [
                {"type": "upload_chunk_error", "request_id": "{{request.request_id}}",
                 "upload_id": "{{request.upload_id}}", "message": "offset out of order"}]},
            {"replies": [{"type": "upload_chunk_staged", "request_id": "{{request.request_id}}",
                          "upload_id": "{{request.upload_id}}"}]}],
        "save_session_file": [{"type": "session_file_saved", "session_id": SESSION,
                               "request_id": "{{request.request_id}}", "path": "/node/f.bin"}],
    }

    def test_an_upload_window_is_at_most_eight_mebibytes(self):
        self.connected()
        window = 8 * 1024 * 1024
        args = {"uploadId": REQUEST, "offset": 0, "last": True}
        cases = [("AAA", "invalid base64 payload: "), ("AA==\n", "invalid base64 payload: "),
                 ("AA AA", "invalid base64 payload: "), ("AB==", "invalid base64 payload: "),
                 ("-_-_", "invalid base64 payload: "),
                 (base64.b64encode(bytes(window + 1)).decode(),
                  "upload window too large (8388609 bytes; max 8388608)")]
        for data, error in cases:
            with self.subTest(data=data[:8]):
                answer = self.app.call("stage_upload_chunk", dict(args, dataBase64=data))
                self.assertTrue(answer["err"].startswith(error), answer)
        self.assertEqual(self.app.call("stage_upload_chunk", dict(args, uploadId="1",
                                                                  dataBase64=""))["err"],
                         "invalid upload id: invalid length: found 1")
        self.assertEqual(self.sent(), [])
        full = base64.b64encode(bytes(range(256)) * (window // 256)).decode()
        self.assertIsNone(self.app.call("stage_upload_chunk", dict(args, dataBase64=full))["ok"])
        self.assertIsNone(self.app.call("stage_upload_chunk", dict(args, dataBase64=""))["ok"])
        sent = self.sent(2)
        self.assertEqual(sent[0]["data"], full)
        self.assertEqual(list(sent[0]), ["type", "request_id", "upload_id", "offset", "data",
                                         "last"])
        self.assertNotEqual(sent[0]["request_id"], sent[1]["request_id"])
        answer = self.app.call("stage_upload_chunk", dict(args, offset=99, dataBase64="AA=="))
        self.assertEqual(answer["err"], "offset out of order")

    def test_host_files_go_in_windows_and_are_saved_for_a_session(self):
        self.connected()
        window = 8 * 1024 * 1024
        path = os.path.join(self.home.root, "big.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(window + 1))
        answer = self.app.call("stage_host_file", {"hostPath": path})["ok"]
        self.assertEqual(list(answer), ["upload_id", "name", "size"])
        self.assertEqual((answer["name"], answer["size"]), ("big.bin", window + 1))
        chunks = self.sent(2)
        self.assertEqual([(c["offset"], len(base64.b64decode(c["data"])), c["last"])
                          for c in chunks], [(0, window, False), (window, 1, True)])
        self.assertEqual({c["upload_id"] for c in chunks}, {answer["upload_id"]})
        empty = os.path.join(self.home.root, "empty")
        open(empty, "wb").close()
        self.assertEqual(self.app.call("save_session_host_file", {
            "sessionId": SESSION, "hostPath": empty})["ok"], "/node/f.bin")
        staged, save = self.sent(4)[2:]
        self.assertEqual((staged["offset"], staged["data"], staged["last"]), (0, "", True))
        self.assertEqual(list(save.items()), [
            ("type", "save_session_file"), ("session_id", SESSION),
            ("request_id", save["request_id"]), ("filename", "empty"),
            ("upload_id", staged["upload_id"])])
        fifo = os.path.join(self.home.root, "pipe")
        os.mkfifo(fifo)
        cases = [("save_session_host_file", {"sessionId": "1", "hostPath": "/nonexistent"},
                  "invalid session id: invalid length: found 1"),
                 ("stage_host_file", {"hostPath": self.home.root}, "not a file: " + self.home.root),
                 ("stage_host_file", {"hostPath": "/nonexistent/f"},
                  "cannot read /nonexistent/f: No such file or directory"),
                 ("stage_host_file", {"hostPath": fifo}, "not a file: " + fifo),
                 ("stage_host_file", {"hostPath": "/dev/zero"}, "not a file: /dev/zero"),
                 ("stage_host_file", {"hostPath": path + "\0/x"},
                  "cannot read %s\0/x: the path holds a NUL character" % path),
                 ("save_session_file", {"sessionId": SESSION, "filename": "f", "uploadId": "1"},
                  "invalid upload id: invalid length: found 1")]
        for command, args, error in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.call(command, args)["err"], error)
        self.assertEqual(len(self.sent()), 4)

    def test_a_reply_for_no_request_is_dropped(self):
        self.connected()
        self.event("korvel:cluster-config")
        before = len(self.app.other)
        self.push({"type": "upload_chunk_staged", "request_id": "nobody", "upload_id": REQUEST},
                  {"type": "session_activity", "session_id": SESSION, "request_id": "nobody",
                   "processes": []},
                  {"type": "local_addresses", "addresses": ["10.0.0.1"]},
                  {"type": "cluster_action_ack", "action": "last", "ok": True, "message": ""})
        self.event("korvel:cluster-action-ack")
        self.assertEqual([l["event"] for l in self.app.other[before:] if "event" in l],
                         ["korvel:cluster-action-ack"])


class TransferLost(FixtureCase):
    fixture = {"stage_upload_chunk": {"no_reply": True}}

    def test_a_disconnect_fails_the_waiting_upload(self):
        self.connected()
        call = self.start("stage_upload_chunk", {"uploadId": REQUEST, "offset": 0,
                                                 "dataBase64": "", "last": True})
        self.sent(1)
        self.assertIsNone(self.app.call("disconnect")["ok"])
        self.assertEqual(self.finish(call)["err"], "connection lost before the transfer finished")


class Activity(FixtureCase):
    fixture = {"get_session_activity": [
        {"when": {"session_id": OTHER}, "replies": [
            {"type": "session_activity_error", "session_id": OTHER,
             "request_id": "{{request.request_id}}", "message": "no such session"}]},
        {"replies": [{"type": "session_activity", "session_id": SESSION,
                      "request_id": "{{request.request_id}}",
                      "processes": [{"command": "vim", "agent_started": True}]}]}]}

    def test_each_call_gets_the_answer_to_its_own_request(self):
        self.connected()
        first = self.start("get_session_activity", {"sessionId": SESSION})
        second = self.start("get_session_activity", {"sessionId": OTHER})
        activity = self.finish(first)["ok"]
        self.assertEqual(activity, [{"command": "vim", "agent_started": True}])
        self.assertEqual(list(activity[0]), ["command", "agent_started"])
        self.assertEqual(self.finish(second)["err"], "no such session")
        ids = [r["request_id"] for r in self.sent(2)]
        self.assertEqual(len(set(ids)), 2)


class Listing(FixtureCase):
    fixture = {"list_directory": [
        {"type": "session_updated", "session": session()},
        {"type": "directory_listing", "path": "/home", "entries": ["a", "b"]}],
        "list_processes": [{"type": "process_list", "processes": [
            {"pid": 7, "cmdline": "claude"}]}]}

    def test_one_shot_queries_skip_pushes_and_answer_the_listing(self):
        self.assertEqual(self.app.call("list_directory", {"path": "/"})["err"],
                         "not connected to daemon")
        self.connected()
        answer = self.app.call("list_directory", {"path": "/home"})
        self.assertEqual(answer["ok"], {"path": "/home", "parent": None, "entries": ["a", "b"]})
        self.assertEqual(list(answer["ok"]), ["path", "parent", "entries"])
        self.assertEqual(self.app.call("find_claude_processes")["ok"],
                         [{"pid": 7, "working_dir": None, "cmdline": "claude"}])
        # Nothing of the one-shot connection reaches the front end.
        self.assertFalse([l for l in self.app.other if l.get("event") == "korvel:session-updated"])

    def test_an_address_outside_the_cluster_gets_no_token(self):
        self.connected()
        answer = self.app.call("list_directory", {"path": "/", "nodeAddress": "127.0.0.1:9"})
        self.assertEqual(answer["err"], "not a node of the current cluster: 127.0.0.1:9")
        # The connection's own first requests may still be arriving; none is a listing.
        self.assertFalse([r for r in self.recorded() if r.get("type") == "list_directory"])


class ClusterListing(FixtureCase):
    fixture = {"get_cluster_config": [{
        "type": "cluster_config", "node_id": "a", "peer_port": 9179, "peers": [],
        "advertise_addresses": [], "pairing": {"state": "none"}, "identity": "",
        "cluster_token": "CT", "commands": [], "keyboard_shortcuts": {},
        "tunnel_enabled": False}]}

    def test_another_node_of_the_profile_is_asked_with_the_cluster_token(self):
        record = os.path.join(self.home.root, "other.jsonl")
        fixture = os.path.join(self.home.root, "other-fixture.json")
        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"list_directory": [{"type": "directory_listing", "path": "/o",
                                           "parent": "/", "entries": []}]}, f)
        other = StandInNode("--record", record, "--fixture", fixture, token="CT")
        self.addCleanup(other.stop)
        profile = {"name": "home", "token": "T", "is_default": False,
                   "nodes": [{"node_id": "a", "address": self.node.address},
                             {"node_id": "b", "address": other.address}]}
        self.assertIsNone(self.app.call("save_profile", {"profile": profile})["ok"])
        self.assertIn("ok", self.connect(profileName="home"))
        config = self.event("korvel:cluster-config")
        self.assertEqual((config["cluster_token"], config["profile"], config["tunnel_relay_url"]),
                         ("CT", "home", None))
        self.assertEqual(len(config), 15)
        answer = self.app.call("list_directory", {"path": "/o", "nodeAddress": other.address})
        self.assertEqual(answer.get("ok"), {"path": "/o", "parent": "/", "entries": []}, answer)
        with open(record, encoding="utf-8") as f:
            self.assertEqual([json.loads(line) for line in f],
                             [{"type": "list_directory", "path": "/o"}])


class SnapshotKeyOrder(FixtureCase):
    """The snapshot writes each cached session, its nested records too, in the record's own key
    order, whichever message put it in the cache or changed it last."""

    def test_cached_sessions_are_written_in_record_order(self):
        self.connected()
        when = "2026-01-01T00:00:00Z"
        first = {"id": SESSION, "name": "s", "mode": "pty", "working_dir": "/w",
                 "model": None, "created_at": when, "last_active": when,
                 "attached_clients": 2, "run_as_user": "u",
                 "kind": {"type": "shell", "command": "bash", "args": ["-l"]},
                 "provider": "codex", "hidden": False, "is_team_leader": False,
                 "tags": ["b", "a"], "claimed_by": "c",
                 "owner": {"device": "d", "user": "u", "team_shared": True},
                 "agent_working": False, "agent_done": False, "agent_running": False,
                 "awaiting_input": False}
        second = {"id": OTHER, "name": None, "mode": "sdk", "working_dir": "/x",
                  "model": "m", "created_at": when, "last_active": when,
                  "attached_clients": 0, "kind": {"type": "claude"}, "provider": "claude",
                  "hidden": True, "is_team_leader": False, "agent_working": False,
                  "agent_done": False, "agent_running": False, "awaiting_input": False}
        self.push({"type": "session_list", "sessions": [first, second]})
        self.event("korvel:session-list")
        # A claim changes the cached record in place: its keys join in the record's order.
        self.push({"type": "session_claimed", "session_id": OTHER, "claimed_by": "z",
                   "claim_id": "i", "claim_holder": {"account": "a", "team_shared": False}})
        self.event("korvel:session-claimed")
        claimed = {}
        for key, value in second.items():
            if key == "agent_working":
                claimed.update(claimed_by="z", claim_id="i",
                               claim_holder={"account": "a", "team_shared": False})
            claimed[key] = value
        call_id = self.app.next_id
        self.assertIn("ok", self.app.call("get_connection_snapshot"))
        text = self.app.raw_line(lambda l: l.get("id") == call_id)
        self.assertEqual(text[text.index(',"sessions":'):],
                         ',"sessions":%s}}' % json.dumps([first, claimed], separators=(",", ":")))


class SessionEvents(FixtureCase):
    def test_messages_become_events_and_keep_the_session_cache(self):
        self.connected()
        claimed = {"type": "session_claimed", "session_id": SESSION, "claimed_by": "me",
                   "claim_id": "c", "claim_holder": {"device": "d", "team_shared": False}}
        cases = [
            ({"type": "session_list", "sessions": [session(), session(OTHER)]},
             "korvel:session-list", None),
            ({"type": "session_tags_updated", "session_id": SESSION, "tags": ["x"]},
             "korvel:session-tags-updated", {"session_id": SESSION, "tags": ["x"]}),
            (claimed, "korvel:session-claimed", {k: v for k, v in claimed.items() if k != "type"}),
            ({"type": "session_claimed", "session_id": SESSION, "claimed_by": None},
             "korvel:session-claimed",
             {"session_id": SESSION, "claimed_by": None, "claim_id": None, "claim_holder": None}),
            ({"type": "session_completed", "session_id": SESSION, "exit_code": -1},
             "korvel:session-completed", {"session_id": SESSION, "exit_code": -1}),
            ({"type": "session_completed", "session_id": SESSION},
             "korvel:session-completed", {"session_id": SESSION, "exit_code": None}),
            ({"type": "attached", "session_id": SESSION}, "korvel:attached",
             {"session_id": SESSION}),
            ({"type": "session_lost", "session_id": SESSION, "node_id": None},
             "korvel:session-lost", {"session_id": SESSION, "node_id": None}),
            ({"type": "pty_resize_boundary", "session_id": SESSION, "seq": 3, "cols": 80,
              "rows": 24}, "korvel:pty-resize-boundary",
             {"session_id": SESSION, "seq": 3, "cols": 80, "rows": 24, "request_id": None}),
            ({"type": "claim_result", "session_id": SESSION, "granted": True},
             "korvel:claim-result", {"session_id": SESSION, "granted": True, "error": None}),
            ({"type": "layout_slot_set", "request_id": REQUEST}, "korvel:layout-slot-set",
             {"request_id": REQUEST, "error": None}),
            ({"type": "read_mark_list", "marks": []}, "korvel:read-marks",
             {"marks": [], "replace": True}),
            ({"type": "read_marks_changed", "marks": []}, "korvel:read-marks",
             {"marks": [], "replace": False}),
            ({"type": "session_unknown", "session_id": OTHER}, "korvel:session-killed",
             {"session_id": OTHER}),
        ]
        seen = []
        for message, event, payload in cases:
            with self.subTest(message=message["type"]):
                self.push(message)
                line = self.app.wait_other(lambda l: l.get("event") == event and l not in seen)
                seen.append(line)
                if payload is not None:
                    self.assertEqual(line["payload"], payload)
                    self.assertEqual(list(line["payload"]), sorted(payload))
        sessions = self.app.call("get_connection_snapshot")["ok"]["sessions"]
        self.assertEqual(len(sessions), 1)
        self.assertEqual(sessions[0]["tags"], ["x"])
        self.assertNotIn("claimed_by", sessions[0])
        self.assertIn("event: session lost on its owner", self.log_with("session lost"))


if __name__ == "__main__":
    unittest.main()
