"""The file commands of korvel_app --headless against korvel-testnode's record: the Files view's
requests for any node, a project's file requests and uploads (also straight from a file of this
machine, chunk by chunk), the files of this machine (file manager, clipboard staging, saving,
the pasted tree), and the node's file messages as the events they become."""

import base64
import json
import os
import types
import unittest

from fixture_case import FixtureCase, b64
import process_end  # noqa: E402 (found through the harness's path)
import process_runs  # noqa: E402
import root_needs  # noqa: E402

NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
PROJECT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
UPLOAD = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
WINDOW = 8388608


class Connected(FixtureCase):
    connect_first = True


class NodeFiles(Connected):
    def test_each_command_sends_its_request(self):
        cases = [
            ("fs_list", {}, {"type": "fs_list", "path": None, "node_id": None}),
            ("fs_list", {"path": "", "nodeId": ""}, {"type": "fs_list", "path": "", "node_id": None}),
            ("fs_tree", {"path": "/srv", "nodeId": "{%s}" % NODE.upper()},
             {"type": "fs_tree", "path": "/srv", "node_id": NODE}),
            ("fs_read_text", {"path": "/a"}, {"type": "fs_read_text", "path": "/a", "node_id": None}),
            ("fs_read_binary", {"path": "/b", "nodeId": NODE.replace("-", "")},
             {"type": "fs_read_binary", "path": "/b", "node_id": NODE}),
            ("fs_search", {"requestId": "s1", "path": "/", "query": "x", "caseSensitive": True,
                           "wholeWord": False, "regex": False},
             {"type": "fs_search", "request_id": "s1", "path": "/", "query": "x",
              "case_sensitive": True, "whole_word": False, "regex": False, "file_mask": None,
              "node_id": None}),
            ("fs_write_text", {"path": "/w", "content": "c"},
             {"type": "fs_write_text", "path": "/w", "content": "c", "node_id": None}),
            ("fs_write_text", {"path": "/w", "content": "c", "baseSha256": ""},
             {"type": "fs_write_text", "path": "/w", "content": "c", "base_sha256": "",
              "node_id": None}),
            ("fs_create_file", {"path": "/n", "requestId": "r"},
             {"type": "fs_create_file", "path": "/n", "request_id": "r", "node_id": None}),
            ("fs_create_dir", {"path": "/d", "requestId": "r"},
             {"type": "fs_create_dir", "path": "/d", "request_id": "r", "node_id": None}),
            ("fs_delete", {"path": "/d", "requestId": "r"},
             {"type": "fs_delete", "path": "/d", "request_id": "r", "node_id": None}),
            ("fs_move", {"from": "/a", "to": "/b", "requestId": "r"},
             {"type": "fs_move", "from": "/a", "to": "/b", "request_id": "r", "node_id": None}),
            ("fs_copy", {"from": "/a", "to": "/b", "requestId": "r", "nodeId": NODE},
             {"type": "fs_copy", "from": "/a", "to": "/b", "request_id": "r", "node_id": NODE}),
            ("fs_upload_chunk", {"uploadId": UPLOAD.upper(), "path": "/u", "offset": 0,
                                 "dataBase64": "", "last": True, "requestId": "u1"},
             {"type": "fs_upload_chunk", "request_id": "u1", "upload_id": UPLOAD, "path": "/u",
              "offset": 0, "data": "", "last": True, "node_id": None}),
        ]
        self.check_requests(cases)

    def test_upload_windows_and_bad_arguments_send_nothing(self):
        full = self.sent_one("fs_upload_chunk", {
            "uploadId": UPLOAD, "path": "/u", "offset": 8, "dataBase64": b64(b"\0" * WINDOW),
            "last": False, "requestId": "u"})
        self.assertEqual(len(base64.b64decode(full["data"])), WINDOW)
        base = {"uploadId": UPLOAD, "path": "/u", "offset": 0, "dataBase64": "",
                "last": False, "requestId": "u"}
        cases = [
            (dict(base, dataBase64=b64(b"\0" * (WINDOW + 1))),
             "upload window too large (8388609 bytes; max 8388608)"),
            (dict(base, dataBase64="AAE"), None),
            (dict(base, uploadId="x"), "invalid character: found `x` at 0"),
            (dict(base, nodeId=" "), None),
            (dict(base, offset=-1), None),
        ]
        for args, error in cases:
            with self.subTest(args={k: str(v)[:20] for k, v in args.items()}):
                self.nothing_sent("fs_upload_chunk", args, error or "...")
        self.assertTrue(self.err("fs_upload_chunk", dict(base, dataBase64="AAE"))
                        .startswith("invalid base64 payload: "))
        self.assertTrue(self.err("fs_upload_chunk", dict(base, nodeId=" "))
                        .startswith("invalid node_id: "))
        self.assertEqual(self.err("fs_search", {"requestId": "s", "path": "/", "query": "q",
                                                "caseSensitive": True, "wholeWord": True}),
                         "invalid args `regex` for command `fs_search`: command fs_search missing "
                         "required key regex")

    def test_events_of_the_node_file_messages(self):
        pushes = [
            ({"type": "fs_list_result", "node_id": "n", "path": "/", "entries": []},
             "korvel:fs-list", {"node_id": "n", "path": "/", "parent": None, "entries": [],
                                "truncated": False}),
            ({"type": "fs_text_content", "node_id": "n", "path": "/a", "content": "c",
              "sha256": "h"}, "korvel:fs-text",
             {"content": "c", "node_id": "n", "path": "/a", "sha256": "h"}),
            ({"type": "fs_binary_content", "node_id": "n", "path": "/b", "data": "AQ==",
              "mime": "m", "sha256": "h"}, "korvel:fs-binary",
             {"data_base64": "AQ==", "mime": "m", "node_id": "n", "path": "/b", "sha256": "h"}),
            ({"type": "fs_search_result", "request_id": "s", "node_id": "n", "path": "/",
              "hits": [], "files_searched": 3, "truncated": False, "error": "bad regex"},
             "korvel:fs-search-result",
             {"error": "bad regex", "files_searched": 3, "hits": [], "node_id": "n", "path": "/",
              "request_id": "s", "truncated": False}),
            ({"type": "project_files_changed", "project_id": PROJECT.upper(),
              "changes": {"paths": ["a", "b"], "truncated": True}},
             "korvel:project-files-changed",
             {"paths": ["a", "b"], "project_id": PROJECT, "truncated": True}),
            ({"type": "project_file_binary", "project_id": PROJECT, "path": "p", "mime": "m",
              "sha256": "h", "data": ""}, "korvel:project-file-binary",
             {"data_base64": "", "mime": "m", "path": "p", "project_id": PROJECT, "sha256": "h"}),
            ({"type": "fs_action_error", "node_id": "n", "request_id": "r", "message": "no"},
             "korvel:fs-action-error", {"message": "no", "node_id": "n", "request_id": "r"}),
        ]
        for message, _, _ in pushes:
            self.node.push(json.dumps(message))
        for message, event, payload in pushes:
            with self.subTest(event=event):
                got = self.events(event, 1)[0]
                self.assertEqual(got["payload"], payload)
                # Payload keys come out sorted.
                self.assertEqual(list(got["payload"]), sorted(payload))
        # Replies nobody waits for emit nothing.
        self.node.push(json.dumps({"type": "fs_chunk", "request_id": "nobody", "node_id": "n",
                                   "data": "", "offset": 0, "total_size": 0, "eof": True}))
        self.node.push(json.dumps({"type": "fs_error", "node_id": "n", "path": "/", "message": "m"}))
        self.events("korvel:fs-error", 1)
        self.assertFalse([l for l in self.app.other if "chunk" in l.get("event", "")])


