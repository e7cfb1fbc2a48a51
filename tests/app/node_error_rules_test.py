"""Which waits a node's "error" ends, through korvel_app --headless against korvel-testnode: one
error that names no request ends at once, with its text, every wait whose rule takes such an
error, and leaves the waits that have a refusal of their own (or none at all) to the answer the
node sends them afterwards."""

import time
import unittest

from node_case import FixtureCase

SESSION = "11111111-2222-3333-4444-555555555555"
PROJECT = "22222222-3333-4444-5555-666666666666"
SHARE_REQUEST = "share-1"
ERROR = "the node is busy"
# Well below the shortest limit of the waits the error ends (15 s).
AT_ONCE = 10.0

# Waits the error ends: (command, arguments, the request the node records).
ENDED_BY_THE_ERROR = (
    ("new_session", {"workingDir": "/w", "mode": "pty"}, "new_session"),
    ("kill_session", {"sessionId": SESSION}, "kill_session"),
    ("set_pairing_secret", {"request": {"mode": "clear"}}, "set_pairing_secret"),
    ("watch_tokens_list", {}, "list_watch_tokens"),
    ("create_project", {"name": "a", "workingDir": "/a"}, "create_project"),
)


def own_id(request):
    return request["request_id"]


def outcome(answer):
    return {key: answer[key] for key in ("ok", "err") if key in answer}


# Waits the error leaves: (command, arguments, the request the node records, the node's own
# answer to that request, the command's answer).
LEFT_TO_THEIR_OWN_ANSWER = (
    ("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0, "limit": 1}, "git_log",
     lambda r: {"type": "git_history_error", "request_id": own_id(r), "project_id": PROJECT,
                "message": "bad revision"},
     {"err": "bad revision"}),
    ("git_list_repos", {"projectId": PROJECT}, "git_list_repos",
     lambda r: {"type": "git_repos_result", "request_id": own_id(r), "project_id": PROJECT,
                "repos": ["."], "truncated": False},
     {"ok": {"repos": ["."], "truncated": False}}),
    ("prepare_archive", {"paths": ["/a"]}, "fs_prepare_archive",
     lambda r: {"type": "archive_error", "request_id": own_id(r), "message": "no room"},
     {"err": "no room"}),
    ("get_session_activity", {"sessionId": SESSION}, "get_session_activity",
     lambda r: {"type": "session_activity_error", "session_id": SESSION,
                "request_id": own_id(r), "message": "no such session"},
     {"err": "no such session"}),
    ("factory_create_share", {"name": "n", "label": "l", "accountIds": [], "projectIds": [],
                              "partnerUsers": [], "requestId": SHARE_REQUEST},
     "create_factory_share",
     lambda r: {"type": "factory_action_result", "request_id": own_id(r), "ok": False,
                "message": "no partner"},
     {"err": "no partner"}),
    ("get_local_addresses", {}, "get_local_addresses",
     lambda r: {"type": "local_addresses", "addresses": ["10.0.0.1"]},
     {"ok": ["10.0.0.1"]}),
)

SILENT = {kind: {"no_reply": True}
          for kind in [c[2] for c in ENDED_BY_THE_ERROR + LEFT_TO_THEIR_OWN_ANSWER]}


class AnErrorNamingNoRequest(FixtureCase):
    fixture = SILENT

    def test_ends_the_waits_it_is_for_and_leaves_the_others_to_their_answers(self):
        self.connected()
        cases = ENDED_BY_THE_ERROR + LEFT_TO_THEIR_OWN_ANSWER
        calls, requests = {}, {}
        for count, (cmd, args, kind, *_) in enumerate(cases, start=1):
            calls[cmd] = self.start(cmd, args)
            # One at a time, so that each command's request is known by its place.
            requests[cmd] = self.sent(count)[-1]
            self.assertEqual(requests[cmd]["type"], kind)
        # The error first, then each left wait's own answer, in one stream of the node's.
        answers = [answer(requests[cmd]) for cmd, _, _, answer, _ in LEFT_TO_THEIR_OWN_ANSWER]
        pushed = time.monotonic()
        self.push({"type": "error", "message": ERROR}, *answers)
        for cmd, _, _ in ENDED_BY_THE_ERROR:
            with self.subTest(cmd=cmd):
                self.assertEqual(outcome(self.finish(calls[cmd])), {"err": ERROR})
        self.assertLess(time.monotonic() - pushed, AT_ONCE)
        for cmd, _, _, _, expected in LEFT_TO_THEIR_OWN_ANSWER:
            with self.subTest(cmd=cmd):
                self.assertEqual(outcome(self.finish(calls[cmd])), expected)


if __name__ == "__main__":
    unittest.main()
