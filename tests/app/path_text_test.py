"""Paths of this machine that commands take or answer, in folders and names outside any narrow
code page ("Zoé", "café.txt", a CJK name, an emoji U+1F600): each download onto a path a save
dialog gave, a save of bytes the front end holds, a walk of pasted folders, the picked files and
the saved profiles' path variable reach the file the text names and answer it as it was given.
Paths the system would take for another place (a share, a device, a step ending in a dot or a
space, in any step of the path), named by a command or by a store's path variable, are refused in
words before anything is made.

Run as it is by the Windows build's korvel_app.exe under Wine too (headless_cases.txt), where
the program turns the UTF-8 text into the system's UTF-16 name: a path made through the narrow
code page would name "cafÃ©.txt" or a folder "ZoÃ«" instead. The program is started in a UTF-8
locale, as a user's Linux session would start Wine: its files' names on this machine are then
the UTF-8 of their Windows names."""

import base64
import json
import os

from fixture_case import FixtureCase, b64
from headless_harness import WINDOWS_FOLDERS, App, AppCase

NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
PROJECT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
ARCHIVE = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
REPORT = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"
ATTACHMENT = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e"
UTF8_LOCALE = {"LANG": "C.UTF-8"}
# Folders and names that no narrow code page holds whole.
FOLDERS = ["Zoé", "文件夹", "\U0001F600 dir"]
NAMES = ["café.txt", "文件.txt", "\U0001F600.txt", "résumé \U0001F600.md"]


def chunk(data, kind):
    return {"type": kind, "request_id": None, "data": b64(data), "offset": 0,
            "total_size": len(data), "eof": True, "node_id": NODE}