class Listings(Connected):
    entry = {"name": "a.txt", "path": "/srv/a.txt", "kind": "file", "size": 3}
    fixture = {
        "fs_list": [{"type": "fs_list_result", "node_id": "n1", "path": "{{request.path}}",
                     "parent": "/", "entries": [entry], "truncated": True}],
        "list_project_files": [{"type": "project_file_list", "project_id": PROJECT,
                                "path": "{{request.path}}", "entries": [entry]}],
    }

    def test_the_node_answers_with_its_listings(self):
        self.assertIsNone(self.ok("fs_list", {"path": "/srv"}))
        listed = self.events("korvel:fs-list", 1)[0]
        self.assertEqual(listed, {"event": "korvel:fs-list", "to": "*", "payload": {
            "entries": [{"kind": "file", "name": "a.txt", "path": "/srv/a.txt", "size": 3}],
            "node_id": "n1", "parent": "/", "path": "/srv", "truncated": True}})
        self.assertIsNone(self.ok("list_project_files", {"projectId": PROJECT, "path": "src"}))
        self.assertEqual(self.events("korvel:project-file-list", 1)[0]["payload"], {
            "entries": [{"kind": "file", "name": "a.txt", "path": "/srv/a.txt", "size": 3}],
            "path": "src", "project_id": PROJECT})


