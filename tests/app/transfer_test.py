"""Files of a node and of a project brought onto this machine through korvel_app --headless:
windows asked for one after another with a progress event each, saved into the Downloads folder
of the XDG user-dirs file under free names or onto a path a save dialog gave, and every way a
transfer can go wrong leaving no partial file and an existing destination as it was."""

import json
import os
import stat
import subprocess
import time
import unittest

from fixture_case import FixtureCase, b64
import root_needs  # noqa: E402 (found through the harness's path)

NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
PROJECT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
ARCHIVE = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
WINDOW = 8388608


def chunk(data, offset=0, total=None, eof=True, kind="fs_chunk", **more):
    reply = {"type": kind, "request_id": None, "data": b64(data), "offset": offset,
             "total_size": len(data) if total is None else total, "eof": eof}
    if kind == "fs_chunk":
        reply["node_id"] = NODE
    reply.update(more)
    return reply


def by_offset(*windows):
    return [{"when": {"offset": offset}, "replies": [reply]} for offset, reply in windows]


class TransferCase(FixtureCase):
    connect_first = True

    def setUp(self):
        super().setUp()
        self.write_user_dirs()

    def no_partial_files(self, folder):
        return [n for n in self.listing(folder) if n.endswith(".part")]


class DownloadsFolder(TransferCase):
    fixture = {"fs_read_chunk": [chunk(b"hello")],
               "read_project_file_chunk": [chunk(b"proj", kind="project_file_chunk")]}

    def test_free_names_and_a_progress_event_per_window(self):
        for name in ["a.txt", "backup.tar.gz", "README", ".env", "file."]:
            open(os.path.join(self.downloads, name), "w").close()
        cases = [("a.txt", "a (1).txt"), ("a.txt", "a (2).txt"),
                 ("backup.tar.gz", "backup.tar (1).gz"), ("README", "README (1)"),
                 (".env", ".env (1)"), ("file.", "file (1)."),
                 ("reports/2024/q1.pdf", "q1.pdf"), ("reports\\2024\\q2.pdf", "q2.pdf"),
                 ("", "download"), ("..", "download (1)"), ("../../../etc/passwd", "passwd"),
                 ("x" * 4096, "download (2)"), ("a\u0000b", "download (3)")]
        for filename, saved in cases:
            with self.subTest(filename=filename[:20]):
                answer = self.app.call("fs_download_to_downloads",
                                       {"srcPath": "/srv/f", "filename": filename, "nodeId": ""})
                self.assertEqual(answer, {"id": answer["id"],
                                          "ok": os.path.join(self.downloads, saved)})
                with open(os.path.join(self.downloads, saved), "rb") as f:
                    self.assertEqual(f.read(), b"hello")
        self.assertEqual(self.no_partial_files(self.downloads), [])
        progress = self.progress()
        self.assertEqual(len(progress), len(cases))
        self.assertEqual(progress[0], {"path": "/srv/f", "received": 5, "total": 5})
        sent = self.requests(len(cases), kind="fs_read_chunk")
        self.assertEqual(list(sent[0]), ["type", "request_id", "path", "offset", "len", "node_id"])
        self.assertEqual(sent[0]["len"], WINDOW)
        self.assertIsNone(sent[0]["node_id"])
        self.assertEqual(len({r["request_id"] for r in sent}), len(cases))

    def test_project_files_and_names_that_are_all_taken(self):
        saved = self.ok("download_project_file_to_downloads",
                        {"projectId": PROJECT.upper(), "srcPath": "src/main.rs",
                         "filename": "main.rs"})
        self.assertEqual(saved, os.path.join(self.downloads, "main.rs"))
        request = self.requests(1, kind="read_project_file_chunk")[0]
        self.assertEqual(list(request), ["type", "request_id", "project_id", "path", "offset",
                                         "len"])
        self.assertEqual(request["project_id"], PROJECT)
        self.assertEqual(self.progress()[-1], {"path": "src/main.rs", "received": 4, "total": 4})
        for n in range(1, 10000):
            open(os.path.join(self.downloads, "x (%d).txt" % n), "w").close()
        open(os.path.join(self.downloads, "x.txt"), "w").close()
        self.assertEqual(self.err("fs_download_to_downloads", {"srcPath": "/x", "filename": "x.txt"}),
                         "no free file name for x.txt in " + self.downloads)
        self.assertEqual(self.no_partial_files(self.downloads), [])
        self.assertEqual(self.err("download_project_file_to_downloads",
                                  {"projectId": "1234", "srcPath": "a", "filename": "a"}),
                         "invalid length: found 4")

    def test_stage_local_download(self):
        data = bytes(range(256))
        cases = [("exports/report.pdf", "report.pdf"), ("report.pdf", "report (1).pdf"),
                 ("", "download"), ("..", "download (1)")]
        for filename, saved in cases:
            path = self.ok("stage_local_download",
                           {"filename": filename, "dataBase64": b64(data)})
            self.assertEqual(path, os.path.join(self.downloads, saved))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data)
        before = self.listing(self.downloads)
        self.assertTrue(self.err("stage_local_download", {"filename": "y", "dataBase64": "AAE"})
                        .startswith("invalid base64 data: "))
        self.assertEqual(self.listing(self.downloads), before)