class NamedPaths(FixtureCase):
    node_args = ("--tls",)
    extra_env = UTF8_LOCALE
    fixture = {"fs_read_chunk": [chunk(b"node file", "fs_chunk")],
               "read_archive_chunk": [chunk(b"archive", "fs_chunk")],
               "read_note_chunk": [chunk(b"# note", "fs_chunk")],
               "read_project_file_chunk": [chunk(b"project file", "project_file_chunk")],
               "read_report_attachment_chunk": [{
                   "type": "report_attachment_chunk", "request_id": None, "offset": 0,
                   "total": len(b"attachment"), "mime": "application/pdf",
                   "data": b64(b"attachment")}]}

    def setUp(self):
        super().setUp()
        profile = {"name": "secure", "token": "T", "is_default": False, "use_tls": True,
                   "updated_at": 1,
                   "nodes": [{"node_id": "", "display_name": None, "address": self.node.address,
                              "addresses": [], "identity": self.node.identity}]}
        self.assertIsNone(self.app.call("save_profile", {"profile": profile}).get("ok", "x"))
        answer = self.connect([self.node.address], profileName="secure")
        self.assertEqual(answer.get("ok", {}).get("route"), "tls", answer)
        for folder in FOLDERS:
            os.makedirs(os.path.join(self.home.root, folder))

    def named(self, *parts):
        return self.home.as_the_program_names(os.path.join(self.home.root, *parts))

    def downloads_onto(self, folder, name):
        """(command, args, the bytes it saves) of each download onto a path the user names."""
        dest = self.named(folder, name)
        return [
            ("fs_download_to_path", {"srcPath": "/srv/f", "destPath": dest}, b"node file"),
            ("download_archive_to_path", {"archiveId": ARCHIVE, "destPath": dest}, b"archive"),
            ("note_download_to_path", {"path": "n.md", "destPath": dest}, b"# note"),
            ("download_project_file_to_path",
             {"projectId": PROJECT, "srcPath": "p.txt", "destPath": dest}, b"project file"),
            ("download_report_attachment_to_path",
             {"reportId": REPORT, "attachmentId": ATTACHMENT, "destPath": dest}, b"attachment"),
            ("save_file_to_disk", {"path": dest, "dataBase64": b64(b"saved")}, b"saved"),
        ]

    def test_each_download_and_save_reaches_the_file_its_text_names(self):
        rounds = [(folder, name) for folder in FOLDERS for name in NAMES]
        for index, (folder, name) in enumerate(rounds):
            for command, args, data in self.downloads_onto(folder, name):
                with self.subTest(command=command, folder=folder, name=name):
                    answer = self.app.call(command, args)
                    self.assertEqual(answer, {"id": answer["id"], "ok": None})
                    with open(os.path.join(self.home.root, folder, name), "rb") as f:
                        self.assertEqual(f.read(), data)
        for folder in FOLDERS:
            self.assertEqual(sorted(os.listdir(os.path.join(self.home.root, folder))),
                             sorted(NAMES))
        self.assertEqual(sorted(n for n in os.listdir(self.home.root) if n in FOLDERS),
                         sorted(FOLDERS))

    def test_a_walk_of_pasted_folders_answers_each_path_as_the_program_names_it(self):
        for name in NAMES:
            with open(os.path.join(self.home.root, FOLDERS[0], name), "wb") as f:
                f.write(b"x" * len(name))
        os.makedirs(os.path.join(self.home.root, FOLDERS[0], FOLDERS[1]))
        entries = self.ok("list_host_tree", {"paths": [self.named(FOLDERS[0])]})
        self.assertEqual(
            sorted((e["rel"], e["dir"], e["host_path"]) for e in entries),
            sorted([(FOLDERS[0], True, self.named(FOLDERS[0])),
                    ("/".join([FOLDERS[0], FOLDERS[1]]), True,
                     self.named(FOLDERS[0], FOLDERS[1]))] +
                   [("/".join([FOLDERS[0], n]), False, self.named(FOLDERS[0], n))
                    for n in NAMES]))

    def test_paths_the_system_would_take_for_another_place_are_refused_whole(self):
        if not WINDOWS_FOLDERS:
            self.skipTest("Linux's paths have none of these forms: each is a file's name there")
        base = self.named("") + "\\"
        cases = [
            ("\\\\host\\share\\x.txt",
             "names a share on another machine, which is not opened: its open would send "
             "this account's credentials there"),
            ("\\\\?\\UNC\\host\\share\\x.txt",
             "names a share on another machine, which is not opened: its open would send "
             "this account's credentials there"),
            (base + "CON\\x.txt", "names the device CON, not a file"),
            (base + "Zoé\\nul\\x.txt", "names the device NUL, not a file"),
            (base + "com1.log", "names the device com1, not a file"),
            (base + "out.\\x.txt",
             'names "out.", whose last dot or space Windows drops from a name, so it would '
             "reach another file than the one it spells: it is not opened"),
            (base + "sp \\x.txt",
             'names "sp ", whose last dot or space Windows drops from a name, so it would '
             "reach another file than the one it spells: it is not opened"),
            (base + "Zoé\\café.txt.",
             'names "café.txt.", whose last dot or space Windows drops from a name, so it '
             "would reach another file than the one it spells: it is not opened"),
        ]
        before = sorted(os.listdir(self.home.root))
        for path, words in cases:
            for command, args, _ in self.downloads_onto(FOLDERS[0], NAMES[0]):
                saving = command == "save_file_to_disk"
                args = dict(args, **{"path" if saving else "destPath": path})
                with self.subTest(command=command, path=path):
                    verb = "write" if saving else "save"
                    self.assertEqual(self.app.call(command, args).get("err"),
                                     "failed to %s %s: %s %s" % (verb, path, path, words))
        self.assertEqual(sorted(os.listdir(self.home.root)), before)
        self.assertEqual(os.listdir(os.path.join(self.home.root, FOLDERS[0])), [])
        # Nothing of these was asked of the node.
        self.assertEqual([r for r in self.requests(timeout=0) if r["type"].startswith("read_")
                          or r["type"] == "fs_read_chunk"], [])


