"""The shell's share of korvel_app, driven through its headless lines: detached and torn-out
windows, drop and overlay placement on the monitors the environment gives, the permission table
on every call, the front end's files under the policy, the device pickers and a notification
click."""

import base64
import hashlib
import json
import struct
import os
import tempfile
import time
import unittest

from headless_harness import App, Home

MONITOR = "0,0,1920,1080,1"


def label_of(kind, resource_id, profile_scope=None, node_id=None, vault_id=None):
    identity = b""
    for part in (profile_scope, node_id, vault_id, resource_id):
        data = (part or "").encode()
        identity += struct.pack("<Q", len(data)) + data
    return f"detached-{kind}-" + hashlib.sha256(identity).hexdigest()[:16]


class ShellCase(unittest.TestCase):
    env = {"KORVEL_HEADLESS_MONITORS": MONITOR}

    def setUp(self):
        self.home = Home()
        self.app = App(self.home, dict(self.env))

    def tearDown(self):
        self.app.close()
        self.home.cleanup()

    def restart(self, env=None):
        self.app.close()
        self.app = App(self.home, dict(env or self.env))

    def torn_out_file(self):
        return os.path.join(self.home.store, "torn-out-windows.json")

    def saved_torn_out(self, holds, timeout=10.0):
        """The torn-out window file's text once `holds` it (a thread of its own saves it, a while
        after the change answered), or as it is at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.torn_out_file(), encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                text = None
            if (text is not None and holds(text)) or time.monotonic() >= deadline:
                return text
            time.sleep(0.02)

    def open_view(self, **request):
        return self.app.call("open_detached_window", {"request": request})

    def opened(self, label):
        return self.app.wait_other(
            lambda l: l.get("shell", {}).get("window_opened", {}).get("label") == label)


class DetachedWindows(ShellCase):
    def test_labels_come_from_the_view_not_its_title(self):
        first = self.open_view(kind="terminal", resourceId="abc", title="One")
        self.assertEqual(first, {"id": first["id"], "ok": "detached-terminal-0c804cf294bea00d"})
        again = self.open_view(kind="terminal", resourceId="abc", title="Other", nodeId="")
        self.assertEqual(again["ok"], first["ok"])
        opened = [l for l in self.app.other if l.get("event") == "korvel:detached-window-opened"]
        self.assertEqual(len(opened), 1)
        scoped = self.open_view(kind="terminal", resourceId="abc", title="x", profileScope="p")
        self.assertEqual(scoped["ok"], label_of("terminal", "abc", profile_scope="p"))
        # The lengths keep values from running into each other.
        moved = self.open_view(kind="note", resourceId="c", title="x", nodeId="ab", vaultId="")
        self.assertEqual(moved["ok"], label_of("note", "c", node_id="ab"))
        self.assertNotEqual(moved["ok"], label_of("note", "c", node_id="a", vault_id="b"))

    def test_validation_texts(self):
        big = "x" * (262144 - 2)  # a JSON string of exactly 262144 bytes
        cases = [
            ({"kind": "note", "resourceId": "   ", "title": "t"}, "resourceId must not be empty"),
            ({"kind": "note", "resourceId": "r", "title": " \t"}, "title must not be empty"),
            ({"kind": "chat", "resourceId": "r", "title": "t", "state": {}},
             "only layout and node windows carry state"),
            ({"kind": "layout", "resourceId": "r", "title": "t", "state": big + "y"},
             "window state exceeds 262144 bytes"),
        ]
        for request, error in cases:
            with self.subTest(error=error):
                self.assertEqual(self.app.call("open_detached_window", {"request": request})["err"],
                                 error)
        ok = self.open_view(kind="layout", resourceId="r", title="t", state=big)
        self.assertIn("ok", ok)
        bad_kind = self.app.call("open_detached_window",
                                 {"request": {"kind": "Layout", "resourceId": "r", "title": "t"}})
        self.assertIn("err", bad_kind)

    def test_drop_placement_on_the_given_monitors(self):
        cases = [
            ((500, 300), (380.0, 284.0)),
            ((-900, 300), None),
            ((500, 1050), None),
            ((500, 16), (380.0, 0.0)),
            ((500, 15), None),
            ((1e308, 1e308), None),
        ]
        for n, (drop, at) in enumerate(cases):
            with self.subTest(drop=drop):
                label = self.open_view(kind="terminal", resourceId=f"r{n}", title="t",
                                       dropPoint={"x": drop[0], "y": drop[1]})["ok"]
                w = self.opened(label)["shell"]["window_opened"]
                self.assertEqual((w["x"], w["y"]) if at else (w["x"], w["y"]),
                                 at if at else (None, None))
                self.assertEqual((w["w"], w["h"]), (1000.0, 700.0))

    def test_focus_return_and_update(self):
        self.assertEqual(self.app.call("focus_detached_window", {"label": "main"})["err"],
                         "invalid detached window label")
        self.assertEqual(
            self.app.call("focus_detached_window", {"label": "detached-note-0000"})["err"],
            "detached window not found: detached-note-0000")
        chat = self.open_view(kind="chat", resourceId="c", title="c")["ok"]
        self.assertEqual(self.app.call("return_detached_window", window=chat)["err"],
                         "this window is not a torn-out workspace window")
        focus = self.app.call("focus_detached_window", {"label": chat, "sessionId": "s1"})
        self.assertIsNone(focus["ok"])
        show = self.app.wait_other(lambda l: l.get("event") == "korvel:torn-out-show-session")
        self.assertEqual((show["to"], show["payload"]), (chat, {"label": chat, "sessionId": "s1"}))
        layout = self.open_view(kind="layout", resourceId="L", title="L")["ok"]
        self.assertIsNone(self.app.call("update_detached_window_state", {"newState": {"k": 2}},
                                        window=layout)["ok"])
        context = self.app.call("get_detached_window_context", window=layout)["ok"]
        self.assertEqual(context["state"], {"k": 2})
        self.assertIsNone(self.app.call("get_detached_window_context")["ok"])
        listed = self.app.call("list_detached_windows")["ok"]
        self.assertEqual([c["label"] for c in listed], sorted([chat, layout]))
        self.assertIsNone(self.app.call("return_detached_window", window=layout)["ok"])
        self.app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == layout)
        self.assertEqual(json.loads(self.saved_torn_out(lambda t: json.loads(t) == [])), [])

    def test_torn_out_windows_survive_a_restart_with_their_bounds(self):
        label = self.open_view(kind="node", resourceId="n1", title="Node", nodeId="N")["ok"]
        self.app.send_raw(json.dumps({"op": "window_event", "window": label, "event": "moved",
                                      "x": 100, "y": 120}))
        self.app.send_raw(json.dumps({"op": "window_event", "window": "main",
                                      "event": "closed"}))
        self.app.wait_other(lambda l: l.get("event") == "korvel:detached-window-closed")
        text = self.saved_torn_out(lambda t: '"x": 100.0' in t)
        self.assertIn('"x": 100.0', text)
        self.restart()
        self.assertEqual(self.app.call("restore_torn_out_windows")["ok"], 1)
        w = self.opened(label)["shell"]["window_opened"]
        self.assertEqual((w["x"], w["y"]), (100.0, 120.0))
        self.assertEqual(self.app.call("restore_torn_out_windows")["ok"], 0)
        # Closed by the user: forgotten.
        self.app.send_raw(json.dumps({"op": "window_event", "window": label, "event": "closed"}))
        self.app.wait_other(lambda l: l.get("shell", {}).get("window_closed") == label)
        self.assertEqual(self.app.call("list_detached_windows")["ok"], [])
        self.assertEqual(json.loads(self.saved_torn_out(lambda t: json.loads(t) == [])), [])

    def test_a_window_reopened_under_a_new_title_is_saved_under_it(self):
        label = self.open_view(kind="layout", resourceId="r", title="Old")["ok"]
        self.restart()
        # Another window's save writes the list whole, the remembered one's entry in it; the
        # view is then opened again under another title, not restored.
        self.assertIn("ok", self.open_view(kind="layout", resourceId="other", title="Other"))
        self.assertEqual(self.open_view(kind="layout", resourceId="r", title="New")["ok"], label)
        with open(self.torn_out_file(), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([(e["context"]["label"], e["context"]["title"]) for e in saved],
                         [(label, "New"), (label_of("layout", "other"), "Other")])

    def test_restored_bounds_are_kept_within_the_monitors_and_minimum_sizes(self):
        self.app.close()
        os.makedirs(self.home.store, exist_ok=True)

        def entry(kind, resource, bounds):
            return {"context": {"kind": kind, "resourceId": resource, "title": resource,
                                "label": label_of(kind, resource)},
                    "bounds": bounds}

        with open(self.torn_out_file(), "w", encoding="utf-8") as f:
            json.dump([entry("layout", "small", {"x": 10, "y": 20, "width": 100, "height": 50}),
                       entry("node", "gone", {"x": 5000, "y": 20, "width": 900, "height": 600}),
                       entry("chat", "chat", None)], f)
        self.app = App(self.home, dict(self.env))
        self.assertEqual(self.app.call("restore_torn_out_windows")["ok"], 2)
        opened = [l["shell"]["window_opened"] for l in self.app.other
                  if "window_opened" in l.get("shell", {})]
        self.assertEqual([(w["title"], w["x"], w["y"], w["w"], w["h"]) for w in opened],
                         [("small - Korvel", 10.0, 20.0, 640.0, 420.0),
                          ("gone - Korvel", None, None, 1200.0, 800.0)])
        # The chat entry is dropped; the bounds of the one that could not be placed stay.
        saved = json.loads(self.saved_torn_out(lambda t: '"chat"' not in t))
        self.assertEqual([e["context"]["resourceId"] for e in saved], ["small", "gone"])
        self.assertEqual(saved[1]["bounds"], {"x": 5000.0, "y": 20.0, "width": 900.0,
                                              "height": 600.0})

    def test_restored_bounds_past_what_the_toolkit_takes_are_brought_onto_the_monitors(self):
        self.app.close()
        os.makedirs(self.home.store, exist_ok=True)
        cases = [("huge", {"x": 10, "y": 10, "width": 1e12, "height": 1e12}, (10.0, 10.0)),
                 ("wide", {"x": 10, "y": 10, "width": 100000, "height": 100000}, (10.0, 10.0)),
                 ("far left", {"x": -1e12, "y": 0, "width": 1e12 + 500, "height": 600},
                  (48.0 - 1920, 0.0))]
        with open(self.torn_out_file(), "w", encoding="utf-8") as f:
            json.dump([{"context": {"kind": "layout", "resourceId": name, "title": name,
                                    "label": label_of("layout", name)}, "bounds": bounds}
                       for name, bounds, _ in cases], f)
        self.app = App(self.home, dict(self.env))
        self.assertEqual(self.app.call("restore_torn_out_windows")["ok"], len(cases))
        opened = [l["shell"]["window_opened"] for l in self.app.other
                  if "window_opened" in l.get("shell", {})]
        # Within the one monitor of 1920 by 1080, still on it by at least 48 pixels.
        self.assertEqual([(w["title"], w["x"], w["y"], w["w"], w["h"]) for w in opened],
                         [(name + " - Korvel", x, y, 1920.0, 1080.0 if name != "far left"
                           else 600.0) for name, _, (x, y) in cases])

    def test_a_corrupt_file_reads_empty_and_is_moved_aside(self):
        self.app.close()
        os.makedirs(self.home.store, exist_ok=True)
        with open(self.torn_out_file(), "w", encoding="utf-8") as f:
            f.write('[{"context": {"kind": "Layout"}}')
        self.app = App(self.home, dict(self.env))
        self.assertEqual(self.app.call("restore_torn_out_windows")["ok"], 0)
        aside = [n for n in os.listdir(self.home.store) if ".unreadable-" in n]
        self.assertEqual(len(aside), 1)


class PushToTalk(ShellCase):
    env = {"KORVEL_HEADLESS_MONITORS": "0,0,1920,1080,1;1920,0,1920,1080,1.5,1920,0,1920,1040",
           "KORVEL_HEADLESS_POINTER": "2500,500"}

    def test_overlay_goes_to_the_pointers_monitor(self):
        self.assertIsNone(self.app.call("hide_push_to_talk_overlay")["ok"])
        self.assertIsNone(self.app.call("prepare_push_to_talk_overlay")["ok"])
        self.assertFalse(any("window_opened" in l.get("shell", {}) for l in self.app.other))
        self.assertIsNone(self.app.call("show_push_to_talk_overlay")["ok"])
        w = self.opened("push-to-talk")["shell"]["window_opened"]
        self.assertEqual((w["x"], w["y"], w["title"]), (1920 + 630.0, 572.0, "Korvel push-to-talk"))
        self.assertEqual(self.app.call("plugin:event|listen", {"event": "x"},
                                       window="push-to-talk").get("err"), None)
        self.assertEqual(self.app.call("plugin:window|close", window="push-to-talk")["err"],
                         "Command plugin:window|close not allowed by ACL")


class Permissions(ShellCase):
    def test_refusals_by_window_and_origin(self):
        refused = [
            ("plugin:clipboard|read_text", "push-to-talk", "local"),
            ("plugin:clipboard|read_html", "main", "local"),
            ("plugin:window|set_size", "main", "local"),
            ("plugin:core:window|close", "main", "local"),
            ("plugin:opener|reveal_item_in_dir", "main", "local"),
            ("plugin:event|listen", "mainx", "local"),
            ("plugin:event|listen", "Main", "local"),
            ("plugin:event|listen", "main", "remote"),
            ("get_app_version", "main", "remote"),
        ]
        for cmd, window, origin in refused:
            with self.subTest(cmd=cmd, window=window, origin=origin):
                answer = self.app.call(cmd, {}, window=window, origin=origin)
                self.assertEqual(answer.get("err"), f"Command {cmd} not allowed by ACL")
        self.assertEqual(self.app.call("get_app_version", window="detached-")["ok"], "1.15.71")
        self.assertEqual(self.app.call("plugin:app|version", window="detached-x")["ok"], "1.15.71")
        self.assertEqual(self.app.call("plugin:tray|new")["err"], "Command plugin:tray|new not found")

    def test_clipboard_text(self):
        self.assertEqual(self.app.call("plugin:clipboard|has_text")["ok"], False)
        self.assertEqual(self.app.call("plugin:clipboard|read_text")["err"],
                         "the clipboard holds no text")
        self.assertIsNone(self.app.call("plugin:clipboard|write_text", {"text": "é\n"},
                                        window="detached-x")["ok"])
        self.assertEqual(self.app.call("plugin:clipboard|read_text")["ok"], "é\n")
        self.assertEqual(self.app.call("plugin:clipboard|read_html")["err"],
                         "Command plugin:clipboard|read_html not allowed by ACL")

    def test_window_questions(self):
        self.assertEqual(self.app.call("plugin:window|title")["ok"], "Korvel")
        self.assertEqual(self.app.call("plugin:window|is_maximized")["ok"], False)
        self.assertEqual(self.app.call("plugin:window|inner_size")["ok"],
                         {"width": 1200, "height": 800})
        self.assertEqual(self.app.call("plugin:window|scale_factor")["ok"], 1.0)
        self.assertEqual(self.app.call("plugin:window|title", window="detached-gone")["err"],
                         "window not found: detached-gone")
        self.assertEqual(self.app.call("plugin:window|set_title", {"value": "x"})["err"],
                         "Command plugin:window|set_title not allowed by ACL")

    def test_opener_scope(self):
        for url in ["https://example.com", "http://", "mailto:a@b", "tel:1"]:
            with self.subTest(url=url):
                self.assertIsNone(self.app.call("plugin:opener|open_url", {"url": url})["ok"])
        for url, with_, error in [
            ("file:///etc/passwd", None, "Not allowed to open url file:///etc/passwd"),
            ("javascript:alert(1)", None, "Not allowed to open url javascript:alert(1)"),
            ("HTTPS://example.com", None, "Not allowed to open url HTTPS://example.com"),
            ("https://e.com", "firefox", "Not allowed to open url https://e.com with firefox"),
        ]:
            with self.subTest(url=url):
                args = {"url": url}
                if with_:
                    args["with"] = with_
                self.assertEqual(self.app.call("plugin:opener|open_url", args)["err"], error)


class Assets(ShellCase):
    def asset(self, path):
        self.app.send_raw(json.dumps({"op": "asset", "path": path}))
        line = self.app.wait_other(lambda l: "asset" in l)
        self.app.other.remove(line)
        a = line["asset"]
        a["body"] = base64.b64decode(a.pop("body_base64"))
        return a

    def test_documents_carry_the_policy(self):
        index = self.asset("/index.html")
        self.assertEqual((index["status"], index["content_type"]), (200, "text/html"))
        directives = dict(d.split(" ", 1) for d in index["csp"].split("; "))
        self.assertEqual(len(directives), 13)
        self.assertEqual(directives["script-src"], "'self' 'wasm-unsafe-eval'")
        self.assertEqual(directives["connect-src"], "'self' ipc: http://ipc.localhost http: https:")
        self.assertEqual(directives["form-action"], "'none'")
        self.assertEqual(directives["object-src"], "'none'")
        self.assertNotIn("nonce", index["csp"])
        for path in ["", "/", "/settings", "/INDEX.HTML"]:
            with self.subTest(path=path):
                self.assertEqual(self.asset(path)["body"], index["body"])

    def test_types_and_equivalent_paths(self):
        script = self.asset("/korvel.js")
        self.assertEqual((script["content_type"], script["csp"]), ("text/javascript", None))
        for path in ["/korvel.js?v=2#x", "/%6Borvel.js", "\\korvel.js", "//./korvel.js"]:
            with self.subTest(path=path):
                self.assertEqual(self.asset(path)["body"], script["body"])
        self.assertEqual(self.asset("/icon.svg")["content_type"], "image/svg+xml")
        self.assertEqual(self.asset("/style.css")["content_type"], "text/css")
        missing = self.asset("/assets/missing-AbCdEfGh.js")
        self.assertEqual((missing["content_type"], missing["csp"] is not None), ("text/html", True))

    def test_hostile_paths_stay_in_the_table(self):
        index = self.asset("/index.html")["body"]
        for path in ["/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/korvel.js%00.png",
                     "/..\\..\\etc\\passwd", "/%2F..%2F..%2Fetc%2Fpasswd", "/%ff%fe"]:
            with self.subTest(path=path):
                a = self.asset(path)
                self.assertEqual((a["status"], a["body"]), (200, index))


class Pickers(ShellCase):
    def test_bundle_bytes_and_paths(self):
        folder = tempfile.mkdtemp(dir=self.home.root)
        a = os.path.join(folder, "a.txt")
        b = os.path.join(folder, "b")
        with open(a, "wb") as f:
            f.write(b"abc")
        open(b, "wb").close()
        self.app.send_raw(json.dumps({"id": 900, "cmd": "pick_device_files",
                                      "args": {"kind": "Photos"}}))
        dialog = self.app.wait_other(lambda l: "dialog" in l.get("shell", {}))["shell"]["dialog"]
        self.assertEqual(dialog["mode"], "documents")
        self.app.send_raw(json.dumps({"op": "dialog_answer", "dialog": dialog["id"],
                                      "paths": [a, b]}))
        bundle = base64.b64decode(self.app.answer(900)["ok_base64"])
        self.assertEqual(bundle, b"\x05\0\0\0a.txt\x03\0\0\0abc\x01\0\0\0b\0\0\0\0")

        self.app.send_raw(json.dumps({"id": 901, "cmd": "pick_device_files",
                                      "args": {"kind": "photos"}}))
        dialog = self.app.wait_other(
            lambda l: l.get("shell", {}).get("dialog", {}).get("id", 0) > dialog["id"])
        self.app.send_raw(json.dumps({"op": "dialog_answer",
                                      "dialog": dialog["shell"]["dialog"]["id"], "paths": None}))
        self.assertEqual(self.app.answer(901)["ok_base64"], "")

        self.app.send_raw(json.dumps({"id": 902, "cmd": "pick_device_file_paths",
                                      "args": {"kind": "files"}}))
        last = dialog["shell"]["dialog"]["id"]
        dialog = self.app.wait_other(
            lambda l: l.get("shell", {}).get("dialog", {}).get("id", 0) > last)
        self.app.send_raw(json.dumps({"op": "dialog_answer",
                                      "dialog": dialog["shell"]["dialog"]["id"],
                                      "paths": [a, a, os.path.join(folder, "gone")]}))
        self.assertEqual(self.app.answer(902)["err"], "read gone: No such file or directory (os error 2)")
        self.assertIsNone(self.app.call("release_picked_device_file", {"path": a})["ok"])
        self.assertEqual(self.app.call("release_picked_device_file", {"path": a})["err"],
                         "not a picked file: " + a)


class Notifications(ShellCase):
    def test_click_brings_main_forward_and_hands_back_the_target(self):
        self.app.send_raw(json.dumps({"op": "notification_click", "target": ""}))
        event = self.app.wait_other(lambda l: l.get("event") == "korvel:notification-activated")
        self.assertEqual(event["payload"], "")
        self.assertIn({"shell": {"focus": "main"}}, self.app.other)


if __name__ == "__main__":
    unittest.main()
