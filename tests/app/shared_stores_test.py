"""Two instances of korvel_app --headless of one account, on two displays, sharing one home and
so one set of stores, as two graphical sessions with the same home do:

- the profiles one instance saved are what the other's list answers once it looked at the file
  again (it looks every quarter second, beside its answers), without a write of its own;
- a project's runners or command usage saved whole by one page keep what the other instance
  added, changed or counted since the page read them, and what the page removed stays removed;
- the first save of a later instance whose page never read the list reads back as saved: a count
  it sends replaces the file's, and what it leaves out is gone;
- a torn-out window one instance holds open is neither restored by the other nor removed from
  the list by the other's close of its own window of that view, and an orderly end writes back
  the windows still open, so that the next start restores them."""

import json
import os
import time
import unittest

from headless_harness import App, Home
import process_runs  # noqa: E402 (found through the harness's path)

MONITOR = "0,0,1920,1080,1"
PROJECT = "0f8fad5b-d9cb-469f-a165-70867728950e"


def profile(name, token):
    return {"name": name, "token": token, "is_default": False,
            "nodes": [{"address": "127.0.0.1:9178"}]}


def runner(identity, command, label=None):
    return {"id": identity, "label": label or identity, "command": command, "custom": True}


class TwoInstancesCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.a = self.instance(":91")
        self.b = self.instance(":92")

    def instance(self, display):
        app = App(self.home, {"DISPLAY": display, "KORVEL_HEADLESS_MONITORS": MONITOR})
        self.addCleanup(lambda: app.proc.poll() is None and app.close())
        return app

    @staticmethod
    def ok(app, cmd, args=None, **fields):
        answer = app.call(cmd, args, **fields)
        if "ok" not in answer:
            raise AssertionError("%s: %r" % (cmd, answer))
        return answer["ok"]


class SharedLists(TwoInstancesCase):
    def listed(self, app, wanted, key="name", timeout=10.0):
        """What `app` lists of its profiles once it lists `wanted`, or at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            listed = [p[key] for p in self.ok(app, "get_profiles")]
            if listed == wanted or time.monotonic() >= deadline:
                return listed
            time.sleep(0.02)

    def test_a_profile_saved_in_one_is_listed_in_the_other(self):
        self.assertEqual(self.ok(self.b, "get_profiles"), [])
        self.ok(self.a, "save_profile", {"profile": profile("work", "a")})
        self.assertEqual(self.listed(self.b, ["work"]), ["work"])
        # A change of the other's profile is seen as well, and a save of its own keeps both.
        self.ok(self.a, "save_profile", {"profile": profile("work", "a2")})
        self.assertEqual(self.listed(self.b, ["a2"], key="token"), ["a2"])
        self.ok(self.b, "save_profile", {"profile": profile("home", "b")})
        for app in (self.a, self.b):
            self.assertEqual(self.listed(app, ["work", "home"]), ["work", "home"])
        self.ok(self.a, "delete_profile", {"name": "home"})
        self.assertEqual(self.listed(self.b, ["work"]), ["work"])

    def runners(self, app):
        return self.ok(app, "load_project_runners", {"projectId": PROJECT})

    def save_runners(self, app, entries):
        self.assertIsNone(self.ok(app, "save_project_runners",
                                  {"projectId": PROJECT, "entries": entries}))

    def test_runners_saved_whole_keep_what_the_other_instance_saved(self):
        self.assertEqual(self.runners(self.a), [])
        self.assertEqual(self.runners(self.b), [])
        self.save_runners(self.a, [runner("build", "make")])
        # B's page sends the list it read, and "test": A's "build" stays.
        self.save_runners(self.b, [runner("test", "make test")])
        self.assertEqual([r["id"] for r in self.runners(self.a)], ["build", "test"])
        # A changes "build" on the list it read; B, whose page read "build" before that, renames
        # "test" on its own list: each keeps the other's change.
        self.save_runners(self.a, [runner("build", "make -j4"), runner("test", "make test")])
        self.save_runners(self.b, [runner("build", "make"), runner("test", "make test", "Test")])
        self.assertEqual([(r["id"], r["command"], r["label"]) for r in self.runners(self.a)],
                         [("build", "make -j4", "build"), ("test", "make test", "Test")])
        # What a page removes of what it read stays removed; what it never saw is kept.
        self.runners(self.b)
        self.save_runners(self.a, [runner("build", "make -j4"), runner("test", "make test", "Test"),
                                   runner("lint", "make lint")])
        self.save_runners(self.b, [runner("build", "make -j4")])
        self.assertEqual([r["id"] for r in self.runners(self.a)], ["build", "lint"])
        # The file keeps its layout: one state, the runners under their project.
        with open(os.path.join(self.home.store, "project-ui-state.json"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith('{\n  "command_usage"'), text)
        self.assertEqual([r["id"] for r in json.loads(text)["runners"][PROJECT]],
                         ["build", "lint"])

    def test_command_usage_saved_whole_keeps_the_other_instances_counts(self):
        def usage(app):
            return [(u["command"], u["count"], u["pinned"]) for u in
                    self.ok(app, "load_project_command_usage", {"projectId": PROJECT})]

        def save(app, entries):
            self.assertIsNone(self.ok(app, "save_project_command_usage",
                                      {"projectId": PROJECT, "entries": entries}))

        self.assertEqual(usage(self.a), [])
        self.assertEqual(usage(self.b), [])
        save(self.a, [{"command": "npm test", "count": 2}])
        save(self.b, [{"command": "npm test", "count": 1}, {"command": "ls", "count": 1}])
        self.assertEqual(usage(self.a), [("ls", 1, False), ("npm test", 3, False)])
        # B read 3 and counts one more, pinned; A, which read 3 too, counts two more.
        usage(self.b)
        save(self.b, [{"command": "npm test", "count": 4, "pinned": True},
                      {"command": "ls", "count": 1}])
        save(self.a, [{"command": "npm test", "count": 5}, {"command": "ls", "count": 1}])
        self.assertEqual(usage(self.b), [("ls", 1, False), ("npm test", 6, True)])


class ALaterInstancesFirstSave(unittest.TestCase):
    """One instance after another on one home; the later one's page saves before it loads."""

    def test_a_list_the_page_never_read_is_saved_as_sent(self):
        home = Home()
        self.addCleanup(home.cleanup)
        ok = TwoInstancesCase.ok
        args = {"projectId": PROJECT}
        cases = [("save_project_command_usage", "load_project_command_usage",
                  [{"command": "make", "count": 7}, {"command": "ls", "count": 1}],
                  [{"command": "make", "count": 3}],
                  lambda listed: [(u["command"], u["count"]) for u in listed], [("make", 3)]),
                 ("save_project_runners", "load_project_runners",
                  [runner("r1", "make"), runner("r2", "make test")], [runner("r3", "make lint")],
                  lambda listed: [r["id"] for r in listed], ["r3"])]
        for save, load, first, second, shown, expected in cases:
            with self.subTest(save):
                earlier = App(home)
                try:
                    self.assertIsNone(ok(earlier, save, dict(args, entries=first)))
                finally:
                    earlier.close()
                later = App(home)
                try:
                    self.assertIsNone(ok(later, save, dict(args, entries=second)))
                    self.assertEqual(shown(ok(later, load, args)), expected)
                finally:
                    later.close()