class LeftOverPartials(TransferCase):
    connect_first = False

    def test_partial_files_older_than_a_day_go_at_the_next_start(self):
        folder = self.downloads
        digits = "0123456789abcdef" * 2
        outside = os.path.join(self.home.root, "outside.bin")
        open(outside, "w").close()
        stale = [".report.pdf.%s.part" % digits, ".a.%s.part" % digits.replace("0", "f")]
        kept = [".notes.part", "report.pdf.%s.part" % digits, ".x.%s.part" % digits.upper(),
                "..%s.part" % digits, "kept.txt", ".link.%s.part" % digits[::-1],
                ".folder.%s.part" % digits]
        for name in stale + kept[:-2]:
            with open(os.path.join(folder, name), "w") as f:
                f.write("x")
        os.symlink(outside, os.path.join(folder, kept[-2]))
        os.mkdir(os.path.join(folder, kept[-1]))
        fresh = ".fresh.bin.%s.part" % digits
        open(os.path.join(folder, fresh), "w").close()
        two_days_ago = time.time() - 2 * 86400
        for name in stale + kept + [fresh]:
            os.utime(os.path.join(folder, name), (two_days_ago, two_days_ago),
                     follow_symlinks=False)
        os.utime(outside, (two_days_ago, two_days_ago))
        os.utime(os.path.join(folder, fresh))
        self.app.close()
        self.start_app()
        self.assertIn("removed partial downloads left by an earlier run",
                      self.home.log_with("removed partial downloads left by an earlier run"))
        self.assertEqual(self.listing(folder), sorted(kept + [fresh]))
        self.assertTrue(os.path.exists(outside))

class WithoutUserDirs(TransferCase):
    fixture = {"fs_read_chunk": [chunk(b"z")]}

    def test_the_local_data_folder_when_no_downloads_folder_is_named(self):
        os.remove(os.path.join(self.home.env["XDG_CONFIG_HOME"], "user-dirs.dirs"))
        saved = self.ok("fs_download_to_downloads", {"srcPath": "/z", "filename": "z"})
        self.assertEqual(saved, os.path.join(self.home.env["XDG_DATA_HOME"], "dev.tessim.korvel",
                                             "z"))


class Windows(TransferCase):
    big = os.urandom(WINDOW)
    fixture = {"fs_read_chunk": by_offset(
        (0, chunk(big, total=WINDOW, eof=False)),
        (WINDOW, chunk(b"", offset=WINDOW, total=WINDOW, eof=True)))}

    def test_a_full_window_then_an_empty_last_one(self):
        saved = self.ok("fs_download_to_downloads", {"srcPath": "/big", "filename": "big.bin"})
        self.assertEqual(os.path.getsize(saved), WINDOW)
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), self.big)
        self.assertEqual([r["offset"] for r in self.requests(2, kind="fs_read_chunk")],
                         [0, WINDOW])
        self.assertEqual(self.progress(), [{"path": "/big", "received": WINDOW, "total": WINDOW}] * 2)


