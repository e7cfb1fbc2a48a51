#!/usr/bin/env python3
"""How `korvel agent mcp` finds another agent by a name: titles and team member names compared in
Unicode lower case, in every tool that takes an agent and in the reply a spawn waits for, against
korvel-testnode with --record. Usage: agent_names_test.py KORVEL TESTNODE"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_servers_test as t  # noqa: E402
from knowledge_server_test import Node  # noqa: E402

ME = t.AGENT
GRUMPY = "a0000000-0000-4000-8000-00000000000a"
MEMBER = "a0000000-0000-4000-8000-00000000000b"
ELSEWHERE = "a0000000-0000-4000-8000-00000000000c"
SPAWNED = "a0000000-0000-4000-8000-00000000000d"
OTHER_LEAD = "a0000000-0000-4000-8000-00000000000e"


def link(lead, name):
    return {"lead_agent_id": lead, "name": name}


FIXTURE = {
    "list_agents": [{"type": "agent_list", "agents": [
        t.agent_info(ME, "Lead"),
        t.agent_info(GRUMPY, " Ärger "),
        t.agent_info(MEMBER, "Greek desk", team=link(ME, "ΔΕΛΤΑ")),
        # The same member name in another team is no member of this agent's team.
        t.agent_info(ELSEWHERE, "Elsewhere", team=link(OTHER_LEAD, "ÉCRIVAIN"))]}],
    "notify_when_agent_idle": [{"type": "agent_idle_watch_set",
                                "agent_id": "{{request.agent_id}}"}],
    "send_agent_from_agent": [{"type": "agent_message_delivered",
                               "to_agent_id": "{{request.to_agent_id}}", "queued": False}],
    "close_teammate_agent": [{"type": "agent_deleted", "agent_id": "{{request.agent_id}}"}],
    # A member of another lead with the name comes first and is passed over.
    "spawn_teammate_agent": [
        {"type": "agent_created", "agent": t.agent_info(ELSEWHERE, "x",
                                                        team=link(OTHER_LEAD, "écrivain"))},
        {"type": "agent_created", "agent": t.agent_info(SPAWNED, "y", team=link(ME, "ÉCRIVAIN"))}],
}
WATCHING = ("Watching agent {}. Its last reply arrives here as a new message when it finishes its "
            "turn. End your turn now; do not poll.")
DELIVERED = ("Delivered to agent {}; its agent is working on it now. To get its answer, call "
             "korvel_notify_when_idle on it and end your turn.")


class AgentNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = Node(FIXTURE)
        # A reply never matched ends the call at the reply limit, not the test's own.
        cls.env = t.environment(cls.node.port, KORVEL_TOKEN=t.TOKEN, KORVEL_AGENT_ID=ME,
                                KORVEL_REPLY_TIMEOUT_SECS="5")

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def call(self, name, arguments):
        """(answer text, is error, the requests the call sent)."""
        self.node.received()
        status, out, err = t.serve(["agent", "mcp"], [t.call(1, name, arguments)], self.env)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(out), 1, out)
        return (*t.tool_text(out[0]), [m for m in self.node.received() if "type" in m])

    def test_titles_and_member_names_in_any_letter_case_of_any_script(self):
        cases = [
            ("korvel_notify_when_idle", {"agent": "ärger"},
             WATCHING.format('"Ärger"'), {"type": "notify_when_agent_idle", "agent_id": GRUMPY}),
            ("korvel_notify_when_idle", {"agent": " ÄRGER "},
             WATCHING.format('"Ärger"'), {"type": "notify_when_agent_idle", "agent_id": GRUMPY}),
            ("korvel_notify_when_idle", {"agent": "δελτα"},
             WATCHING.format('"Greek desk"'),
             {"type": "notify_when_agent_idle", "agent_id": MEMBER}),
            ("korvel_send_to_agent", {"agent": "Δελτα", "text": "hi"},
             DELIVERED.format('"Greek desk"'),
             {"type": "send_agent_from_agent", "to_agent_id": MEMBER}),
            ("korvel_close_teammate", {"agent": "δελτα"},
             f'Teammate "ΔΕΛΤΑ" (agent {MEMBER}) is closed and has left the team.',
             {"type": "close_teammate_agent", "agent_id": MEMBER}),
        ]
        for name, arguments, answer, request in cases:
            with self.subTest(name, arguments=arguments):
                text, failed, sent = self.call(name, arguments)
                self.assertEqual((text, failed), (answer, False))
                self.assertEqual([m["type"] for m in sent], ["list_agents", request["type"]])
                self.assertEqual({key: sent[1].get(key) for key in request}, request)

    def test_a_member_name_of_another_team_is_no_match(self):
        text, failed, sent = self.call("korvel_notify_when_idle", {"agent": "écrivain"})
        self.assertEqual((text, failed), ("error: no agent is named 'écrivain'; call "
                                          "korvel_list_agents and pass the agent id", True))
        self.assertEqual([m["type"] for m in sent], ["list_agents"])

    def test_a_spawn_takes_the_member_whose_name_differs_only_in_letter_case(self):
        text, failed, sent = self.call("korvel_spawn_agent", {"name": " écrivain ",
                                                               "prompt": "write"})
        self.assertEqual((text, failed), (
            f'Teammate "écrivain" started as agent {SPAWNED} in your folder; its first task is on '
            'its way. To get its answer, call korvel_notify_when_idle with agent "écrivain" and '
            "end your turn.", False))
        self.assertEqual([(m["type"], m["name"]) for m in sent],
                         [("spawn_teammate_agent", "écrivain")])


if __name__ == "__main__":
    t.KORVEL, t.TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
