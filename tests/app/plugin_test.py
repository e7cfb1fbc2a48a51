"""The shell's plugin commands through korvel_app's headless lines: every command the permission
table grants answers (the few it grants but has no part in this application answer "not found"),
each is refused to a window the table does not name, ungranted ones are refused everywhere; and
what the paths, images, menus, dialogs, deep links and shortcuts do."""

import json
import os
import struct
import subprocess
import unittest
import zlib

from headless_harness import APP, App, Home, WAIT

# Every granted plugin command with arguments it accepts, by plugin.
GRANTED = {
    "app": {"bundle_type": {}, "identifier": {}, "name": {}, "shell_version": {}, "version": {},
            "supports_multiple_windows": {}, "register_listener": {"event": "back-button"},
            "remove_listener": {"event": "back-button"}},
    "clipboard": {"write_text": {"text": "t"}, "read_text": {}, "has_text": {},
                  "write_files": {"files": ["/tmp/a"]}, "read_files": {}, "has_files": {},
                  "has_image": {}, "read_image_binary": None},
    "deep-link": {"get_current": {}},
    "event": {"listen": {"event": "e"}, "unlisten": {"eventId": 1},
              "emit": {"event": "e", "payload": 1}, "emit_to": {"event": "e", "target": "main"}},
    "global-shortcut": {"register": {"shortcuts": ["Alt+F9"]},
                        "is_registered": {"shortcut": "alt+f9"},
                        "unregister": {"shortcuts": ["Alt+F9"]}},
    "image": {"new": {"rgba": [0, 0, 0, 255], "width": 1, "height": 1}, "size": "image",
              "rgba": "image", "from_bytes": None, "from_path": None},
    "menu": {name: None for name in (
        "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text")},
    "notification": {name: None for name in (
        "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show")},
    "opener": {"open_url": {"url": "https://example.org/"}},
    "path": {"basename": {"path": "/a/b.txt"}, "dirname": {"path": "/a/b"},
             "extname": {"path": "b.txt"}, "is_absolute": {"path": "/a"},
             "join": {"paths": ["a", "b"]}, "normalize": {"path": "a/./b"},
             "resolve": {"paths": ["/a", "b"]}, "resolve_directory": {"directory": 21}},
    "resources": {"close": {"rid": 999}},
    "webview": {"get_all_webviews": {}, "webview_position": {}, "webview_size": {}},
    "window": {name: {} for name in (
        "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "theme", "title", "minimize",
        "toggle_maximize", "internal_toggle_maximize", "start_dragging")},
}
DIALOGS = ("message", "open", "save")
# Granted, but parts this application does not have: no tray, no developer tools, no scenes.
UNSERVED = ["tray|" + name for name in (
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible")] + [
    "webview|internal_toggle_devtools", "window|activity_name", "window|scene_identifier"]
UNGRANTED = ["window|set_size", "window|set_focus", "window|hide", "opener|open_path",
             "opener|reveal_item_in_dir", "deep-link|register", "deep-link|is_registered",
             "global-shortcut|register_all", "global-shortcut|unregister_all",
             "clipboard|read_html", "clipboard|clear", "dialog|ask", "app|app_hide",
             "webview|create_webview_window", "core:window|title"]


def png(width, height, pixels):
    """A PNG file of 8-bit RGBA rows."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4])
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                               0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class PluginCase(unittest.TestCase):
    env = {}
    args = ()

    def setUp(self):
        self.home = Home()
        self.app = App(self.home, dict(self.env), self.args)

    def tearDown(self):
        self.app.close()
        self.home.cleanup()

    def call(self, key, args=None, window="main"):
        return self.app.call("plugin:" + key, {} if args is None else args, window=window)

    def ok(self, key, args=None):
        answer = self.call(key, args)
        self.assertIn("ok", answer, (key, answer))
        return answer["ok"]

    def dialog(self, key, args, reply):
        """Calls a dialog command, answers its dialog line as the user would, returns both."""
        call_id = self.app.next_id
        self.app.next_id += 1
        self.app.send_raw(json.dumps(
            {"id": call_id, "cmd": "plugin:" + key, "args": args, "window": "main"}))
        line = self.app.wait_other(lambda l: "dialog" in l.get("shell", {}))["shell"]["dialog"]
        self.app.other.clear()
        self.app.send_raw(json.dumps(dict(reply, op="dialog_answer",
                                                        dialog=line["id"])))
        return line, self.app.answer(call_id)


class EveryGrantedCommand(PluginCase):
    env = {"KORVEL_HEADLESS_POINTER": "5,5"}

    def test_granted_commands_answer_and_others_are_refused(self):
        menu_rid = self.ok("menu|new", {"kind": "Menu", "options": {"id": "m"}})[0]
        item_rid = self.ok("menu|new", {"kind": "Check", "options": {"id": "c", "text": "C"}})[0]
        icon_rid = self.ok("menu|new", {"kind": "Icon", "options": {"id": "i", "text": "I"}})[0]
        image_rid = self.ok("image|new", {"rgba": [1, 2, 3, 4], "width": 1, "height": 1})
        item = [item_rid, "Check"]
        menu_args = {"rid": menu_rid, "kind": "Menu", "items": [item], "item": item,
                     "position": 0, "id": "c", "text": "x", "enabled": True}
        item_args = {"rid": item_rid, "kind": "Check", "checked": True, "accelerator": None,
                     "text": "y", "enabled": False}
        note = {"options": {"title": "T", "body": "B"}, "notifications": [],
                "types": [], "event": "actionPerformed", "id": "ch", "name": "Channel"}
        for plugin, commands in GRANTED.items():
            for command, args in commands.items():
                key = f"{plugin}|{command}"
                if args == "image":
                    args = {"rid": image_rid}
                if args is None and plugin == "menu":
                    args = item_args if command in (
                        "is_checked", "set_checked", "set_accelerator") else menu_args
                    if command == "set_icon":
                        args = {"rid": icon_rid, "kind": "Icon", "icon": None}
                if args is None and plugin == "notification":
                    args = note
                if args is None:
                    continue  # given their own cases below
                with self.subTest(key=key):
                    answer = self.call(key, args)
                    self.assertNotIn("not found", answer.get("err", ""), answer)
                    if plugin not in ("resources", "clipboard"):
                        self.assertIn("ok", answer)
                    refused = self.call(key, args, window="push-to-talk")
                    if plugin == "event":
                        self.assertIn("ok", refused)
                    else:
                        self.assertEqual(refused["err"],
                                         f"Command plugin:{key} not allowed by ACL")
        for key in UNSERVED:
            with self.subTest(key=key):
                self.assertEqual(self.call(key)["err"], f"Command plugin:{key} not found")
        for key in UNGRANTED:
            with self.subTest(key=key):
                self.assertEqual(self.call(key)["err"],
                                 f"Command plugin:{key} not allowed by ACL")
        for name in DIALOGS:
            with self.subTest(key="dialog|" + name):
                self.assertEqual(self.call("dialog|" + name, {"message": "m"},
                                           window="push-to-talk")["err"],
                                 f"Command plugin:dialog|{name} not allowed by ACL")
                _, answer = self.dialog("dialog|" + name, {"message": "m", "options": {}},
                                        {"paths": None, "ok": False})
                self.assertIn("ok", answer)


# The main window's questions and what the configured window answers (the windowed shell's
# answers are compared with these in window_test.py).
MAIN_WINDOW_ANSWERS = [
    ("window|is_decorated", False),  # no system title bar: the page draws its own
    ("window|is_resizable", True),
    ("window|title", "Korvel"),
]


class MainWindowAsConfigured(PluginCase):
    def test_questions_are_answered_as_the_configured_window(self):
        for key, expected in MAIN_WINDOW_ANSWERS:
            with self.subTest(key=key):
                self.assertEqual(self.ok(key), expected)


class Paths(PluginCase):
    def test_folders_and_path_pieces(self):
        config = self.home.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        root = self.home.root
        cases = [
            ("resolve_directory", {"directory": 7}, os.path.join(root, "Fetched")),
            ("resolve_directory", {"directory": 14, "path": "logs/x.txt"},
             os.path.join(root, "data", "dev.tessim.korvel", "logs/x.txt")),
            ("resolve_directory", {"directory": 21}, root),
            ("join", {"paths": ["a", "b/../c", "d/"]}, "a/c/d/"),
            ("join", {"paths": ["a", "/b"]}, "/b"),
            ("normalize", {"path": ""}, "."),
            ("resolve", {"paths": ["/x", "y", "../z"]}, "/x/z"),
            ("basename", {"path": "/a/report.txt", "ext": ".txt"}, "report"),
            ("dirname", {"path": "/a/b.txt"}, "/a"),
            ("extname", {"path": "archive.tar.gz"}, "gz"),
            ("is_absolute", {"path": "rel/x"}, False),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.ok("path|" + command, args), expected)
        errors = [
            ("resolve_directory", {"directory": 14, "path": "../escape"},
             "cannot traverse directory, rewrite the path without the use of `../`"),
            ("resolve_directory", {"directory": 14, "path": "/etc/passwd"},
             "the path must be relative to the folder"),
            ("resolve_directory", {"directory": 6}, "unknown path"),  # no Documents folder set
            ("resolve_directory", {"directory": 99}, "unknown path"),
            ("extname", {"path": "Makefile"}, "Couldn't get the extension of the file"),
            ("dirname", {"path": "/"}, "Couldn't get the parent directory"),
        ]
        for command, args, expected in errors:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.call("path|" + command, args)["err"], expected)


def missing(key, name):
    return (f"invalid args `{name}` for command `plugin:{key}`: command plugin:{key} missing "
            f"required key {name}")


class Arguments(PluginCase):
    """A plugin command's argument of another JSON type, null, or under a byte payload is refused
    as missing; optional ones of another type are left out; the refusal names the first argument
    the command reads."""

    def test_wrong_kinds_are_refused_as_missing(self):
        cases = [
            ("path|normalize", {"path": 5}, "path"),
            ("path|normalize", {"path": None}, "path"),
            ("path|join", {"paths": ["a", 1]}, "paths"),
            ("path|join", {"paths": "a"}, "paths"),
            ("path|resolve_directory", {"directory": -1}, "directory"),
            ("path|resolve_directory", {"directory": "21"}, "directory"),
            ("event|unlisten", {"eventId": 1.5}, "eventId"),
            ("event|emit_to", {"event": "e", "target": 3}, "target"),
            ("event|emit_to", {"event": "e", "target": {"label": 3}}, "target"),
            ("event|emit_to", {"target": "main"}, "event"),
            ("image|new", {"rgba": [256], "width": 1, "height": 1}, "rgba"),
            ("image|new", {"rgba": [0, 0, 0, 0], "width": True, "height": 1}, "width"),
            ("image|new", {"rgba": [0, 0, 0, 0], "width": 1}, "height"),
            ("global-shortcut|register", {"shortcuts": [1]}, "shortcuts"),
            ("notification|notify", {"options": None}, "options"),
            ("notification|batch", {"notifications": [{"title": "a"}, 3]}, "options"),
            ("clipboard|write_text", [], "text"),
            ("menu|new", {"kind": ["Menu"]}, "kind"),
            ("window|monitor_from_point", {"x": 1, "y": "2"}, "y"),
        ]
        for key, args, name in cases:
            with self.subTest(key=key, args=args):
                self.assertEqual(self.call(key, args), {"id": self.app.next_id - 1,
                                                        "err": missing(key, name)})

    def test_a_byte_payload_lacks_every_argument(self):
        answer = self.app.call("plugin:path|normalize", body_base64="AAE=", headers={})
        self.assertEqual(answer["err"], missing("path|normalize", "path"))

    def test_optional_arguments_of_another_kind_are_left_out(self):
        self.assertEqual(self.ok("path|basename", {"path": "/a/b.txt", "ext": 4}), "b.txt")
        self.assertEqual(self.ok("path|resolve_directory", {"directory": 21, "path": 3}),
                         self.home.root)
        self.assertIsNone(self.ok("event|emit", {"event": "e", "payload": None}))

    def test_a_menu_items_texts_past_a_line_are_refused(self):
        long = "x" * 1025
        for where, options in [
                ("text", {"text": long}), ("id", {"id": long}),
                ("accelerator", {"text": "a", "accelerator": long}),
                ("text", {"items": [{"text": "ok"}, {"text": long}]})]:
            with self.subTest(where=where, nested="items" in options):
                answer = self.call("menu|new", {"kind": "Menu", "options": options})
                self.assertIn("a menu item's %s" % where, answer.get("err", ""), answer)
        self.assertIn("ok", self.call("menu|new", {"kind": "Menu", "options": {
            "text": "x" * 1024, "items": [{"text": "y" * 1024}]}}))

    def test_a_menu_that_is_not_there_is_refused_before_its_other_arguments(self):
        for key, args in [("menu|set_text", {"rid": 77}), ("menu|append", {"rid": 77}),
                          ("menu|remove_at", {"rid": 77}), ("menu|get", {"rid": 77})]:
            with self.subTest(key=key):
                self.assertEqual(self.call(key, args)["err"], "resource id 77 is invalid")
        rid, _ = self.ok("menu|new", {"kind": "Menu"})
        item, _ = self.ok("menu|new", {"kind": "MenuItem"})
        late = [("menu|set_text", {"rid": item, "text": 1}, "text"),
                ("menu|set_enabled", {"rid": item}, "enabled"),
                ("menu|append", {"rid": rid, "items": {}}, "items"),
                ("menu|remove_at", {"rid": rid, "position": -1}, "position"),
                ("menu|remove", {"rid": rid, "item": [999, "MenuItem"]}, "item"),
                ("menu|get", {"rid": rid, "id": None}, "id")]
        for key, args, name in late:
            with self.subTest(key=key, args=args):
                self.assertEqual(self.call(key, args)["err"], missing(key, name))
        # The kind is checked before the flag is read.
        self.assertEqual(self.call("menu|set_checked", {"rid": item})["err"],
                         "only a check item is checked")
        # The position is read before the menu.
        self.assertEqual(self.call("menu|insert", {"rid": 77})["err"],
                         missing("menu|insert", "position"))


class Images(PluginCase):
    def test_png_bytes_and_files_give_their_pixels(self):
        pixels = [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6]
        data = png(2, 2, pixels)
        rid = self.ok("image|from_bytes", {"bytes": list(data)})
        self.assertEqual(self.ok("image|size", {"rid": rid}), {"width": 2, "height": 2})
        self.assertEqual(self.ok("image|rgba", {"rid": rid}), pixels)
        path = os.path.join(self.home.root, "i.png")
        with open(path, "wb") as f:
            f.write(data)
        from_file = self.ok("image|from_path", {"path": path})
        self.assertEqual(self.ok("image|rgba", {"rid": from_file}), pixels)
        self.assertIsNone(self.ok("resources|close", {"rid": rid}))
        self.assertEqual(self.call("image|size", {"rid": rid})["err"],
                         f"resource id {rid} is invalid")
        self.assertEqual(self.call("image|from_bytes", {"bytes": list(data[:30])})["err"],
                         "the bytes are not a PNG image")
        self.assertIn("do not fill", self.call("image|new", {"rgba": [1, 2, 3], "width": 1,
                                                             "height": 1})["err"])

    def test_sides_whose_product_wraps_or_past_the_bound_are_refused(self):
        """Pixels are taken only for the sides they fill: sides whose product wraps past 2^64 to
        the count of the pixels given, or a side past the bound of an image's pixels, are refused
        as not filled, never kept as an image its pixels do not fill."""
        wide = (1 << 16) + 65535 * (1 << 32)  # by 2^16 + 1: 2^64 + 2^16 pixels
        cases = [("the width's product wraps", wide, (1 << 16) + 1, 4 << 16),
                 ("the height's product wraps", (1 << 16) + 1, wide, 4 << 16),
                 ("the product wraps to nothing", 1 << 33, 1 << 31, 0),
                 ("a side past the bound with no pixels", (1 << 24) + 1, 0, 0)]
        for name, width, height, size in cases:
            with self.subTest(name):
                answer = self.call("image|new", {"rgba": [0] * size, "width": width,
                                                 "height": height})
                self.assertEqual(answer.get("err"),
                                 f"the pixels do not fill a {width} by {height} image", answer)
        self.assertEqual(self.ok("image|size", {"rid": self.ok(
            "image|new", {"rgba": [0] * 4 * 3, "width": 3, "height": 1})}),
            {"width": 3, "height": 1})


class NotificationTexts(PluginCase):
    """A page's notification is bounded as show_native_notification is, refused before it reaches
    the bus or a line."""

    def test_texts_past_their_bound_are_refused(self):
        line = 1024
        cases = [("notify", {"options": {"title": "t" * (line + 1)}}, "title", line + 1, line),
                 ("batch", {"notifications": [{"title": "t", "body": "b" * (16 << 20 | 1)}]},
                  "body", 16 << 20 | 1, 16 << 20),
                 ("show", {"options": {"title": "t", "group": "g" * (line + 1)}}, "group",
                  line + 1, line)]
        for command, args, key, length, bound in cases:
            with self.subTest(command=command, key=key):
                self.assertEqual(
                    self.call("notification|" + command, args)["err"],
                    f"invalid args `{key}` for command `plugin:notification|{command}`: invalid "
                    f"length {length}, expected a text of at most {bound} bytes")
        self.assertEqual(len(self.ok("notification|get_active")), 0)
        self.assertEqual([l for l in self.app.other if "notification" in l.get("shell", {})], [])
        self.assertIsNone(self.ok("notification|notify", {"options": {"title": "t" * line}}))
        self.assertEqual([n["title"] for n in self.ok("notification|get_active")], ["t" * line])


class HeldByThePage(PluginCase):
    """What a page keeps between calls is bounded: notification channels by number and size,
    images by number and pixels, each refused in words until the page lets one go."""

    def test_channels_are_bounded(self):
        for i in range(256):
            self.assertIsNone(self.ok("notification|create_channel", {"id": f"c{i}", "name": "n"}))
        self.assertEqual(self.call("notification|create_channel", {"id": "more", "name": "n"})["err"],
                         "a page keeps at most 256 notification channels: delete one first")
        self.assertIsNone(self.ok("notification|create_channel", {"id": "c0", "name": "again"}))
        self.assertIsNone(self.ok("notification|delete_channel", {"id": "c1"}))
        self.assertIsNone(self.ok("notification|create_channel", {"id": "more", "name": "n"}))
        channels = self.ok("notification|list_channels")
        self.assertEqual(len(channels), 256)
        self.assertIn({"id": "c0", "name": "again"}, channels)
        refused = [({"id": "x", "name": "n" * 1025},
                    "invalid args `name` for command `plugin:notification|create_channel`: "
                    "invalid length 1025, expected a text of at most 1024 bytes"),
                   ({"id": "x", "vibration": [1] * 10000},
                    "a notification channel is at most 16384 bytes, not 20024")]
        for args, err in refused:
            with self.subTest(key=next(iter(set(args) - {"id"}))):
                self.assertEqual(self.call("notification|create_channel", args)["err"], err)

    def test_images_are_bounded_by_their_pixels(self):
        path = os.path.join(self.home.root, "big.png")
        with open(path, "wb") as f:
            f.write(png(4096, 4096, b"\x7f" * (4096 * 4096 * 4)))
        first = self.ok("image|from_path", {"path": path})
        self.ok("image|from_path", {"path": path})
        full = "the page's images would pass 128 MiB: close one first"
        self.assertEqual(self.call("image|from_path", {"path": path})["err"], full)
        self.assertEqual(self.call("image|new", {"rgba": [0, 0, 0, 0], "width": 1,
                                                 "height": 1})["err"], full)
        self.assertIsNone(self.ok("resources|close", {"rid": first}))
        self.ok("image|from_path", {"path": path})

    def test_images_are_bounded_by_their_number(self):
        for _ in range(256):
            self.ok("image|new", {"rgba": [0, 0, 0, 0], "width": 1, "height": 1})
        self.assertEqual(self.call("image|new", {"rgba": [0, 0, 0, 0], "width": 1,
                                                 "height": 1})["err"],
                         "the page holds 256 images: close one first")

    def test_every_kind_of_resource_is_bounded_by_its_number(self):
        """Each kind the page makes by id, filled to its cap: one more is refused in words, one
        closed makes room again."""
        pixel = ("image|new", {"rgba": [0, 0, 0, 0], "width": 1, "height": 1})
        empty_menu = ("menu|new", {"kind": "Menu", "options": {}})
        item = ("menu|new", {"kind": "MenuItem", "options": {"text": "i"}})
        full_menu = ("menu|new", {"kind": "Menu", "options": {
            "items": [{"text": "i"}] * 4095 + [{"item": "Separator"}]}})

        def rid_of(answer):
            return answer[0] if isinstance(answer, list) else answer

        kinds = [("images", 256, [pixel] * 256, pixel),
                 ("menus", 1024, [empty_menu] * 1023 + [("menu|new", {"kind": "Submenu"})],
                  empty_menu),
                 # Four menus of 4,096 items each fill the items; each menu is one of the menus.
                 ("menu items", 16384, [full_menu] * 4, item)]
        for name, cap, fill, more in kinds:
            with self.subTest(kind=name):
                self.tearDown()
                self.setUp()
                made = [rid_of(self.ok(*call)) for call in fill]
                full = f"the page holds {cap} {name}: close one first"
                self.assertEqual(self.call(*more)["err"], full)
                if name == "menu items":
                    # Closing a menu leaves its items; closing one of them makes room for one.
                    first = self.ok("menu|items", {"rid": made[0], "kind": "Menu"})[0][0]
                    self.assertIsNone(self.ok("resources|close", {"rid": first}))
                    # A menu whose second item passes the cap is refused whole: its first item
                    # is not left behind, so the one place is still free.
                    self.assertEqual(self.call("menu|new", {"kind": "Menu", "options": {
                        "items": [{"text": "a"}, {"text": "b"}]}})["err"], full)
                else:
                    self.assertIsNone(self.ok("resources|close", {"rid": made[-1]}))
                self.ok(*more)
                self.assertEqual(self.call(*more)["err"], full)

    def test_a_menu_holds_a_bounded_number_of_items(self):
        too_many = "a menu holds at most 4096 items: remove one first"
        self.assertEqual(self.call("menu|new", {"kind": "Menu", "options": {
            "items": [{"text": "i"}] * 4097}})["err"], too_many)
        item, _ = self.ok("menu|new", {"kind": "MenuItem", "options": {"text": "i"}})
        rid, _ = self.ok("menu|new", {"kind": "Menu", "options": {}})
        for _ in range(4):
            self.ok("menu|append", {"rid": rid, "kind": "Menu", "items": [[item, "MenuItem"]] * 1024})
        self.assertEqual(self.call("menu|prepend", {"rid": rid, "kind": "Menu",
                                                    "items": [[item, "MenuItem"]]})["err"],
                         too_many)
        self.assertEqual(len(self.ok("menu|items", {"rid": rid, "kind": "Menu"})), 4096)
        self.ok("menu|remove_at", {"rid": rid, "kind": "Menu", "position": 0})
        self.ok("menu|append", {"rid": rid, "kind": "Menu", "items": [[item, "MenuItem"]]})

    def test_menus_are_set_for_a_bounded_number_of_windows(self):
        rid, _ = self.ok("menu|new", {"kind": "Menu", "options": {}})
        for k in range(256):
            self.ok("menu|set_as_window_menu", {"rid": rid, "window": f"w{k}"})
        self.assertEqual(self.call("menu|set_as_window_menu", {"rid": rid, "window": "more"})["err"],
                         "the page has menus set for 256 windows: no more")
        self.assertEqual(self.ok("menu|set_as_window_menu", {"rid": rid, "window": "w0"}),
                         [rid, "menu-1"])


class Menus(PluginCase):
    def test_built_menu_lists_changes_and_pops_up(self):
        quit_rid, quit_id = self.ok("menu|new", {"kind": "MenuItem",
                                                 "options": {"id": "quit", "text": "Quit"}})
        rid, _ = self.ok("menu|new", {"kind": "Menu", "options": {"items": [
            {"id": "open", "text": "Open"}, {"item": "Separator"}]}})
        self.ok("menu|append", {"rid": rid, "kind": "Menu", "items": [[quit_rid, "MenuItem"]]})
        listed = self.ok("menu|items", {"rid": rid, "kind": "Menu"})
        self.assertEqual([(i[1], i[2]) for i in listed][0::2], [("open", "MenuItem"),
                                                                 ("quit", "MenuItem")])
        self.assertEqual(self.ok("menu|get", {"rid": rid, "kind": "Menu", "id": "quit"}),
                         [quit_rid, "quit", "MenuItem"])
        self.ok("menu|set_enabled", {"rid": quit_rid, "kind": "MenuItem", "enabled": False})
        self.ok("menu|popup", {"rid": rid, "kind": "Menu",
                               "at": {"Logical": {"x": 10, "y": 20}}})
        shown = self.app.wait_other(lambda l: "menu" in l.get("shell", {}))["shell"]["menu"]
        self.assertEqual(shown["window"], "main")
        self.assertEqual(shown["at"], {"x": 10.0, "y": 20.0})
        self.assertEqual([(i["text"], i["enabled"]) for i in shown["items"]],
                         [("Open", True), ("Separator", True), ("Quit", False)])
        self.app.send_raw('{"op":"menu_choice","window":"main","item":"open"}')
        chosen = self.app.wait_other(lambda l: l.get("event") == "menu-event")
        self.assertEqual((chosen["to"], chosen["payload"]), ("main", "open"))
        self.assertEqual(self.ok("menu|remove_at", {"rid": rid, "kind": "Menu", "position": 2}),
                         [quit_rid, quit_id, "MenuItem"])
        self.assertIsNone(self.ok("menu|set_as_app_menu", {"rid": rid}))
        self.assertEqual(self.ok("menu|set_as_app_menu", {"rid": rid})[0], rid)
        self.assertEqual(self.call("menu|is_checked", {"rid": quit_rid, "kind": "MenuItem"})
                         ["err"], "only a check item is checked")
        # A menu never ends up inside itself, however far down.
        sub, _ = self.ok("menu|new", {"kind": "Submenu", "options": {"text": "More"}})
        self.ok("menu|append", {"rid": rid, "kind": "Menu", "items": [[sub, "Submenu"]]})
        self.assertEqual(self.call("menu|append", {"rid": sub, "kind": "Submenu",
                                                   "items": [[rid, "Menu"]]})["err"],
                         "a menu cannot hold itself")


class Dialogs(PluginCase):
    def test_dialogs_show_and_return_the_choice(self):
        line, answer = self.dialog("dialog|message", {
            "message": "Delete?", "title": "Confirm", "kind": "warning",
            "okButtonLabel": "Delete", "cancelButtonLabel": "Keep"}, {"ok": True})
        self.assertEqual((line["kind"], line["message"], line["level"], line["buttons"]),
                         ("message", "Delete?", "warning", ["Delete", "Keep"]))
        self.assertIs(answer["ok"], True)
        line, answer = self.dialog("dialog|open", {"options": {"multiple": True}},
                                   {"paths": ["/a", "/b"]})
        self.assertEqual((line["kind"], line["multiple"]), ("open", True))
        self.assertEqual(answer["ok"], ["/a", "/b"])
        _, answer = self.dialog("dialog|open", {"options": {}}, {"paths": ["/only"]})
        self.assertEqual(answer["ok"], "/only")
        line, answer = self.dialog("dialog|save", {"options": {"defaultPath": "/tmp/x.txt"}},
                                   {"paths": None})
        self.assertEqual((line["kind"], line["default_path"]), ("save", "/tmp/x.txt"))
        self.assertIsNone(answer["ok"])


class Shortcuts(PluginCase):
    def test_registered_by_their_normal_form(self):
        self.assertIsNone(self.ok("global-shortcut|register",
                                  {"shortcuts": ["CmdOrCtrl+Shift+k"]}))
        self.assertIs(self.ok("global-shortcut|is_registered",
                              {"shortcut": "shift+control+K"}), True)
        self.assertEqual(self.call("global-shortcut|register",
                                   {"shortcuts": ["F2", "Ctrl+Shift+K"]})["err"],
                         "Shortcut Ctrl+Shift+K is already registered")
        # All or nothing: F2 was not registered by the refused call.
        self.assertIs(self.ok("global-shortcut|is_registered", {"shortcut": "F2"}), False)
        self.assertEqual(self.call("global-shortcut|register", {"shortcuts": ["Hyper+Q"]})["err"],
                         "Couldn't parse shortcut Hyper+Q")
        self.ok("global-shortcut|unregister", {"shortcuts": ["Control+Shift+K"]})
        self.assertIs(self.ok("global-shortcut|is_registered",
                              {"shortcut": "Ctrl+Shift+K"}), False)


class DeepLinks(PluginCase):
    args = ("korvel://session/open?id=7",)

    def test_scheme_registered_and_links_reach_the_page(self):
        entry = os.path.join(self.home.env["XDG_DATA_HOME"], "applications",
                             "dev.tessim.korvel-links.desktop")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("MimeType=x-scheme-handler/korvel;\n", text)
        self.assertIn('Exec="' + os.path.realpath(APP) + '" %u\n', text)
        with open(os.path.join(self.home.env["XDG_CONFIG_HOME"], "mimeapps.list"),
                  encoding="utf-8") as f:
            self.assertIn("x-scheme-handler/korvel=dev.tessim.korvel-links.desktop\n", f.read())
        self.assertEqual(self.ok("deep-link|get_current"), ["korvel://session/open?id=7"])
        # A link opened while the application runs comes through a second start.
        second = subprocess.run([APP, "korvel://team/join"], env=self.home.env, timeout=WAIT,
                                capture_output=True)
        self.assertEqual(second.returncode, 0)
        event = self.app.wait_other(lambda l: l.get("event") == "deep-link://new-url")
        self.assertEqual(event["payload"], ["korvel://team/join"])
        self.assertEqual(self.ok("deep-link|get_current"), ["korvel://team/join"])


class ExistingHandlerList(unittest.TestCase):
    def test_other_associations_are_kept(self):
        home = Home()
        try:
            config = home.env["XDG_CONFIG_HOME"]
            os.makedirs(config)
            listing = ("[Added Associations]\ntext/plain=gedit.desktop\n\n"
                       "[Default Applications]\nx-scheme-handler/korvel=old.desktop\n"
                       "text/html=firefox.desktop\n")
            with open(os.path.join(config, "mimeapps.list"), "w", encoding="utf-8") as f:
                f.write(listing)
            app = App(home)
            app.close()
            with open(os.path.join(config, "mimeapps.list"), encoding="utf-8") as f:
                self.assertEqual(f.read(), listing.replace("old.desktop",
                                                           "dev.tessim.korvel-links.desktop"))
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