SMALL_FILE = os.urandom(3000)
BIG_FILE = os.urandom(WINDOW)
PIECE_SIZES = [1, 2, 3, 5, 7, 4095, 16384]


class WindowsInPieces(TransferCase):
    """A window sent whole or rebuilt from chunked pieces cut at any byte saves the same file."""
    small = SMALL_FILE
    big = BIG_FILE
    pieces = PIECE_SIZES
    fixture = {"fs_read_chunk": {"sequence": [[{"chunked": chunk(SMALL_FILE), "piece_size": n}]
                                              for n in PIECE_SIZES] +
                                             [[{"chunked": chunk(BIG_FILE), "piece_size": 16384}]]}}

    def test_the_same_file_whatever_the_pieces(self):
        for n in self.pieces:
            with self.subTest(piece_size=n):
                saved = self.ok("fs_download_to_downloads",
                                {"srcPath": "/f", "filename": "f%d.bin" % n})
                with open(saved, "rb") as f:
                    self.assertEqual(f.read(), self.small)
        saved = self.ok("fs_download_to_downloads", {"srcPath": "/big", "filename": "big.bin"})
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), self.big)


class BadWindows(TransferCase):
    """Each window a node must not send fails the download; nothing is left behind and a file
    already at the destination keeps its content."""
    cases = {
        "stalled": ([chunk(b"", total=9, eof=False)],
                    "download stalled: empty chunk before end of file"),
        "past_total": ([chunk(b"0123456789", total=5)],
                       "download failed: the node sent more bytes than the file's size of 5"),
        "growing_total": (by_offset((0, chunk(b"abc", total=5, eof=False)),
                                    (3, chunk(b"defgh", offset=3, total=8))),
                          "download failed: the node changed the file's size from 5 to 8"),
        "wrong_offset": ([chunk(b"abc", offset=7, total=20, eof=False)],
                         "download failed: the node answered offset 7 for the window asked at 0"),
        "error": ([{"type": "fs_chunk_error", "request_id": None, "node_id": NODE,
                    "message": "permission denied"}], "permission denied"),
    }

    def fixture_for_test(self):
        return {"fs_read_chunk": self.cases[self._testMethodName[len("test_"):]][0]}

    def check(self):
        expected = self.cases[self._testMethodName[len("test_"):]][1]
        self.assertEqual(self.err("fs_download_to_downloads", {"srcPath": "/f", "filename": "f"}),
                         expected)
        self.assertEqual(self.listing(self.downloads), [])
        target = os.path.join(self.home.root, "kept.txt")
        with open(target, "w") as f:
            f.write("old")
        self.assertEqual(self.err("fs_download_to_path", {"srcPath": "/f", "destPath": target}),
                         expected)
        with open(target) as f:
            self.assertEqual(f.read(), "old")
        self.assertEqual(self.no_partial_files(self.home.root), [])

    def test_stalled(self):
        self.check()

    def test_past_total(self):
        self.check()

    def test_growing_total(self):
        self.check()

    def test_wrong_offset(self):
        self.check()

    def test_error(self):
        self.check()