class PickedAndKeptPaths(AppCase):
    def test_picked_files_answer_their_paths_and_names_as_given(self):
        self.app = App(self.home, UTF8_LOCALE)
        folder = os.path.join(self.home.root, FOLDERS[0])
        os.makedirs(folder)
        picked = []
        for name in NAMES:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
            picked.append(self.home.as_the_program_names(os.path.join(folder, name)))
        self.app.send_raw(json.dumps({"id": 900, "cmd": "pick_device_file_paths",
                                      "args": {"kind": "files"}}))
        dialog = self.app.wait_other(lambda l: "dialog" in l.get("shell", {}))["shell"]["dialog"]
        self.app.send_raw(json.dumps({"op": "dialog_answer", "dialog": dialog["id"],
                                      "paths": picked}))
        self.assertEqual(self.app.answer(900)["ok"],
                         [{"path": p, "name": n, "size": len(n.encode())}
                          for p, n in zip(picked, NAMES)])
        self.app.send_raw(json.dumps({"id": 901, "cmd": "pick_device_files",
                                      "args": {"kind": "files"}}))
        last = dialog["id"]
        dialog = self.app.wait_other(
            lambda l: l.get("shell", {}).get("dialog", {}).get("id", 0) > last)["shell"]["dialog"]
        self.app.send_raw(json.dumps({"op": "dialog_answer", "dialog": dialog["id"],
                                      "paths": picked[:1]}))
        name = NAMES[0].encode()
        self.assertEqual(base64.b64decode(self.app.answer(901)["ok_base64"]),
                         len(name).to_bytes(4, "little") + name +
                         len(name).to_bytes(4, "little") + name)
        for path in picked:
            self.assertIsNone(self.app.call("release_picked_device_file", {"path": path})["ok"])

    def test_the_saved_profiles_path_variable_names_its_folder_and_file_as_written(self):
        # The folder there beforehand or made by the save, the file's own name outside any
        # narrow code page: each step on disk is spelt as the variable spells it.
        cases = [("Zoë", "profiles.json", False), ("Zoë", "café.json", False),
                 ("文件夹", "\U0001F600.json", True)]
        for number, (folder, name, made) in enumerate(cases):
            with self.subTest(folder=folder, name=name):
                base = os.path.join(self.home.root, "kept-%d" % number)
                os.makedirs(base if made else os.path.join(base, folder))
                named = self.home.as_the_program_names(os.path.join(base, folder, name))
                self.app = App(self.home, dict(UTF8_LOCALE, KORVEL_PROFILES_PATH=named))
                try:
                    saved = self.app.call("save_profile", {"profile": {
                        "name": "kept", "token": "t", "is_default": False}})
                    self.assertEqual(saved, {"id": saved["id"], "ok": None})
                    self.assertEqual(os.listdir(base), [folder])
                    self.assertEqual([n for n in os.listdir(os.path.join(base, folder))
                                      if n.endswith(".json")], [name])
                    with open(os.path.join(base, folder, name), encoding="utf-8") as f:
                        self.assertIn('"kept"', f.read())
                    self.assertEqual([p["name"] for p in self.app.call("get_profiles")["ok"]],
                                     ["kept"])
                finally:
                    # Ended before the next case's start, which would be handed over to it.
                    self.app.close()
                    self.app = None

    def test_store_path_variables_the_system_would_take_for_another_place_are_refused_whole(self):
        if not WINDOWS_FOLDERS:
            self.skipTest("Linux's paths have none of these forms: each is a file's name there")
        base = os.path.join(self.home.root, "kept")
        os.makedirs(base)
        named = self.home.as_the_program_names(base) + "\\"
        share = ("names a share on another machine, which is not opened: its open would send "
                 "this account's credentials there")
        cases = [
            (named + "pd.\\p.json",
             'names "pd.", whose last dot or space Windows drops from a name, so it would '
             "reach another file than the one it spells: it is not opened"),
            (named + "sp \\p.json",
             'names "sp ", whose last dot or space Windows drops from a name, so it would '
             "reach another file than the one it spells: it is not opened"),
            (named + "con\\p.json", "names the device CON, not a file"),
            (named + "COM1\\p.json", "names the device COM1, not a file"),
            ("\\\\host\\share\\p.json", share),
            ("\\\\?\\UNC\\host\\share\\p.json", share),
            ("\\\\.\\pipe\\p", "names a device or a pipe, not a file"),
        ]
        project = "0f5b4a1e-0000-4000-8000-0000000000aa"
        # Each refused in the words a save of bytes to that path gets, after what was not done.
        commands = [("KORVEL_PROFILES_PATH", "save_profile",
                     {"profile": {"name": "kept", "token": "t", "is_default": False}},
                     "failed to save profiles to "),
                    ("KORVEL_PROJECT_UI_STATE_PATH", "record_project_usage",
                     {"projectId": project}, "failed to write ")]
        for path, words in cases:
            for variable, command, args, done in commands:
                with self.subTest(variable=variable, path=path):
                    self.app = App(self.home, dict(UTF8_LOCALE, **{variable: path}))
                    try:
                        self.assertEqual(self.app.call(command, args).get("err"),
                                         "%s%s: %s %s" % (done, path, path, words))
                    finally:
                        self.app.close()
                        self.app = None
                    self.assertEqual(os.listdir(base), [])

    def test_picked_paths_the_system_would_take_for_another_place_are_refused_whole(self):
        if not WINDOWS_FOLDERS:
            self.skipTest("Linux's paths have none of these forms: each is a file's name there")
        # A file the refused spelling would reach, were its dot dropped.
        os.makedirs(os.path.join(self.home.root, "sub"))
        with open(os.path.join(self.home.root, "sub", "ok.txt"), "wb") as f:
            f.write(b"reached")
        base = self.home.as_the_program_names(self.home.root) + "\\"
        cases = [
            (base + "sub.\\ok.txt",
             'names "sub.", whose last dot or space Windows drops from a name, so it would '
             "reach another file than the one it spells: it is not opened"),
            ("\\\\host\\share\\x.txt",
             "names a share on another machine, which is not opened: its open would send "
             "this account's credentials there"),
            (base + "con.txt", "names the device CON, not a file"),
        ]
        self.app = App(self.home, UTF8_LOCALE)
        last = 0
        call = 910
        for path, words in cases:
            for command in ("pick_device_file_paths", "pick_device_files"):
                with self.subTest(command=command, path=path):
                    call += 1
                    self.app.send_raw(json.dumps({"id": call, "cmd": command,
                                                  "args": {"kind": "files"}}))
                    dialog = self.app.wait_other(
                        lambda l: l.get("shell", {}).get("dialog", {}).get("id", 0) > last
                    )["shell"]["dialog"]
                    last = dialog["id"]
                    self.app.send_raw(json.dumps({"op": "dialog_answer", "dialog": dialog["id"],
                                                  "paths": [path]}))
                    self.assertEqual(self.app.answer(call).get("err"), "%s %s" % (path, words))
                    # Nothing of it was kept for a later read.
                    self.assertEqual(self.app.call("release_picked_device_file",
                                                   {"path": path}).get("err"),
                                     "not a picked file: " + path)

    def test_a_revealed_path_is_judged_by_its_form_and_a_long_drive_path_is_a_file(self):
        if not WINDOWS_FOLDERS:
            self.skipTest("Linux's paths have none of these forms: each is a file's name there")
        with open(os.path.join(self.home.root, "q.txt"), "wb") as f:
            f.write(b"q")
        self.app = App(self.home, UTF8_LOCALE)
        share = ("names a share on another machine, which is not opened: its open would send "
                 "this account's credentials there")
        for path, words in [("\\\\host\\share\\x.txt", share),
                            ("\\\\?\\UNC\\host\\share\\x.txt", share),
                            ("\\\\.\\pipe\\x", "names a device or a pipe, not a file")]:
            with self.subTest(path=path):
                self.assertEqual(self.app.call("reveal_in_file_manager", {"path": path}).get("err"),
                                 "%s %s" % (path, words))
        long_form = "\\\\?\\" + self.home.as_the_program_names(
            os.path.join(self.home.root, "q.txt"))
        self.assertIsNone(self.app.call("reveal_in_file_manager", {"path": long_form})
                          .get("ok", "not answered ok"))
        self.assertIn("reveal", self.app.wait_other(
            lambda l: "reveal" in l.get("shell", {}))["shell"])