class ProjectFiles(Connected):
    def test_each_command_sends_its_request(self):
        p = {"projectId": PROJECT.upper()}
        cases = [
            ("list_project_files", p, {"type": "list_project_files", "project_id": PROJECT,
                                       "path": None}),
            ("read_project_file", dict(p, path="a"), {"type": "read_project_file",
                                                      "project_id": PROJECT, "path": "a"}),
            ("read_project_file_binary", dict(p, path="a"),
             {"type": "read_project_file_binary", "project_id": PROJECT, "path": "a"}),
            ("write_project_file", dict(p, path="a", content="c", baseSha256=None),
             {"type": "write_project_file", "project_id": PROJECT, "path": "a", "content": "c"}),
            ("write_project_file", dict(p, path="a", content="c", baseSha256="h"),
             {"type": "write_project_file", "project_id": PROJECT, "path": "a", "content": "c",
              "base_sha256": "h"}),
            ("create_project_file", dict(p, path="n", requestId="r"),
             {"type": "create_project_file", "project_id": PROJECT, "path": "n",
              "request_id": "r"}),
            ("create_project_directory", dict(p, path="d", requestId="r"),
             {"type": "create_project_directory", "project_id": PROJECT, "path": "d",
              "request_id": "r"}),
            ("move_project_entry", dict(p, **{"from": "a", "to": "b", "requestId": "r"}),
             {"type": "move_project_entry", "project_id": PROJECT, "from": "a", "to": "b",
              "request_id": "r"}),
            ("copy_project_entry", dict(p, **{"from": "a", "to": "b", "requestId": "r"}),
             {"type": "copy_project_entry", "project_id": PROJECT, "from": "a", "to": "b",
              "request_id": "r"}),
            ("delete_project_entry", dict(p, path="d", requestId="r"),
             {"type": "delete_project_entry", "project_id": PROJECT, "path": "d",
              "request_id": "r"}),
            ("watch_project_files", p, {"type": "watch_project_files", "project_id": PROJECT}),
            ("unwatch_project_files", p, {"type": "unwatch_project_files", "project_id": PROJECT}),
            ("upload_project_file_chunk", dict(p, uploadId=UPLOAD, path="u", offset=3,
                                               dataBase64=b64(b"abc"), last=True, requestId="r"),
             {"type": "upload_project_file_chunk", "request_id": "r", "project_id": PROJECT,
              "upload_id": UPLOAD, "path": "u", "offset": 3, "data": b64(b"abc"), "last": True}),
        ]
        self.check_requests(cases)
        self.nothing_sent("list_project_files", {"projectId": 1234},
                          "invalid args `projectId` for command `list_project_files`: invalid "
                          "type: integer `1234`, expected a string")
        self.nothing_sent("list_project_files", {"projectId": "1234"}, "invalid length: found 4")
        self.nothing_sent("upload_project_file_chunk",
                          dict(p, uploadId=UPLOAD, path="u", offset=0,
                               dataBase64=b64(b"\0" * (WINDOW + 1)), last=True, requestId="r"),
                          "upload window too large (8388609 bytes; max 8388608)")

    def test_a_host_file_uploads_in_windows(self):
        host = os.path.join(self.home.root, "big.bin")
        data = os.urandom(20000000)
        with open(host, "wb") as f:
            f.write(data)
        offset, answers = 0, []
        while True:
            answer = self.ok("upload_host_file_chunk", {
                "projectId": PROJECT, "uploadId": UPLOAD, "path": "dest/big.bin",
                "hostPath": host, "offset": offset, "requestId": "w%d" % offset})
            self.assertEqual(list(answer), ["len", "total", "last"])
            answers.append(answer)
            offset += answer["len"]
            if answer["last"]:
                break
        self.assertEqual(answers, [{"len": WINDOW, "total": 20000000, "last": False},
                                   {"len": WINDOW, "total": 20000000, "last": False},
                                   {"len": 3222784, "total": 20000000, "last": True}])
        sent = self.requests(3)
        self.assertEqual([(r["offset"], r["last"]) for r in sent],
                         [(0, False), (WINDOW, False), (2 * WINDOW, True)])
        self.assertEqual(b"".join(base64.b64decode(r["data"]) for r in sent), data)
        self.assertEqual({r["upload_id"] for r in sent}, {UPLOAD})
        # At or past the end: one window without data that ends the upload.
        self.assertEqual(self.ok("upload_host_file_chunk", {
            "projectId": PROJECT, "uploadId": UPLOAD, "path": "d", "hostPath": host,
            "offset": 30000000, "requestId": "e"}), {"len": 0, "total": 20000000, "last": True})
        empty = os.path.join(self.home.root, "empty")
        open(empty, "w").close()
        self.assertEqual(self.ok("upload_host_file_chunk", {
            "projectId": PROJECT, "uploadId": UPLOAD, "path": "d", "hostPath": empty,
            "offset": 0, "requestId": "e"}), {"len": 0, "total": 0, "last": True})
        self.assertEqual(self.requests(5)[-1]["data"], "")

    def test_host_files_that_cannot_be_read_send_nothing(self):
        missing = os.path.join(self.home.root, "missing")
        args = {"projectId": PROJECT, "uploadId": UPLOAD, "path": "d", "offset": 0,
                "requestId": "r"}
        self.nothing_sent("upload_host_file_chunk", dict(args, hostPath=missing),
                          "cannot read %s: No such file or directory" % missing)
        self.nothing_sent("upload_host_file_chunk", dict(args, hostPath=self.home.root),
                          "cannot read %s: Is a directory" % self.home.root)
        self.nothing_sent("upload_host_file_chunk", dict(args, hostPath=missing, uploadId="1"),
                          "invalid length: found 1")
        # A file whose length promises more than it gives: the next window finds nothing.
        short = "/sys/devices/system/cpu/online"
        if not os.path.exists(short):
            self.skipTest("no file here reports more than it holds")
        first = self.ok("upload_host_file_chunk", dict(args, hostPath=short))
        self.assertFalse(first["last"])
        self._known = len(self.requests(1))
        self.nothing_sent("upload_host_file_chunk", dict(args, hostPath=short,
                                                         offset=first["len"]),
                          short + " shrank while uploading")

    def test_host_paths_that_name_no_regular_file_send_nothing(self):
        fifo = os.path.join(self.home.root, "pipe")
        os.mkfifo(fifo)
        cut = self.home.root + "\0/etc/passwd"
        args = {"projectId": PROJECT, "uploadId": UPLOAD, "path": "d", "offset": 0,
                "requestId": "r"}
        cases = [(fifo, "cannot read %s: not a regular file" % fifo),
                 ("/dev/zero", "cannot read /dev/zero: not a regular file"),
                 (cut, "cannot read %s: the path holds a NUL character" % cut)]
        for host, error in cases:
            with self.subTest(host=host):
                self.nothing_sent("upload_host_file_chunk", dict(args, hostPath=host), error)

    def test_a_host_file_that_holds_more_than_its_length_says(self):
        # Files under /proc read as 0 bytes long and still have content.
        host = "/proc/%d/cmdline" % self.app.proc.pid
        self.assertEqual(os.stat(host).st_size, 0)
        with open(host, "rb") as f:
            content = f.read()
        answer = self.ok("upload_host_file_chunk", {
            "projectId": PROJECT, "uploadId": UPLOAD, "path": "d", "hostPath": host,
            "offset": 0, "requestId": "p"})
        self.assertEqual(answer, {"len": len(content), "total": len(content), "last": True})
        sent = self.requests(1)[-1]
        self.assertEqual((base64.b64decode(sent["data"]), sent["last"]), (content, True))


