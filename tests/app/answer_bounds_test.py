"""The lists the desktop's commands answer with are bounded by their declarations
(answer_max_items=), and a back end that holds more says so in its answer, never cutting the list
short as if it were whole: at its bound the whole list is answered, one past it the answer's own
words say how many more there are. A home is filled with the items where the back end's own files
hold them; the others are named with where their items come from, so that a list declared anew is
placed in one or the other."""

import glob
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "schemagen"))
from headless_harness import App, AppCase  # noqa: E402
from command_parser import read_files  # noqa: E402

PROJECT = "7e570000-0000-4000-8000-000000000001"

# The lists whose items no home holds, by where they come from.
ELSEWHERE = {
    "pick_device_file_paths": "the system's file dialog",
    "read_app_log": "the log's last lines up to its limit, whose range is the bound",
    "list_background_profiles": "the connections made to nodes",
    "scan_for_daemons": "the network",
    "list_host_tree": "a walk of pasted folders, whose bound its own tests reach",
    "find_claude_processes": "a node's reply",
    "get_session_activity": "a node's reply",
    "list_directory": "a node's reply",
    "get_connection_snapshot": "the connected node's sessions",
    "get_client_storage_info": "the application's own folders",
    "list_detached_windows": "the window shell's windows",
}


def declared():
    """The desktop's commands by name."""
    folder = os.path.join(ROOT, "app", "commands", "declarations")
    reader = read_files(sorted(glob.glob(os.path.join(folder, "*.kc"))))
    return {c.name: c for c in reader.desktop.commands}


def past_words(count, most, items):
    return "%d %s to list, %d more than the %d one answer holds" % (count, items, count - most,
                                                                    most)


def profile(n):
    return {"name": "p%d" % n, "nodes": [{"node_id": "", "display_name": None,
                                          "address": "127.0.0.1:9", "addresses": []}],
            "token": "t", "is_default": False, "use_tls": False, "updated_at": 0}


class AnswerBounds(AppCase):
    @classmethod
    def setUpClass(cls):
        cls.commands = declared()

    def write(self, name, value):
        os.makedirs(self.home.store, mode=0o700, exist_ok=True)
        path = os.path.join(self.home.store, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f, separators=(",", ":"))
        os.chmod(path, 0o600)

    def restart(self):
        if self.app:
            self.app.close()
        self.app = App(self.home)

    def test_every_bounded_answer_is_filled_here_or_named(self):
        bounded = {n for n, c in self.commands.items() if c.answer_max_items is not None}
        filled = {"get_profiles", "load_project_runners", "load_project_command_usage"}
        self.assertEqual(bounded, filled | set(ELSEWHERE))
        # The log's lines are bounded by the limit its reader takes.
        log = self.commands["read_app_log"]
        self.assertEqual([p.maximum for p in log.params if p.name == "limit"],
                         [log.answer_max_items])

    def test_profiles_at_their_bound_and_past_it(self):
        most = self.commands["get_profiles"].answer_max_items
        self.write("profiles.json", [profile(n) for n in range(most)])
        self.restart()
        listed = self.app.call("get_profiles")
        self.assertEqual([p["name"] for p in listed.get("ok", [])],
                         ["p%d" % n for n in range(most)], str(listed)[:300])
        # No profile is saved past the list's bound; one saved again takes its place.
        new = {"name": "one more", "addresses": ["127.0.0.1:9"], "token": "t",
               "is_default": False}
        self.assertEqual(self.app.call("save_profile", {"profile": new}).get("err"),
                         "%d profiles are saved, the most there may be: delete one first" % most)
        again = dict(new, name="p0")
        self.assertEqual(self.app.call("save_profile", {"profile": again}), {"id": 3, "ok": None})
        # The bound is the file's own: one written past it is refused in words, not cut to its
        # first profiles, and the answer never refuses a list the file holds.
        self.write("profiles.json", [profile(n) for n in range(most + 1)])
        self.restart()
        self.assertEqual(self.app.call("get_profiles").get("err"),
                         "the saved profiles %s were not read: the file is past what this program "
                         "reads: a list in it holds %d entries, more than the %d this program "
                         "reads" % (self.home.as_the_program_names(
                             os.path.join(self.home.store, "profiles.json")), most + 1,
                                    most))

    def test_saved_project_lists_at_their_bound_and_past_it(self):
        lists = (("load_project_runners", "runners",
                  lambda n: {"id": "r%d" % n, "label": "L", "command": "make", "cwd": "",
                             "custom": True, "pinned": False}),
                 ("load_project_command_usage", "command_usage",
                  lambda n: {"command": "make %d" % n, "count": 1, "pinned": False}))
        for command, key, entry in lists:
            most = self.commands[command].answer_max_items
            with self.subTest(command=command):
                for count in (most, most + 1):
                    state = {"command_usage": {}, "project_usage": {}, "runners": {}}
                    state[key] = {PROJECT: [entry(n) for n in range(count)]}
                    self.write("project-ui-state.json", state)
                    self.restart()
                    answer = self.app.call(command, {"projectId": PROJECT})
                    if count == most:
                        self.assertEqual(len(answer.get("ok", [])), most, str(answer)[:300])
                    else:
                        self.assertEqual(answer.get("err"),
                                         past_words(count, most, "saved entries"))


if __name__ == "__main__":
    unittest.main()