class SaveDialog(TransferCase):
    fixture = {"fs_read_chunk": [chunk(b"new content")]}

    def test_onto_the_path_a_save_dialog_gave(self):
        target = os.path.join(self.home.root, "chosen.txt")
        with open(target, "w") as f:
            f.write("old")
        call_id = self.start("plugin:dialog|save", {"options": {"defaultPath": "chosen.txt"}})
        dialog = self.app.wait_other(lambda l: "dialog" in l.get("shell", {}))["shell"]["dialog"]
        self.app.send_raw(json.dumps({"op": "dialog_answer", "dialog": dialog["id"],
                                      "paths": [target]}))
        chosen = self.finish(call_id)["ok"]
        self.assertEqual(chosen, target)
        self.assertIsNone(self.ok("fs_download_to_path", {"srcPath": "/n", "destPath": chosen,
                                                          "nodeId": NODE.upper()}))
        with open(target) as f:
            self.assertEqual(f.read(), "new content")
        self.assertEqual(self.requests(1, kind="fs_read_chunk")[0]["node_id"], NODE)
        self.assertEqual(self.no_partial_files(self.home.root), [])

    def test_the_replaced_file_keeps_its_access(self):
        """A download over the user's own file keeps that file's mode, as the command line's
        named outputs do: a key the user keeps 0600 is never opened to others by the node's
        content taking its place."""
        target = os.path.join(self.home.root, "id_key")
        for mode in (0o600, 0o640, 0o604, 0o700, 0o400):
            with self.subTest(mode=oct(mode)):
                if os.path.exists(target):
                    os.chmod(target, 0o600)
                    os.unlink(target)
                with open(target, "w") as f:
                    f.write("the user's key")
                os.chmod(target, mode)
                self.assertIsNone(self.ok("fs_download_to_path",
                                          {"srcPath": "/n", "destPath": target, "nodeId": ""}))
                with open(target) as f:
                    self.assertEqual(f.read(), "new content")
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), mode)
        self.assertEqual(self.no_partial_files(self.home.root), [])

    def test_partials_of_ended_runs_beside_the_name_go_at_the_next_download(self):
        """A download killed midway leaves its partial beside the user's file; the next download
        into that folder removes those of runs that have ended, and only those."""
        folder = os.path.join(self.home.root, "work")
        os.makedirs(folder)
        target = os.path.join(folder, "notes.txt")
        with open(target, "w") as f:
            f.write("the user's earlier copy")
        ended = subprocess.Popen(["true"])
        self.assertEqual(ended.wait(10), 0)
        digits = "0123456789abcdef" * 2
        cases = [
            (".notes.txt.%d.%s.part" % (ended.pid, digits), False, "an ended run's"),
            (".notes.txt.%d.%s.part" % (os.getpid(), digits), True, "a live run's"),
            (".notes.txt.%s.part" % digits, True, "one that says no run"),
            (".other.txt.%d.%s.part" % (ended.pid, digits), True, "another name's"),
            ("notes.txt.%d.%s.part" % (ended.pid, digits), True, "no leading dot"),
        ]
        for name, _, _ in cases:
            with open(os.path.join(folder, name), "w") as f:
                f.write("partial")
        self.assertIsNone(self.ok("fs_download_to_path", {"srcPath": "/n", "destPath": target}))
        with open(target) as f:
            self.assertEqual(f.read(), "new content")
        for name, kept, what in cases:
            with self.subTest(what):
                self.assertEqual(os.path.exists(os.path.join(folder, name)), kept)

    def test_what_another_account_put_at_the_name_is_replaced_never_written_through(self):
        """In a folder uid 65534 owns and anyone may write, the name holds its link to the user's
        file, its FIFO or its own file: the download is made beside the name and moved onto it,
        and the user's file stays as it was."""
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        shared = os.path.join(self.home.root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        os.chown(shared, 65534, 65534)
        secret = os.path.join(self.home.root, "secret.txt")
        with open(secret, "w") as f:
            f.write("the user's own")
        dest = os.path.join(shared, "report.pdf")

        def planted_file(path):
            with open(path, "w") as f:
                f.write("planted")
            # Its access is its owner's, never carried over to the user's download.
            os.chmod(path, 0o666)

        plants = [("a link to the user's file", lambda path: os.symlink(secret, path)),
                  ("a FIFO", os.mkfifo), ("its own file", planted_file)]
        for what, plant in plants:
            with self.subTest(what):
                plant(dest)
                os.lchown(dest, 65534, 65534)
                self.assertIsNone(self.ok("fs_download_to_path",
                                          {"srcPath": "/n", "destPath": dest, "nodeId": NODE}))
                self.assertFalse(os.path.islink(dest))
                with open(dest) as f:
                    self.assertEqual(f.read(), "new content")
                self.assertEqual(os.stat(dest).st_uid, os.getuid())
                self.assertNotEqual(stat.S_IMODE(os.stat(dest).st_mode), 0o666)
                os.unlink(dest)
        with open(secret) as f:
            self.assertEqual(f.read(), "the user's own")
        self.assertEqual(self.no_partial_files(shared), [])


class Lost(TransferCase):
    fixture = {"fs_read_chunk": {"no_reply": True}}

    def test_disconnecting_fails_the_waiting_download(self):
        call_id = self.start("fs_download_to_downloads", {"srcPath": "/slow", "filename": "s"})
        self.requests(1, kind="fs_read_chunk")
        deadline = time.monotonic() + 10
        while not self.no_partial_files(self.downloads) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(len(self.no_partial_files(self.downloads)), 1)
        self.assertIsNone(self.ok("disconnect"))
        self.assertEqual(self.finish(call_id)["err"],
                         "connection lost before the transfer finished")
        self.assertEqual(self.listing(self.downloads), [])
        self.assertEqual(self.err("fs_download_to_downloads", {"srcPath": "/a", "filename": "a"}),
                         "not connected to daemon")
        self.assertEqual(self.listing(self.downloads), [])


class Archives(TransferCase):
    fixture = {
        "fs_prepare_archive": [
            {"when": {"paths": ["/a"]}, "replies": [{
                "type": "archive_ready", "request_id": None, "node_id": NODE.upper(),
                "archive_id": ARCHIVE, "total_size": 3, "file_count": 2}]},
            {"when": {"paths": ["/b"]}, "replies": [{
                "type": "archive_ready", "request_id": None, "node_id": "node-one",
                "archive_id": ARCHIVE, "total_size": 3, "file_count": 2}]},
            {"replies": [{"type": "archive_error", "request_id": None,
                          "message": "nothing to pack"}]}],
        "prepare_project_archive": [{"type": "archive_error", "request_id": None,
                                     "message": "project archive refused"}],
        "read_archive_chunk": [chunk(b"zip")],
    }

    def test_prepare_read_and_download(self):
        answer = self.app.call("prepare_archive", {"paths": ["/a"]})
        self.assertEqual(list(answer["ok"]), ["archive_id", "node_id", "total_size", "file_count"])
        self.assertEqual(answer["ok"], {"archive_id": ARCHIVE, "node_id": NODE, "total_size": 3,
                                        "file_count": 2})
        self.assertIsNone(self.ok("prepare_archive", {"paths": ["/b"]})["node_id"])
        self.assertEqual(self.err("prepare_archive", {"paths": ["/c"], "nodeId": ""}),
                         "nothing to pack")
        # A project's archive does not look at the node id.
        self.assertEqual(self.err("prepare_archive", {"paths": ["p"], "projectId": PROJECT,
                                                      "nodeId": "bad"}),
                         "project archive refused")
        self.assertEqual(self.err("prepare_archive", {"paths": [], "projectId": ""}),
                         "invalid length: found 0")
        self.assertTrue(self.err("prepare_archive", {"paths": [], "nodeId": " "}).startswith(
            "invalid node_id: "))
        sent = self.requests(4)
        self.assertEqual(list(sent[0]), ["type", "request_id", "paths", "node_id"])
        self.assertEqual(list(sent[3]), ["type", "request_id", "project_id", "paths"])
        saved = self.ok("download_archive_to_downloads", {"archiveId": ARCHIVE.upper(),
                                                          "filename": "files.zip"})
        self.assertEqual(saved, os.path.join(self.downloads, "files.zip"))
        self.assertEqual(self.progress()[-1], {"path": ARCHIVE, "received": 3, "total": 3})
        request = self.requests(kind="read_archive_chunk")[0]
        self.assertEqual(list(request), ["type", "request_id", "archive_id", "offset", "len",
                                         "node_id"])
        self.assertEqual(request["archive_id"], ARCHIVE)
        self.assertTrue(self.err("download_archive_to_path", {"archiveId": "nope",
                                                              "destPath": "/tmp/x"})
                        .startswith("invalid archive id: "))

    def test_one_window_for_the_front_end(self):
        answer = self.ok("fs_read_chunk", {"path": "/p", "offset": 0})
        self.assertEqual(list(answer), ["data_base64", "total_size", "eof"])
        self.assertEqual(answer, {"data_base64": b64(b"hello"), "total_size": 5, "eof": True})

    fixture_one_window_for_the_front_end = {"fs_read_chunk": [chunk(b"hello")]}


if __name__ == "__main__":
    unittest.main()