class HostFiles(Connected):
    def make_tree(self):
        root = os.path.join(self.home.root, "work", "proj")
        os.makedirs(os.path.join(root, "src"))
        for name, size in [("b.txt", 3), ("A.txt", 5), ("src/main.rs", 10)]:
            with open(os.path.join(root, name), "wb") as f:
                f.write(b"x" * size)
        return root

    def test_the_pasted_tree(self):
        root = self.make_tree()
        self.assertEqual(self.ok("list_host_tree", {"paths": [root]}), [
            {"rel": "proj", "dir": True, "host_path": root, "size": 0},
            {"rel": "proj/A.txt", "dir": False, "host_path": root + "/A.txt", "size": 5},
            {"rel": "proj/b.txt", "dir": False, "host_path": root + "/b.txt", "size": 3},
            {"rel": "proj/src", "dir": True, "host_path": root + "/src", "size": 0},
            {"rel": "proj/src/main.rs", "dir": False, "host_path": root + "/src/main.rs",
             "size": 10}])
        self.assertEqual(self.ok("list_host_tree", {"paths": [root + "/b.txt", root + "/b.txt"]}),
                         [{"rel": "b.txt", "dir": False, "host_path": root + "/b.txt", "size": 3}]
                         * 2)
        # A folder pasted with its trailing separator names its entries with one separator.
        self.assertEqual(self.ok("list_host_tree", {"paths": [root + "/src/"]}), [
            {"rel": "src", "dir": True, "host_path": root + "/src/", "size": 0},
            {"rel": "src/main.rs", "dir": False, "host_path": root + "/src/main.rs",
             "size": 10}])
        self.assertEqual(self.ok("list_host_tree", {"paths": []}), [])
        self.assertEqual(self.err("list_host_tree", {"paths": ["/"]}), "/ has no file name")

    def test_links_never_lead_out_of_the_tree(self):
        root = self.make_tree()
        outside = os.path.join(self.home.root, "secret.txt")
        with open(outside, "w") as f:
            f.write("secret")
        os.symlink(os.path.join(root, "src"), os.path.join(root, "to-src"))
        os.symlink(root + "/A.txt", os.path.join(root, "to-a"))
        os.symlink(outside, os.path.join(root, "to-secret"))
        os.symlink("/", os.path.join(root, "to-root"))
        listed = self.ok("list_host_tree", {"paths": [root]})
        self.assertEqual([e["rel"] for e in listed],
                         ["proj", "proj/A.txt", "proj/b.txt", "proj/src", "proj/src/main.rs",
                          "proj/to-a"])
        self.assertEqual(listed[-1]["size"], 5)
        # A link that leads nowhere inside a dropped folder is passed over, and the rest listed;
        # one pasted itself has nothing to list.
        os.symlink(os.path.join(root, "gone"), os.path.join(root, "broken"))
        self.assertEqual(self.ok("list_host_tree", {"paths": [root]}), listed)
        lonely = os.path.join(self.home.root, "lonely")
        os.makedirs(lonely)
        os.symlink(os.path.join(lonely, "gone"), os.path.join(lonely, "dangling"))
        self.assertEqual(self.ok("list_host_tree", {"paths": [lonely]}),
                         [{"rel": "lonely", "dir": True, "host_path": lonely, "size": 0}])
        self.assertEqual(self.err("list_host_tree", {"paths": [root + "/broken"]}),
                         "cannot read %s/broken: No such file or directory" % root)

    def test_a_listed_file_is_read_as_it_was_listed(self):
        """Another account (uid 65534) owns the folder whose file was listed: a link to the
        user's secret, a FIFO or another file put at its name afterwards is refused in words with
        nothing sent, and one swapped in after the first window changes nothing of what is
        sent; the user's own listed file uploads as before."""
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        shared = os.path.join(self.home.root, "shared")
        secret = os.path.join(self.home.root, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"the user's secret")
        os.chmod(secret, 0o600)

        def link_to_secret(path):
            os.unlink(path)
            os.symlink(secret, path)

        def fifo(path):
            os.unlink(path)
            os.mkfifo(path)

        def another_file(path):
            # The listed file is kept aside, so the planted one cannot take over its inode.
            os.rename(path, path + ".listed")
            with open(path, "wb") as f:
                f.write(b"planted")

        swaps = [("a link to the user's file", link_to_secret),
                 ("a FIFO", fifo), ("another file", another_file)]
        for n, (what, swap) in enumerate(swaps):
            with self.subTest(what):
                os.makedirs(shared, exist_ok=True)
                os.chmod(shared, 0o777)
                notes = os.path.join(shared, "notes.txt")
                with open(notes, "wb") as f:
                    f.write(b"the notes")
                os.chown(shared, 65534, 65534)
                os.chown(notes, 65534, 65534)
                listed = self.ok("list_host_tree", {"paths": [shared]})
                self.assertEqual([e["host_path"] for e in listed], [shared, notes])
                swap(notes)
                upload = UPLOAD[:-1] + str(n)
                self.nothing_sent("upload_host_file_chunk", {
                    "projectId": PROJECT, "uploadId": upload, "path": "d/notes.txt",
                    "hostPath": notes, "offset": 0, "requestId": "r%d" % n},
                    "cannot read %s: ..." % notes)
                os.unlink(notes)
                if os.path.exists(notes + ".listed"):
                    os.unlink(notes + ".listed")
        # Swapped after the first window: the rest is read from the file listed.
        big = os.path.join(shared, "big.bin")
        with open(big, "wb") as f:
            f.write(b"a" * WINDOW + b"tail")
        listed = self.ok("list_host_tree", {"paths": [big]})
        first = self.ok("upload_host_file_chunk", {
            "projectId": PROJECT, "uploadId": UPLOAD, "path": "d/big.bin", "hostPath": big,
            "offset": 0, "requestId": "w0"})
        self.assertEqual(first, {"len": WINDOW, "total": WINDOW + 4, "last": False})
        os.unlink(big)
        os.symlink(secret, big)
        second = self.ok("upload_host_file_chunk", {
            "projectId": PROJECT, "uploadId": UPLOAD, "path": "d/big.bin", "hostPath": big,
            "offset": WINDOW, "requestId": "w1"})
        self.assertEqual(second, {"len": 4, "total": WINDOW + 4, "last": True})
        sent = self.requests(2)
        self.assertEqual([(r["offset"], r["last"]) for r in sent], [(0, False), (WINDOW, True)])
        self.assertEqual(base64.b64decode(sent[-1]["data"]), b"tail")
        self.assertNotIn(base64.b64encode(b"the user's secret").decode(),
                         json.dumps(self.recorded()))
        # The user edits and touches the listed file before its upload: it is still that file.
        edited = os.path.join(shared, "edited.txt")
        with open(edited, "wb") as f:
            f.write(b"first")
        self.ok("list_host_tree", {"paths": [edited]})
        with open(edited, "ab") as f:
            f.write(b" and more")
        os.utime(edited, (1, 1))
        os.chmod(edited, 0o640)
        self.assertEqual(self.ok("upload_host_file_chunk", {
            "projectId": PROJECT, "uploadId": UPLOAD[:-1] + "e", "path": "d/edited.txt",
            "hostPath": edited, "offset": 0, "requestId": "e0"}),
            {"len": 14, "total": 14, "last": True})
        self.assertEqual(base64.b64decode(self.requests(3)[-1]["data"]), b"first and more")

    def test_a_walk_stops_at_its_bound(self):
        root = os.path.join(self.home.root, "many")
        os.makedirs(root)
        for n in range(200000):
            open(os.path.join(root, "f%06d" % n), "w").close()
        self.assertEqual(self.err("list_host_tree", {"paths": [root]}),
                         "too many entries to list: more than 200000")

    def test_a_walk_stops_at_its_depth(self):
        root = os.path.join(self.home.root, "deep")
        deepest = os.path.join(root, *["d"] * 128)
        os.makedirs(deepest)
        listed = self.ok("list_host_tree", {"paths": [root]})
        self.assertEqual((len(listed), listed[-1]["host_path"]), (129, deepest))
        os.mkdir(os.path.join(deepest, "d"))
        self.assertEqual(self.err("list_host_tree", {"paths": [root]}),
                         "too many levels of folders to list: more than 128")

    def test_paths_with_a_nul_are_refused(self):
        root = self.make_tree()
        # Before the NUL is a folder that every walk would find inside itself again.
        cut = root + "\0/etc"
        self.assertEqual(self.err("list_host_tree", {"paths": [cut]}),
                         "cannot read %s: the path holds a NUL character" % cut)
        self.assertEqual(self.err("reveal_in_file_manager", {"path": cut}),
                         cut + ": the path holds a NUL character")
        target = os.path.join(self.home.root, "saved.bin")
        self.assertEqual(self.err("save_file_to_disk", {"path": target + "\0.txt",
                                                        "dataBase64": b64(b"1")}),
                         "failed to write %s\0.txt: the path holds a NUL character" % target)
        dest = os.path.join(self.home.root, "out.bin")
        self.nothing_sent("fs_download_to_path", {"srcPath": "/f", "destPath": dest + "\0/x"},
                          "failed to save %s\0/x: the path holds a NUL character" % dest)
        self.assertEqual([n for n in os.listdir(self.home.root) if n.startswith(("saved", "out"))],
                         [])
        staging = os.path.join(self.home.env["XDG_RUNTIME_DIR"], "korvel-clipboard")
        path = self.ok("stage_clipboard_file", {"name": "shot.png\0.exe", "dataBase64": b64(b"p")})
        self.assertEqual(os.path.basename(path), "clipboard-file")
        self.assertEqual(os.path.dirname(os.path.dirname(path)), staging)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["clipboard-file"])

    def test_fifos_and_devices_are_neither_listed_nor_written(self):
        root = self.make_tree()
        fifo = os.path.join(root, "pipe")
        os.mkfifo(fifo)
        listed = self.ok("list_host_tree", {"paths": [root]})
        self.assertEqual([e["rel"] for e in listed],
                         ["proj", "proj/A.txt", "proj/b.txt", "proj/src", "proj/src/main.rs"])
        self.assertEqual(self.err("list_host_tree", {"paths": [fifo]}),
                         "cannot read %s: not a regular file" % fifo)
        for path in [fifo, "/dev/null"]:
            with self.subTest(path=path):
                self.assertEqual(self.err("save_file_to_disk", {"path": path,
                                                                "dataBase64": b64(b"1")}),
                                 "failed to write %s: not a regular file" % path)
        # With a reader at the other end, nothing reaches it either.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.assertEqual(self.err("save_file_to_disk", {"path": fifo,
                                                            "dataBase64": b64(b"1")}),
                             "failed to write %s: not a regular file" % fifo)
            self.assertEqual(os.read(reader, 16), b"")
        finally:
            os.close(reader)

    def test_file_manager_clipboard_and_saving(self):
        root = self.make_tree()
        self.assertIsNone(self.ok("reveal_in_file_manager", {"path": root + "/./A.txt"}))
        self.assertEqual(self.app.wait_other(lambda l: "reveal" in l.get("shell", {}))["shell"],
                         {"reveal": root + "/A.txt"})
        self.assertEqual(self.err("reveal_in_file_manager", {"path": "docs/readme.md"}),
                         "not an absolute path: docs/readme.md")
        self.assertEqual(self.err("reveal_in_file_manager", {"path": root + "/nope"}),
                         root + "/nope: No such file or directory")
        staging = os.path.join(self.home.env["XDG_RUNTIME_DIR"], "korvel-clipboard")
        self.assertTrue(self.err("stage_clipboard_file", {"name": "a", "dataBase64": "AAE"})
                        .startswith("invalid base64 payload: "))
        self.assertFalse(os.path.exists(staging))
        for name, saved in [("shots/2024/screen.png", "screen.png"), ("", "clipboard-file"),
                            ("..", "clipboard-file"), ("c:\\x\\y.txt", "y.txt")]:
            path = self.ok("stage_clipboard_file", {"name": name, "dataBase64": b64(b"png")})
            self.assertEqual(os.path.basename(path), saved)
            self.assertEqual(os.path.dirname(os.path.dirname(path)), staging)
            self.assertEqual(oct(os.stat(os.path.dirname(path)).st_mode & 0o777), "0o700")
        self.assertEqual(oct(os.stat(staging).st_mode & 0o777), "0o700")
        # In a runtime folder others may write, the staging folder could be swapped for another
        # account's before the upload: the staging is refused in words, nothing staged.
        runtime = self.home.env["XDG_RUNTIME_DIR"]
        os.chmod(runtime, 0o777)
        try:
            refused = self.err("stage_clipboard_file", {"name": "late.png", "dataBase64": b64(b"p")})
        finally:
            os.chmod(runtime, 0o700)
        self.assertIn(runtime, refused)
        self.assertEqual([n for _, _, names in os.walk(staging) for n in names
                          if n == "late.png"], [])
        target = os.path.join(self.home.root, "saved.bin")
        self.assertIsNone(self.ok("save_file_to_disk", {"path": target, "dataBase64": b64(b"1")}))
        self.assertIsNone(self.ok("save_file_to_disk", {"path": target, "dataBase64": ""}))
        self.assertEqual(os.path.getsize(target), 0)
        nowhere = os.path.join(self.home.root, "no", "such", "x")
        self.assertEqual(self.err("save_file_to_disk", {"path": nowhere, "dataBase64": ""}),
                         "failed to write %s: No such file or directory" % nowhere)
        self.assertFalse(os.path.exists(os.path.join(self.home.root, "no")))


