"""What korvel_app --headless does with node messages it routes in ways of their own: the ones it
leaves alone by name become no event and leave the connection working; a notice is its record;
a message with a body and an event has both effects."""

import json
import os
import unittest

from work_tracking_events_test import PushCase

SEEDS = os.path.join(os.path.dirname(__file__), "..", "..", "fuzz", "seeds", "node_messages")

# Node messages the desktop reads and drops: the handshake's, the connection's own, answers to
# the agent and team tools of the command line, other clients' diagnostics and those no view
# shows.
LEFT_ALONE = [
    "auth_result", "identity_proof", "pair_challenge", "pair_result", "keepalive_ack",
    "directory_listing", "process_list", "agent_workspace_file_chunk", "assistant_action_proposed",
    "agent_context_listing", "agent_message_delivered", "agent_idle_watch_set",
    "report_delivery_accepted", "agent_tail", "agent_team_stopped", "agent_subagent_stopped",
    "agent_context_file", "agent_event", "output", "redirect", "cluster_members",
    "directory_created", "task_move_step_result", "task_replica_synced", "node_command_started",
    "node_command_error", "team_message", "team_message_history", "handoff_result",
    "worker_assigned", "team_message_delivery", "team_leader_refresh_scheduled", "team_roster",
    "team_merge_result", "team_wait_result", "team_inbox", "discovered_nodes", "session_export",
    "client_list", "app_log", "frontend_diagnostics", "app_perf", "leader_changed",
    "worktree_list", "worktree_removed", "azure_devops_activity", "azure_devops_plugin_response",
    "factory_overview", "factory_share_joined", "usage_rows",
]

SESSION = "67e55044-10b1-426f-9247-bb680e5fe0c8"


def seed(tag):
    with open(os.path.join(SEEDS, tag + "-1"), encoding="utf-8") as f:
        return json.loads(f.read())


class Routes(PushCase):
    def test_messages_left_alone_become_no_event(self):
        for tag in LEFT_ALONE:
            with self.subTest(tag=tag):
                self.assertEqual(self.events_of(seed(tag)), [])
        # The connection still reads what follows.
        self.assertIs(self.ok("is_connected"), True)

    def test_a_notice_is_its_record(self):
        notice = {"level": "warning", "code": "output_lagged", "message": "m",
                  "session_id": SESSION.upper()}
        events = self.events_of({"type": "client_notice", "notice": notice})
        self.assertEqual(events, [{"event": "korvel:client-notice", "to": "*", "payload": {
            "code": "output_lagged", "level": "warning", "message": "m", "session_id": SESSION}}])

    def test_a_message_with_a_body_and_an_event_has_both_effects(self):
        # The session joins the cache and the front end hears of it; a later change of its tags
        # changes the cached record the connection's snapshot shows, and is an event too.
        session = seed("session_created")["session"]
        events = self.events_of({"type": "session_created", "session": session},
                                {"type": "session_tags_updated", "session_id": session["id"],
                                 "tags": ["kept"]})
        self.assertEqual([e["event"] for e in events],
                         ["korvel:session-created", "korvel:session-tags-updated"])
        listed = self.ok("get_connection_snapshot")["sessions"]
        cached = [s for s in listed if s["id"] == session["id"]]
        self.assertEqual([s["tags"] for s in cached], [["kept"]])


if __name__ == "__main__":
    unittest.main()