class SharedTornOutWindows(TwoInstancesCase):
    def setUp(self):
        super().setUp()
        # Each instance's run as read while it ran: its record keeps that name once it ended.
        self.runs = {}

    def torn_out(self, holds, timeout=10.0):
        """The labels of the torn-out window file once `holds` takes them (a thread of its own
        saves the file, a while after the change), or as they are at the deadline."""
        path = os.path.join(self.home.store, "torn-out-windows.json")
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(path, encoding="utf-8") as f:
                    labels = [e["context"]["label"] for e in json.load(f)]
            except (FileNotFoundError, ValueError):
                labels = None
            if (labels is not None and holds(labels)) or time.monotonic() >= deadline:
                return labels
            time.sleep(0.02)

    def record_of(self, app):
        """The record of the windows `app` holds open, named by its run (its process's id and
        start)."""
        return os.path.join(self.home.store, ".torn-out-windows.held.%s.%s.labels" % (
            self.runs.setdefault(app.proc.pid, process_runs.run_text(app.proc.pid)), "0" * 32))

    def records_gone(self, paths, timeout=10.0):
        """Whether the records are gone within `timeout` (the saver removes one a while after
        the window closed, with the save of the list)."""
        deadline = time.monotonic() + timeout
        while any(os.path.exists(p) for p in paths):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)
        return True

    def open_node_window(self, app):
        return self.ok(app, "open_detached_window", {"request": {
            "kind": "node", "resourceId": "n1", "title": "Node", "nodeId": "N"}})

    def close_window(self, app, label):
        app.send_raw(json.dumps({"op": "window_event", "window": label, "event": "closed"}))
        app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == label)

    def open_layout_window(self, app, name):
        """Answered once the list holds the window (its save is waited for)."""
        return self.ok(app, "open_detached_window", {"request": {
            "kind": "layout", "resourceId": name, "title": name}})

    def saved_titles(self):
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            return [e["context"]["title"] for e in json.load(f)]

    def record_holds(self, app, labels, timeout=10.0):
        """Whether `app`'s record holds `labels` (in any order) within `timeout`: it is written
        after the list, in the same save."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.record_of(app), encoding="utf-8") as f:
                    if sorted(f.read().split("\n")[:-1]) == sorted(labels):
                        return True
            except FileNotFoundError:
                pass
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def later_instance(self):
        """B, started once A's window is in the list (B reads the list at its start)."""
        self.b.close()
        return self.instance(":93")

    def test_a_window_one_instance_holds_open_is_kept_for_it(self):
        label = self.open_node_window(self.a)
        self.assertEqual(self.torn_out(lambda labels: labels == [label]), [label])
        self.b = self.later_instance()
        # A's window is open on A's display: B's start does not open it again.
        self.assertEqual(self.ok(self.b, "restore_torn_out_windows"), 0)
        # B opens the same view itself and closes it: A's window stays in the list.
        self.assertEqual(self.open_node_window(self.b), label)
        with open(self.record_of(self.b), encoding="utf-8") as f:
            self.assertEqual(f.read(), label + "\n")
        self.close_window(self.b, label)
        self.assertEqual(self.ok(self.b, "list_detached_windows"), [])
        # B's save after the close, which removes its record, left A's window in the list.
        self.assertTrue(self.records_gone([self.record_of(self.b)]))
        self.assertEqual(self.torn_out(lambda labels: True), [label])
        # A ends in order, its window still open: the next start restores it.
        self.a.close()
        self.assertEqual(self.torn_out(lambda labels: labels == [label]), [label])
        self.b.close()
        later = self.instance(":94")
        self.assertEqual(self.ok(later, "restore_torn_out_windows"), 1)
        # Closed by the user with no other instance holding it: forgotten.
        self.close_window(later, label)
        self.assertEqual(self.torn_out(lambda labels: labels == []), [])

    def test_a_save_keeps_what_was_written_since_its_own_last_save(self):
        self.open_layout_window(self.a, "one")
        self.open_layout_window(self.b, "two")
        # A's save reads again the file B wrote after A's last save.
        self.open_layout_window(self.a, "three")
        self.assertEqual(self.saved_titles(), ["one", "two", "three"])
        # So does a save after the user replaced the file by hand (removing B's window): the
        # window A never changed stays removed.
        path = os.path.join(self.home.store, "torn-out-windows.json")
        with open(path, encoding="utf-8") as f:
            entries = [e for e in json.load(f) if e["context"]["title"] != "two"]
        with open(path + ".edit", "w", encoding="utf-8") as f:
            json.dump(entries, f)
        os.replace(path + ".edit", path)
        self.open_layout_window(self.a, "four")
        self.assertEqual(self.saved_titles(), ["one", "three", "four"])
        # With no write of another between them, each save of A still holds its changes.
        self.open_layout_window(self.a, "five")
        self.assertEqual(self.saved_titles(), ["one", "three", "four", "five"])

    def test_a_list_kept_as_a_link_keeps_what_the_other_instance_wrote(self):
        # The user keeps the list elsewhere (a dotfiles manager's link at its name): each save
        # writes where the link leads, and the link's own stamp never moves with the file.
        kept = os.path.join(self.home.root, "dotfiles", "torn-out-windows.json")
        os.makedirs(os.path.dirname(kept))
        with open(kept, "w", encoding="utf-8") as f:
            f.write("[]")
        link = os.path.join(self.home.store, "torn-out-windows.json")
        os.symlink(kept, link)
        self.open_layout_window(self.a, "one")
        self.open_layout_window(self.b, "two")
        # A's save reads again the file B wrote through the link since A's last save.
        self.open_layout_window(self.a, "three")
        self.assertEqual(self.saved_titles(), ["one", "two", "three"])
        self.assertTrue(os.path.islink(link))

    def test_a_window_opened_since_the_other_instances_last_look_is_kept_for_it(self):
        other = self.open_layout_window(self.a, "other")
        # B's save looks at A's record while it holds one window.
        own = self.open_layout_window(self.b, "own")
        self.assertTrue(self.record_holds(self.a, [other]))
        # A opens a second: its record is written again, and B's next look reads it again.
        label = self.open_node_window(self.a)
        self.assertTrue(self.record_holds(self.a, [other, label]))
        self.assertEqual(self.open_node_window(self.b), label)
        self.assertTrue(self.record_holds(self.b, [own, label]))
        self.close_window(self.b, label)
        # B's save after the close (its record written again with it) kept A's window.
        self.assertTrue(self.record_holds(self.b, [own]))
        self.assertEqual(sorted(self.torn_out(lambda labels: True)), sorted([other, own, label]))

    def test_a_record_of_an_instance_that_ended_holds_nothing(self):
        label = self.open_node_window(self.a)
        self.assertEqual(self.torn_out(lambda labels: labels == [label]), [label])
        record = self.record_of(self.a)
        self.assertTrue(os.path.exists(record))
        self.b = self.later_instance()
        # Killed, A leaves its record behind; B's close of its own window then removes the entry.
        self.a.proc.kill()
        self.assertEqual(self.a.proc.wait(10), -9)
        self.a.proc.stdin.close()
        self.a.proc.stdout.close()
        self.a.proc.stderr.close()
        self.assertEqual(self.ok(self.b, "restore_torn_out_windows"), 1)
        self.close_window(self.b, label)
        self.assertEqual(self.torn_out(lambda labels: labels == []), [])
        # The killed run's record went with B's save, and B's own with its last window.
        self.assertTrue(self.records_gone([record, self.record_of(self.b)]))


if __name__ == "__main__":
    unittest.main()
