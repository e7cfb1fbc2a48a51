"""Paths that are not UTF-8 in korvel_app --headless: a home, a Downloads folder and a pasted
file named in Latin-1. Every line the program writes is UTF-8 whatever it names (each byte that
is not as U+FFFD); a path the front end is to use again, a saved file's or one to upload from,
is refused in words before anything is saved or sent, since the text it would come back as names
another file; the log reads back whatever its lines named, and a storage folder listed with
U+FFFD opens as the folder it is."""

import json
import os
import tempfile

from fixture_case import FixtureCase, b64
from headless_harness import App, AppCase, Home

LATIN = os.fsdecode(b"T\xe9l\xe9chargements")
LATIN_SHOWN = "T\ufffdl\ufffdchargements"
REFUSED = " is not a UTF-8 name; rename it"


def shown(path):
    """The path as the program writes it: each byte that is not UTF-8 as U+FFFD."""
    return os.fsencode(path).decode("utf-8", "replace")


class Lines:
    def assert_every_line_is_utf8(self):
        for raw in self.app.raw_bytes:
            try:
                json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as e:
                self.fail("not a line of JSON text: %r (%s)" % (raw[:200], e))


class LatinDownloads(FixtureCase, Lines):
    connect_first = True
    fixture = {"fs_read_chunk": [{"type": "fs_chunk", "request_id": None, "data": b64(b"hello"),
                                  "offset": 0, "total_size": 5, "eof": True,
                                  "node_id": "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"}]}

    def setUp(self):
        super().setUp()
        config = self.home.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "wb") as f:
            f.write(b'XDG_DOWNLOAD_DIR="$HOME/T\xe9l\xe9chargements"\n')
        self.folder = os.path.join(self.home.root, LATIN)

    def test_a_saved_file_is_refused_before_it_is_saved(self):
        refusal = os.path.join(self.home.root, LATIN_SHOWN) + REFUSED
        for cmd, args in [
                ("fs_download_to_downloads", {"srcPath": "/srv/a.txt", "filename": "a.txt"}),
                ("stage_local_download", {"filename": "a.txt", "dataBase64": b64(b"hello")})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.err(cmd, args), refusal)
                self.assertEqual(os.listdir(self.folder) if os.path.isdir(self.folder) else [],
                                 [])
        self.assertEqual(self.requests(kind="fs_read_chunk"), [])
        self.assert_every_line_is_utf8()

    def test_a_pasted_file_to_upload_from_is_refused(self):
        root = os.path.join(self.home.root, "drop")
        os.makedirs(root)
        for name in [b"caf\xe9.txt", b"plain.txt"]:
            with open(os.path.join(os.fsencode(root), name), "wb") as f:
                f.write(b"x")
        self.assertEqual(self.err("list_host_tree", {"paths": [root]}),
                         root + "/caf\ufffd.txt" + REFUSED)
        os.rename(os.path.join(os.fsencode(root), b"caf\xe9.txt"),
                  os.path.join(root, "caf\u00e9.txt"))
        self.assertEqual(self.ok("list_host_tree", {"paths": [root]}), [
            {"rel": "drop", "dir": True, "host_path": root, "size": 0},
            {"rel": "drop/caf\u00e9.txt", "dir": False, "host_path": root + "/caf\u00e9.txt",
             "size": 1},
            {"rel": "drop/plain.txt", "dir": False, "host_path": root + "/plain.txt",
             "size": 1}])
        self.assert_every_line_is_utf8()


class LatinHome(Home):
    """A private HOME whose own name is Latin-1."""

    def __init__(self):
        self.outer = tempfile.TemporaryDirectory(prefix="korvel-app-test-")
        super().__init__()
        self.dir.cleanup()
        self.root = os.path.join(self.outer.name, os.fsdecode(b"h\xe9me"))
        for key in list(self.env):
            if key != "PATH":
                self.env[key] = self.env[key].replace(self.dir.name, self.root)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def cleanup(self):
        self.outer.cleanup()


class HomeNamedInLatin1(AppCase, Lines):
    def setUp(self):
        self.home = LatinHome()
        self.app = None

    def test_the_log_reads_back_and_every_line_is_utf8(self):
        self.app = App(self.home)
        lines = self.app.call("read_app_log")
        self.assertIn("ok", lines, lines)
        folder = shown(os.path.join(self.home.env["XDG_DATA_HOME"], "korvel"))
        self.assertTrue([line for line in lines["ok"]
                         if line.endswith("logging initialized - log dir: " + folder)], lines)
        self.assertEqual(self.app.call("open_log_folder").get("ok"), folder)
        self.assert_every_line_is_utf8()

    def test_a_storage_folder_listed_with_replacements_opens_as_itself(self):
        self.app = App(self.home)
        locations = self.app.call("get_client_storage_info")["ok"]["locations"]
        self.assertTrue(locations)
        for location in locations:
            with self.subTest(label=location["label"]):
                self.assertIn("h\ufffdme", location["path"])
                answer = self.app.call("open_client_storage_folder", {"path": location["path"]})
                self.assertEqual(answer.get("ok", answer), None)
        self.assert_every_line_is_utf8()
