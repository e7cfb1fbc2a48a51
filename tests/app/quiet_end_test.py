"""The end of korvel_app --headless saves what changed and nothing else:

- an end with nothing to save makes no call under the store folder: with the folder led into a
  file system that stopped answering once the program started (a network home whose server
  stopped; tests/app/hung_fuse.cpp), an idle run, and one whose every change was saved, end in
  order and at once, with no step held;
- an end with torn-out windows open whose entries were saved rewrites no list, nor does the
  save after they went with the main window: the list file is the one the last save wrote, and
  the record of the windows the instance held open goes;
- a run with one change saves that change: the list, with the moved window's new place, and no
  other store."""

import json
import os
import time
import unittest

from headless_harness import App, Home
import process_end  # noqa: E402 (found through the harness's path)
from hung_mount import fuse_missing  # noqa: E402 (the same path)

HUNG_FUSE = os.environ.get("HUNG_FUSE", "hung_fuse")
MISSING = fuse_missing(HUNG_FUSE)
HELD = "did not finish within"
LIST = "torn-out-windows.json"
MONITOR = {"KORVEL_HEADLESS_MONITORS": "0,0,1920,1080,1"}


def records(store):
    return [n for n in os.listdir(store) if n.startswith(".torn-out-windows.held.")]


def stamp(path):
    """What a rewrite of the file changes: the file at the name, and when it was last written."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


def open_layout_window(app, name):
    """Answered once the list holds it (the open waits for its save)."""
    answer = app.call("open_detached_window", {"request": {
        "kind": "layout", "resourceId": name, "title": name}})
    if "ok" not in answer:
        raise AssertionError("open_detached_window: %r" % answer)
    return answer["ok"]


def close_window(app, label):
    app.send_raw(json.dumps({"op": "window_event", "window": label, "event": "closed"}))
    app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == label)


def saved_once(predicate, store, timeout=10.0):
    """Whether the store folder's list and records come to what `predicate` takes within
    `timeout` (a window event's save is made a while after it)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(os.path.join(store, LIST), encoding="utf-8") as f:
                entries = json.load(f)
        except (FileNotFoundError, ValueError):
            entries = None
        if entries is not None and predicate(entries, records(store)):
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)


def end_and_say(app):
    """Ends the program by its exit line and the end of its input; its status must be 0. What it
    said on standard error."""
    app.send_raw('{"op":"exit"}')
    app.proc.stdin.close()
    try:
        process_end.expect_end(app.proc, "korvel_app --headless", 0)
        return app.proc.stderr.read().decode(errors="replace")
    finally:
        app.proc.stdout.close()
        app.proc.stderr.close()


@unittest.skipIf(MISSING, MISSING)
class AnEndWithNothingToSave(unittest.TestCase):
    """The settings folder, which holds the stores, is reached through a link: it leads to a
    healthy folder while the program starts and runs, and then into a mount that answers no call
    (only the program sees it), as a network home does once its server stopped."""

    def start(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.mount = os.path.join(self.home.root, "stopped-server")
        os.makedirs(self.mount)
        healthy = os.path.join(self.home.root, "healthy-config")
        os.makedirs(healthy, mode=0o700)
        self.link = os.path.join(self.home.root, "config-link")
        os.symlink(healthy, self.link)
        return App(self.home, dict(MONITOR, XDG_CONFIG_HOME=self.link),
                   launcher=[HUNG_FUSE, self.mount])

    def stop_answering(self):
        swapped = self.link + ".new"
        os.symlink(self.mount, swapped)
        os.replace(swapped, self.link)

    def test_the_end_makes_no_call_under_the_store_folder(self):
        def idle(app):
            self.assertEqual(app.call("get_app_version").get("ok"), "1.15.71")

        def every_change_saved(app):
            label = open_layout_window(app, "one")
            close_window(app, label)
            # The close's save removed the entry and the record of the window held open.
            self.assertTrue(saved_once(lambda entries, held: entries == [] and held == [],
                                       os.path.join(self.link, "dev.tessim.korvel")))

        for what, run in (("an idle run", idle), ("a run whose changes were saved",
                                                   every_change_saved)):
            with self.subTest(what):
                app = self.start()
                run(app)
                self.stop_answering()
                said = end_and_say(app)
                self.assertNotIn(HELD, said)


class AnEndWithWindowsOpen(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.app = App(self.home, MONITOR)
        self.addCleanup(lambda: self.app.proc.poll() is None and self.app.close())

    def list_path(self):
        return os.path.join(self.home.store, LIST)

    def test_windows_saved_as_they_stand_rewrite_no_list(self):
        labels = [open_layout_window(self.app, name) for name in ("one", "two")]
        self.assertEqual(len(records(self.home.store)), 1)
        before = stamp(self.list_path())
        self.app.close()
        self.assertEqual(stamp(self.list_path()), before)
        # Its record went with it, and the windows stay remembered for the next start.
        self.assertEqual(records(self.home.store), [])
        self.app = App(self.home, MONITOR)
        self.assertEqual(self.app.call("restore_torn_out_windows").get("ok"), 2)
        self.assertEqual(sorted(w["label"] for w in self.app.call("list_detached_windows")["ok"]),
                         sorted(labels))

    def test_windows_that_go_with_the_main_window_rewrite_no_list(self):
        label = open_layout_window(self.app, "one")
        before = stamp(self.list_path())
        self.app.send_raw(json.dumps({"op": "window_event", "window": "main", "event": "closed"}))
        self.app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == label)
        # The save after the window went records that this instance holds none; its entry stays
        # as the list holds it, for the next start.
        self.assertTrue(saved_once(lambda entries, held: held == [], self.home.store))
        self.assertEqual(stamp(self.list_path()), before)
        self.app.close()
        self.assertEqual(stamp(self.list_path()), before)

    def test_one_change_saves_the_list_alone(self):
        self.assertIn("ok", self.app.call("save_profile", {"profile": {
            "name": "work", "token": "t", "is_default": False,
            "nodes": [{"address": "127.0.0.1:9178"}]}}))
        label = open_layout_window(self.app, "one")
        others = {name: stamp(os.path.join(self.home.store, name))
                  for name in os.listdir(self.home.store)
                  if name != LIST and not name.startswith(".torn-out-windows.held.")}
        self.assertIn("profiles.json", others)
        before = stamp(self.list_path())
        # A move is saved with the next save, here the end's.
        self.app.send_raw(json.dumps({"op": "window_event", "window": label, "event": "moved",
                                      "x": 333, "y": 222}))
        self.app.close()
        self.assertNotEqual(stamp(self.list_path()), before)
        with open(self.list_path(), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([(e["context"]["label"], e["bounds"]["x"], e["bounds"]["y"])
                          for e in saved], [(label, 333, 222)])
        self.assertEqual({name: stamp(os.path.join(self.home.store, name)) for name in others},
                         others)
        self.assertEqual(records(self.home.store), [])
        self.app = App(self.home, MONITOR)


if __name__ == "__main__":
    unittest.main()