class ClipboardStagings(FixtureCase):
    def test_each_staging_keeps_its_own_path_and_bytes(self):
        """The same name staged twice answers two paths, each holding its own paste: in one
        instance, and in two sharing the temporary folder's staging folder (no runtime folder)."""
        no_runtime = dict(self.home.env)
        no_runtime.pop("XDG_RUNTIME_DIR")
        tmp = os.path.join(self.home.root, "tmp")
        os.makedirs(tmp, exist_ok=True)
        shared = os.path.join(tmp, "korvel-clipboard-%d" % os.getuid())
        cases = [
            ("one instance", None, os.path.join(self.home.env["XDG_RUNTIME_DIR"],
                                                "korvel-clipboard")),
            ("two instances (of two displays) without a runtime folder", {"TMPDIR": tmp},
             shared),
        ]
        for case, env, staging in cases:
            with self.subTest(case):
                apps = [self.app]
                if env is not None:
                    apps = [self.started_app(no_runtime, env) for _ in range(2)]
                try:
                    pastes = [b"FIRST paste", b"SECOND paste"]
                    paths = []
                    for n, data in enumerate(pastes):
                        app = apps[n % len(apps)]
                        answer = app.call("stage_clipboard_file",
                                          {"name": "image.png", "dataBase64": b64(data)})
                        self.assertIn("ok", answer, answer)
                        paths.append(answer["ok"])
                    self.assertNotEqual(paths[0], paths[1])
                    for path, data in zip(paths, pastes):
                        self.assertEqual(os.path.basename(path), "image.png")
                        self.assertEqual(os.path.dirname(os.path.dirname(path)), staging)
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), data)
                finally:
                    for app in apps:
                        if app is not self.app:
                            app.close()

    def started_app(self, base_env, extra):
        """An instance of a display of its own, so that none defers to another (with no runtime
        folder too, one instance per display holds)."""
        from headless_harness import App
        self.displays = getattr(self, "displays", 80) + 1
        return App(types.SimpleNamespace(env=base_env),
                   dict(extra, DISPLAY=":%d" % self.displays))

    def tmp_app(self):
        """An instance without a runtime folder, staging in the temporary folder's staging folder
        that all such instances share."""
        env = dict(self.home.env)
        env.pop("XDG_RUNTIME_DIR")
        tmp = os.path.join(self.home.root, "tmp")
        os.makedirs(tmp, exist_ok=True)
        return self.started_app(env, {"TMPDIR": tmp})

    def staging_folder(self):
        return os.path.join(self.home.root, "tmp", "korvel-clipboard-%d" % os.getuid())

    def folders_of(self, app):
        """The staging folders ("{run}.{hex}", the run its process's id and start) of that run,
        named as it was read while the run lived."""
        if not hasattr(app, "run_text"):
            app.run_text = process_runs.run_text(app.proc.pid)
        prefix = app.run_text + "."
        return sorted(n for n in os.listdir(self.staging_folder()) if n.startswith(prefix))

    def stage(self, app, n, size):
        data = (b"%06d" % n) * (size // 6)
        answer = app.finish(app.start("stage_clipboard_file",
                                      {"name": "p%d.bin" % n, "dataBase64": b64(data)}), 60)
        self.assertIn("ok", answer, str(answer)[:200])
        return answer["ok"], data

    def test_a_run_holds_a_bounded_number_of_stagings_and_removes_them_at_its_end(self):
        """Past 64 stagings or 256 MiB a run's oldest stagings go first; the newest stay, each
        with its own paste; the run's end removes the rest."""
        most, kib, mib = 64, 1024, 1024 * 1024
        cases = [
            ("below the count", [kib] * (most - 1), range(0, most - 1)),
            ("at the count", [kib] * most, range(0, most)),
            ("past the count", [kib] * (most + 2), range(2, most + 2)),
            ("below the bytes", [45 * mib] * 5, range(0, 5)),
            ("past the bytes", [45 * mib] * 6, range(1, 6)),
        ]
        for case, sizes, kept in cases:
            with self.subTest(case):
                app = self.tmp_app()
                try:
                    staged = [self.stage(app, n, size) for n, size in enumerate(sizes)]
                    held = [n for n, (path, _) in enumerate(staged) if os.path.exists(path)]
                    self.assertEqual(held, list(kept))
                    self.assertEqual(len(self.folders_of(app)), len(kept))
                    for n in (kept[0], kept[-1]):
                        with open(staged[n][0], "rb") as f:
                            self.assertTrue(f.read() == staged[n][1], n)
                finally:
                    app.close()
                self.assertEqual(self.folders_of(app), [])

    def test_the_next_staging_sweeps_those_of_ended_runs_only(self):
        live = self.tmp_app()
        try:
            own, _ = self.stage(live, 0, 16)
            killed = self.tmp_app()
            try:
                left = [self.stage(killed, n, 16)[0] for n in range(2)]
                self.assertEqual(len(self.folders_of(killed)), 2)
            finally:
                process_end.kill_on_purpose(killed.proc, "korvel_app --headless (killed)")
                killed.close(-9)
            self.assertTrue(all(os.path.exists(path) for path in left))
            # The next staging removes the killed run's and keeps those of the run still going.
            newer, _ = self.stage(live, 1, 16)
            self.assertEqual(self.folders_of(killed), [])
            self.assertTrue(os.path.exists(own) and os.path.exists(newer))
        finally:
            live.close()


class NotConnected(FixtureCase):
    def test_senders_need_a_connection(self):
        for cmd, args in [("fs_list", {}), ("list_project_files", {"projectId": PROJECT}),
                          ("fs_upload_chunk", {"uploadId": UPLOAD, "path": "/u", "offset": 0,
                                               "dataBase64": "", "last": True, "requestId": "u"})]:
            self.assertEqual(self.err(cmd, args), "not connected to daemon")
        # An argument fault comes before the missing connection.
        self.assertEqual(self.err("fs_list", {"nodeId": "x"}),
                         "invalid node_id: invalid character: found `x` at 0")


if __name__ == "__main__":
    unittest.main()
