"""The table of the test of subjects: the answers it builds from the schema's types, the
subjects it lists, and the sends= it refuses."""

import os
import re
import tempfile
import unittest

from declaration_error import DeclarationError
from subject_cases import Declarations, Table
from param_types import load_schema

SCHEMA = """record Team
  id: uuid
  name: string
  note: string?
  size: u32 = 0

enum State
  idle
  busy

tagged Agent tag=kind
  claude
    model: string

server team_updated
  team: Team
server team_list
  teams: list<Team>
  state: State
  agent: Agent
server worker_ack
  node_id: string?
  ok: bool
server roster
  request_id: string
  team_id: uuid
server action_ack
  action: string
  ok: bool
server entry_changed
  entry: Team
  removed: bool
server team_renamed
  team: Team

client update_team reply=team_updated subject=team_id=team.id
  team_id: uuid
client get_team reply=team_list subject=team_id=teams[].id
  team_id: uuid
client list_teams reply=team_list subject=team_id=teams[].id,name?=teams[].name
  team_id: string
  name: string?
client update reply=worker_ack subject=!node_id
  ok: bool
client get_roster reply=roster by=request_id
  request_id: string
client remove_node reply=action_ack subject=action:remove_node
  node_id: string
client adopt_node reply=action_ack subject=action:adopt_node
  node_id: string
client rename_node reply=action_ack subject=action:rename_node
  node_id: string
client restore_entry reply=entry_changed subject=entry_id=entry.id,removed:false
  entry_id: uuid
client rename_team reply=team_renamed subject=name~=team.name
  name: string

tags server
  team_updated team_list worker_ack roster action_ack entry_changed
  team_renamed
tags client
  update_team get_team list_teams update get_roster remove_node adopt_node rename_node
  restore_entry rename_team
"""

CLI = """root prog about="A program" version=1.0
  order team
group team reach=connected about="Teams"
  command update sends=update_team about="Change a team"
    team_id positional uuid required help="Team"
"""


class Built(unittest.TestCase):
    def table(self, schema=SCHEMA, cli=CLI, tools="", desktop=""):
        with tempfile.TemporaryDirectory() as folder:
            paths = {}
            for name, text in (("s.ks", schema), ("cli/c.kc", cli), ("t.kc", tools),
                               ("d.kc", desktop)):
                path = paths[name] = os.path.join(folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            kc = [paths["cli/c.kc"]] + [paths[n] for n, text in (("t.kc", tools),
                                                                  ("d.kc", desktop)) if text]
            return Table(load_schema([paths["s.ks"]]), Declarations(kc)).table()


class Answers(Built):
    def test_answers_carry_every_required_field_and_the_subjects_paths(self):
        cases = self.table()["cases"]
        self.assertEqual(cases["update_team"]["answers"]["team_updated"], {
            "type": "team_updated",
            "team": {"id": "00000000-0000-4000-8000-00000000c0de", "name": ""}})
        listed = cases["get_team"]["answers"]["team_list"]
        self.assertEqual(listed["state"], "idle")
        self.assertEqual(listed["agent"], {"kind": "claude", "model": ""})
        self.assertEqual(len(listed["teams"]), 1, "a list path holds one element to change")

    def test_subjects_say_what_a_driver_changes(self):
        cases = self.table()["cases"]
        rows = [(s["text"], s["kind"], s["optional"], s["where_set"], s["absent"])
                for s in cases["list_teams"]["subjects"] + cases["update"]["subjects"]]
        # A text of the request that the answer holds as a uuid is changed to another uuid,
        # so the answer about another subject still reads.
        self.assertEqual(rows, [("team_id=teams[].id", "uuid", False, False, False),
                                ("name?=teams[].name", "string", True, True, False),
                                ("!node_id", "string", True, False, True)])
        self.assertNotIn("get_roster", cases, "a request paired by its id has no subject case")

    def test_a_fixed_word_has_another_to_answer_about_another_request(self):
        cases = self.table()["cases"]
        rows = [(tag, s["text"], s["kind"], s.get("value"), s.get("other_value"))
                for tag in ("remove_node", "rename_node", "restore_entry")
                for s in cases[tag]["subjects"]]
        self.assertEqual(rows, [
            # A text: the word another request states on the same answer's field.
            ("remove_node", "action:remove_node", "string", "remove_node", "adopt_node"),
            ("rename_node", "action:rename_node", "string", "rename_node", "remove_node"),
            ("restore_entry", "entry_id=entry.id", "uuid", None, None),
            # A bool: its negation.
            ("restore_entry", "removed:false", "bool", "false", "true")])
        self.assertEqual(cases["restore_entry"]["answers"]["entry_changed"]["removed"], False)

    def test_a_text_in_any_case_is_marked_folded(self):
        subject, = self.table()["cases"]["rename_team"]["subjects"]
        self.assertEqual((subject["text"], subject["kind"], subject.get("folded"),
                          subject["request"], subject["answer"]),
                         ("name~=team.name", "string", True, ["name"], ["team", "name"]))
        plain, = self.table()["cases"]["update_team"]["subjects"]
        self.assertNotIn("folded", plain)

    def test_a_command_is_listed_under_each_request_it_sends(self):
        table = self.table()
        surface, = table["cases"]["update_team"]["surfaces"]
        self.assertEqual((surface["surface"], surface["words"], surface["reach"]),
                         ("cli", ["team", "update"], "connected"))
        self.assertEqual([(a["name"], a["form"], a["type"]) for a in surface["args"]],
                         [("team_id", "positional", "uuid")])


class Refused(Built):
    def test_sends_must_name_a_request_paired_by_kind(self):
        for sends, fault in (("update_teams", "'update_teams', which is no request"),
                             ("get_roster", "'get_roster', which is not paired by kind")):
            with self.subTest(sends=sends):
                with self.assertRaisesRegex(DeclarationError, "c.kc:4: 'korvel team update' "
                                            "sends " + fault):
                    self.table(SCHEMA, CLI.replace("sends=update_team", f"sends={sends}"))
        tools = ('tool team_get scope=agent sends=nothing description="Get"\n'
                 '  team_id string required description="Team"\n')
        with self.assertRaisesRegex(DeclarationError, "t.kc:1: tool 'team_get' sends 'nothing'"):
            self.table(tools=tools)

    def test_a_desktop_handler_waiting_by_kind_says_what_it_asks(self):
        row = ('family teams\n  command update_team in_task_pool {} reply=team_updated '
               'limit=5s timed_out="late" closed="closed" on_error=any\n    team_id uuid\n')
        cases = (("", "waits for 'team_updated', which answers update_team by its tag: say "
                      "which it asks with asks=REQUEST"),
                 ("asks=get_team", "'team_updated' does not answer 'get_team'"))
        for asks, fault in cases:
            with self.subTest(asks=asks):
                with self.assertRaisesRegex(DeclarationError, "d.kc:2: .*" + re.escape(fault)):
                    self.table(desktop=row.format(asks))
        surface, = self.table(desktop=row.format("asks=update_team"))["cases"]["update_team"][
            "surfaces"][1:]
        self.assertEqual((surface["surface"], surface["command"], surface["params"][0]["name"]),
                         ("desktop", "update_team", "team_id"))


if __name__ == "__main__":
    unittest.main()
