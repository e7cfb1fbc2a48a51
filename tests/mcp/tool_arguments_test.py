#!/usr/bin/env python3
"""How the report and team tools take their arguments, against korvel-testnode with --record: the
request each call sends for values of other JSON types, lists with foreign elements and numbers
out of bounds, and the refusal that comes first when several arguments are wrong. Usage:
tool_arguments_test.py KORVEL TESTNODE"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import knowledge_server_test as k  # noqa: E402
import tool_servers_test as t  # noqa: E402

U1 = "11111111-2222-4333-8444-555555555555"
FILTER = {"task_id": None, "project_id": None, "node_id": None, "levels": [], "source": None,
          "tag": None, "query": None, "since": None, "unread_only": False, "pinned_only": False,
          "archived": False}
LEVELS = "expected one of `info`, `success`, `warning`, `error`"


class Calls(unittest.TestCase):
    SERVER = []
    FIXTURE = {}
    ENV = {}

    @classmethod
    def setUpClass(cls):
        cls.node = k.Node(cls.FIXTURE)
        cls.env = t.environment(None, KORVEL_HOST="127.0.0.1", KORVEL_PORT=str(cls.node.port),
                                KORVEL_TOKEN=t.TOKEN, **cls.ENV)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def call(self, name, arguments):
        """(answer text, is error, the requests the call sent beside the handshake)."""
        self.node.received()
        status, out, err = t.serve(self.SERVER, [t.call(1, name, arguments)], self.env)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(out), 1, out)
        sent = [line for line in self.node.received()
                if line.get("type") not in ("auth", "prove_identity")]
        return (*t.tool_text(out[0]), sent)

    def check(self, cases):
        for name, arguments, answer, sent in cases:
            with self.subTest(name=name, arguments=arguments):
                text, failed, requests = self.call(name, arguments)
                self.assertEqual((text, failed), answer)
                for request, fields in zip(requests, sent, strict=True):
                    self.assertEqual({key: request.get(key) for key in fields}, fields)


class ReportTools(Calls):
    SERVER = ["report", "mcp"]
    FIXTURE = {key: t.FIXTURE[key] for key in ("post_report", "update_report", "list_reports")}

    def test_texts_and_lists_of_other_types_count_as_left_out(self):
        posted = (f"report {t.REPORT} posted with 0 attachment(s)", False)
        listed = (f"{t.REPORT}  warning  2026-03-04 08:00Z  * Nightly  [nightly, prod]", False)
        self.check([
            ("report_post", {"title": "T", "body": 4, "tags": ["a", 1, None, "b", {"c": 1}],
                             "attachments": [1, None]}, posted,
             [{"type": "post_report", "title": "T", "body": "", "level": "info",
               "tags": ["a", "b"]}]),
            ("report_post", {"title": "T", "level": 3, "tags": "a"}, posted,
             [{"type": "post_report", "level": "info", "tags": []}]),
            # Left out, the tags stay as they are; an empty list clears them.
            ("report_update", {"report_id": t.REPORT, "title": 1, "body": "b", "tags": "a"},
             (f"report {t.REPORT} posted with 0 attachment(s)", False),
             [{"type": "update_report", "title": None, "body": "b", "tags": None}]),
            ("report_update", {"report_id": t.REPORT, "tags": [2]},
             (f"report {t.REPORT} posted with 0 attachment(s)", False),
             [{"type": "update_report", "tags": []}]),
            ("report_list", {"limit": 0, "tag": 3, "query": "q"}, listed,
             [{"type": "list_reports", "limit": 1,
               "filter": dict(FILTER, tag=None, query="q")}]),
            ("report_list", {"limit": 999, "level": None}, listed,
             [{"type": "list_reports", "limit": 200, "filter": FILTER}]),
            # Only a whole, positive number is a limit; anything else is the default.
            ("report_list", {"limit": -3}, listed, [{"type": "list_reports", "limit": 20}]),
            ("report_list", {"limit": 2.5}, listed, [{"type": "list_reports", "limit": 20}]),
            ("report_list", {"limit": "5"}, listed, [{"type": "list_reports", "limit": 20}]),
            ("report_attach", {"report_id": t.REPORT, "paths": "x"},
             ("error: paths must list at least one file", True), []),
        ])

    def test_the_first_fault_in_the_steps_order_is_the_answer(self):
        self.check([
            ("report_post", {"level": "bad"}, ("error: title is required", True), []),
            ("report_post", {"title": "T", "level": "Bad"},
             (f"error: invalid level Bad: unknown variant `Bad`, {LEVELS}", True), []),
            ("report_update", {"report_id": "zz", "level": "bad"},
             ("error: report_id must be a UUID: UUID parsing failed: invalid character: found `z` "
              "at 0", True), []),
            ("report_update", {"report_id": t.REPORT, "level": "nope"},
             (f"error: invalid level nope: unknown variant `nope`, {LEVELS}", True), []),
            ("report_attach", {"paths": ["x"]}, ("error: report_id is required", True), []),
            ("report_attach", {"report_id": "bad", "paths": []},
             ("error: report_id must be a UUID: UUID parsing failed: invalid length: found 3",
              True), []),
            ("report_list", {"level": "x", "limit": "y"},
             (f"error: invalid level x: unknown variant `x`, {LEVELS}", True), []),
        ])


def unsupported(request):
    """The answer of a call whose request reached the stand-in node, which has no reply for it."""
    return (f"error: error: {request} is not supported by the test node", True)


class TeamTools(Calls):
    SERVER = ["team", "mcp"]
    ENV = {"KORVEL_TEAM_ID": t.TEAM, "KORVEL_SESSION_ID": t.SESSION, "KORVEL_TEAM_ROLE": "leader"}

    def test_a_worker_is_asked_for_in_the_spellings_the_team_tools_take(self):
        def assign(**fields):
            return {"type": "assign", "worker_name": None, "agent": None, "role": None,
                    "tier": None, "permission_mode": None, **fields}
        cases = [
            ({"tier": "Cheap"}, assign(tier="fast")),
            ({"tier": " DEEP "}, assign(tier="deep")),
            ({"tier": "medium", "permission_mode": "acceptEdits"},
             assign(tier="balanced", permission_mode="accept_edits")),
            ({"permission_mode": "accept-edits"}, assign(permission_mode="accept_edits")),
            # A model alone is a Claude worker's; texts of another type count as left out.
            ({"model": "m", "agent": 3, "name": 3, "role": 4, "tier": 5},
             assign(agent={"kind": "claude", "args": None, "model": "m"})),
            ({"agent": "codex", "name": "n", "role": "r"},
             assign(agent={"kind": "codex", "args": None, "model": None}, worker_name="n",
                    role="r")),
        ]
        self.check([("team_assign", dict(arguments, prompt="p"), unsupported("assign"), [sent])
                    for arguments, sent in cases])

    def test_a_worker_the_team_tools_do_not_know_is_refused_in_the_order_of_its_fields(self):
        self.check([
            ("team_assign", {"agent": "nope", "tier": "huge"}, ("error: missing 'prompt'", True),
             []),
            ("team_assign", {"prompt": "p", "agent": " codex", "tier": "huge"},
             ("error: unknown agent ' codex' (expected claude, codex, opencode, or openrouter)",
              True), []),
            ("team_handoff", {"prompt": "p", "tier": "huge", "permission_mode": "x"},
             ("error: unknown tier 'huge' (expected fast, balanced, or deep)", True), []),
            ("team_handoff", {"prompt": "p", "permission_mode": "Plan"},
             ("error: unknown permission_mode 'Plan' (expected bypass, accept_edits, or plan)",
              True), []),
        ])

    def test_a_session_id_list_names_its_first_bad_entry(self):
        bad = "error: 'worker_session_ids' entry {} is not a session id (UUID)"
        self.check([
            ("team_wait", {"worker_session_ids": [U1, 7, "x"]}, (bad.format("7"), True), []),
            ("team_wait", {"worker_session_ids": [{"a": [1]}]}, (bad.format('{"a":[1]}'), True),
             []),
            ("team_merge", {"worker_session_ids": [" x\u00e9 "]}, (bad.format('" xé "'), True),
             []),
            ("team_merge", {"worker_session_ids": {}},
             ("error: 'worker_session_ids' must be an array of session ids", True), []),
            ("team_wait", {"worker_session_ids": [" " + U1 + " "], "timeout_seconds": "x"},
             unsupported("team_wait"),
             [{"type": "team_wait", "for_session_ids": [U1], "timeout_ms": None}]),
            ("team_merge", {"worker_session_ids": None}, unsupported("team_merge"),
             [{"type": "team_merge", "worker_session_ids": None, "dry_run": True}]),
            ("team_merge", {"worker_session_ids": []}, unsupported("team_merge"),
             [{"type": "team_merge", "worker_session_ids": []}]),
        ])

    def test_only_a_whole_number_is_an_inbox_cursor_and_the_node_judges_the_provider(self):
        inbox = [("team_inbox", {"since_seq": value}, unsupported("get_team_inbox"),
                  [{"type": "get_team_inbox", "since_seq": since}])
                 for value, since in ((5, 5), (5.0, None), (-1, None), (2.5, None), ("5", None),
                                      (18446744073709551615, 18446744073709551615))]
        models = [("team_models", arguments, unsupported("list_agent_models"),
                   [{"type": "list_agent_models", "provider": provider, "refresh": refresh}])
                  for arguments, provider, refresh in (({"provider": "bogus"}, "bogus", False),
                                                       ({"provider": 3}, None, False),
                                                       ({"provider": " llama ", "refresh": True},
                                                        " llama ", True))]
        self.check(inbox + models)


if __name__ == "__main__":
    t.KORVEL, t.TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
