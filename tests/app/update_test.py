"""The application's own update through korvel_app --headless: the checks of a signed artifact,
the update folder, the download from the stand-in node on loopback (resumed with Range), the
download from a release manifest on the loopback release server, and applying a staged file."""

import base64
import glob
import hashlib
import http.server
import json
import os
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest

from headless_harness import WINDOWS_FOLDERS, App, Home, WAIT
from stand_in_node import StandInNode
import update_kit as kit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fault_mount  # noqa: E402

TOKEN = "node-token-for-updates"
SIZE = 2500000


def payload(size=SIZE, seed=7):
    block = hashlib.sha256(bytes([seed])).digest()
    return (block * (size // len(block) + 1))[:size]


class UpdateCase(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.rel = tempfile.TemporaryDirectory(prefix="korvel-rel-")
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.rel.cleanup()
        self.home.cleanup()

    def start(self, preexec_fn=None):
        self.app = App(self.home, preexec_fn=preexec_fn)
        return self.app

    @property
    def updates(self):
        if WINDOWS_FOLDERS:
            return os.path.join(self.home.root, "AppData", "Local", "dev.tessim.korvel", "updates")
        return os.path.join(self.home.env["XDG_CACHE_HOME"], "dev.tessim.korvel", "updates")

    def put(self, folder, name, data):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def installer(self, data=None, **fields):
        self.put(self.rel.name, "setup.exe", payload() if data is None else data)
        return kit.signed_artifact(self.rel.name, "setup.exe", **fields)


class VerificationTest(UpdateCase):
    def test_refusals_of_an_artifact(self):
        app = self.start()
        good = self.installer()
        tampered = dict(good, size=good["size"] + 1)
        cases = [
            (self.installer(kind="cli"),
             "Update rejected: setup.exe is a cli artifact, this app installs app_installer"),
            (self.installer(platform="windows-arm64"),
             "Update rejected: setup.exe is built for windows-arm64, this app runs as windows-x64"),
            (self.installer(version="1.15.70"),
             "refusing to install Korvel v1.15.70: older than the running v1.15.71"),
        ]
        for artifact, text in cases:
            with self.subTest(text=text):
                self.assertEqual(app.call("staged_artifact_path", {"artifact": artifact}),
                                 {"id": app.next_id - 1, "err": text})
        answer = app.call("staged_artifact_path", {"artifact": tampered})
        self.assertTrue(answer["err"].startswith(
            "Update rejected: the release signature does not verify ("), answer)
        for version in ("1.15.71", "1.16.0", "2.0.0"):
            artifact = self.installer(version=version)
            self.assertIsNone(app.call("staged_artifact_path", {"artifact": artifact})["ok"])

    def test_names_that_are_not_plain_file_names(self):
        # The signed text admits only plain names, so such a record never gets past its
        # signature check, whoever signed it.
        app = self.start()
        good = self.installer()
        for name in ("..", "a/b.exe", "a\\b.exe"):
            answer = app.call("staged_artifact_path", {"artifact": dict(good, filename=name)})
            with self.subTest(name=name):
                self.assertTrue(answer["err"].startswith(
                    "Update rejected: the release signature does not verify ("), answer)
                self.assertIn("invalid filename", answer["err"])
                self.assertFalse(os.path.exists(self.updates))

    def test_staged_file_must_match_size_and_digest(self):
        app = self.start()
        data = payload()
        artifact = self.installer(data)
        path = self.put(self.updates, "setup.exe", data)
        self.assertEqual(app.call("staged_artifact_path", {"artifact": artifact})["ok"],
                         self.home.as_the_program_names(path))
        for changed in (data[:-1], data[:-1] + b"\x00" if data[-1] else data[:-1] + b"\x01"):
            self.put(self.updates, "setup.exe", changed)
            self.assertIsNone(app.call("staged_artifact_path", {"artifact": artifact})["ok"])


class ApplyTest(UpdateCase):
    def test_apply_checks_the_staged_file_and_runs_nothing(self):
        app = self.start()
        data = payload()
        artifact = self.installer(data)
        missing = app.call("apply_client_update", {"artifact": artifact})
        self.assertEqual(missing["err"], "artifact not found at %s - download it again"
                         % self.home.as_the_program_names(os.path.join(self.updates, "setup.exe")))
        self.put(self.updates, "setup.exe", data[:-1] + bytes([data[-1] ^ 1]))
        self.assertEqual(app.call("apply_client_update", {"artifact": artifact})["err"],
                         "Update rejected: setup.exe does not match its signed SHA-256 - "
                         "download it again")
        self.put(self.updates, "setup.exe", data)
        self.assertIsNone(app.call("apply_client_update", {"artifact": artifact})["ok"])
        # The application keeps running and the installer stays staged.
        self.assertEqual(app.call("staged_artifact_path", {"artifact": artifact})["ok"],
                         self.home.as_the_program_names(os.path.join(self.updates, "setup.exe")))


class PruneTest(UpdateCase):
    def test_stale_downloads_go_at_start(self):
        old = self.put(self.updates, "old.exe", b"x")
        old_partial = self.put(self.updates, "old.exe.partial", b"x")
        fresh = self.put(self.updates, "fresh.exe", b"x")
        old_folder = os.path.dirname(self.put(self.updates, "old-folder/inside.bin", b"x"))
        # A stale link goes by its own time; what it leads to outside the folder stays. (Wine
        # shows the Windows program a Linux link as the file it leads to: no link of its own.)
        outside = self.put(os.path.dirname(self.updates), "outside.bin", b"kept")
        old_link = os.path.join(self.updates, "old-link.exe")
        links = () if WINDOWS_FOLDERS else (old_link,)
        for link in links:
            os.symlink(outside, link)
        now = time.time()
        for path in (old, old_partial, old_folder, *links):
            os.utime(path, (now - 25 * 3600, now - 25 * 3600), follow_symlinks=False)
        os.utime(fresh, (now - 23 * 3600, now - 23 * 3600))
        app = self.start()
        app.call("staged_artifact_path", {"artifact": {}})
        deadline = time.monotonic() + 10
        stale = (old, old_partial, old_folder, *links)
        while any(os.path.lexists(p) for p in stale) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(old))
        self.assertFalse(os.path.exists(old_partial))
        self.assertFalse(os.path.lexists(old_link))
        self.assertFalse(os.path.exists(old_folder))
        self.assertTrue(os.path.exists(fresh))
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"kept")


class NodeCase(UpdateCase):
    """The stand-in node serving the client files."""

    def setUp(self):
        super().setUp()
        self.clients = tempfile.TemporaryDirectory(prefix="korvel-clients-")
        self.node = None

    def tearDown(self):
        if self.node:
            self.node.stop()
        self.clients.cleanup()
        super().tearDown()

    def serve(self, data):
        self.put(self.clients.name, "app_installer/windows-x64", data)
        if not self.node:
            self.node = kit.testnode(self.clients.name, TOKEN)
        return "http://" + self.node.address + "/"

    def download(self, base, artifact, token=TOKEN):
        return self.app.call("download_client_artifact_http",
                             {"baseUrl": base, "token": token, "artifact": artifact})


class NodeDownloadTest(NodeCase):
    def progress(self):
        return [line["payload"]["offset"] for line in self.app.other
                if line.get("event") == "korvel:client-artifact-progress"]

    def test_fresh_download_then_staged(self):
        data = payload()
        artifact = self.installer(data)
        base = self.serve(data)
        self.start()
        final = os.path.join(self.updates, "setup.exe")
        self.assertEqual(self.download(base, artifact)["ok"], final)
        with open(final, "rb") as f:
            self.assertEqual(f.read(), data)
        offsets = self.progress()
        self.assertEqual(offsets[-1], SIZE)
        self.assertTrue(all(b - a >= 1000000 for a, b in zip([0] + offsets, offsets[:-1])))
        self.assertFalse(os.path.exists(final + ".partial"))
        # Already staged: answered without a request even when the node is gone.
        self.node.stop()
        self.node = None
        self.assertEqual(self.download(base, artifact)["ok"], final)

    @unittest.skipIf(WINDOWS_FOLDERS or fault_mount.fault_fuse_missing(),
                     "the tests' FUSE file system is for the Linux program")
    def test_a_download_is_staged_where_the_file_system_keeps_no_mode(self):
        # A release's program holds no secret: staged with the mode the file system shows, where
        # it keeps none (vfat's umask=022) or sets none (fusefat, whose chmod is ENOSYS).
        data = payload()
        artifact = self.installer(data)
        base = self.serve(data)
        cache = self.home.env["XDG_CACHE_HOME"]
        os.makedirs(cache, exist_ok=True)
        final = os.path.join(self.updates, "setup.exe")
        for modes in ((fault_mount.ONE_MODE,),
                      (fault_mount.CHMOD_ENOSYS, fault_mount.ONE_MODE_OWNER_ONLY)):
            with self.subTest(modes=modes):
                self.app = App(self.home, launcher=fault_mount.launcher(cache, *modes))
                self.assertEqual(self.download(base, artifact)["ok"], final)
                self.app.close()
                with open(final, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(sorted(os.listdir(self.updates)), ["setup.exe"])
                os.unlink(final)
        self.app = App(self.home)

    def test_a_download_under_a_lax_umask_cannot_be_replaced_by_another_account(self):
        data = payload()
        artifact = self.installer(data)
        base = self.serve(data)
        self.start(preexec_fn=lambda: os.umask(0))
        final = os.path.join(self.updates, "setup.exe")
        self.assertEqual(self.download(base, artifact)["ok"], final)
        cache = self.home.env["XDG_CACHE_HOME"]
        for path in (cache, os.path.dirname(self.updates), self.updates, final):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o022, 0, path)

    def test_the_connection_names_the_download_base(self):
        data = payload()
        artifact = self.installer(data)
        self.serve(data)
        self.start()
        self.assertIsNone(self.app.call("get_active_connection_info")["ok"])
        self.assertIn("ok", self.app.call("connect", {"addresses": [self.node.address],
                                                      "token": TOKEN}))
        info = self.app.call("get_active_connection_info")["ok"]
        self.assertEqual(info, {"address": self.node.address, "token": TOKEN, "route": "plain",
                                "http_base": "http://" + self.node.address})
        self.assertEqual(self.download(info["http_base"], artifact, token=info["token"])["ok"],
                         os.path.join(self.updates, "setup.exe"))

    def test_resume_asks_for_the_rest_only(self):
        data = payload()
        artifact = self.installer(data)
        base = self.serve(data)
        self.start()
        partial = os.path.join(self.updates, "setup.exe.partial")
        # A wrong prefix proves that only the rest was fetched: the digest then fails.
        self.put(self.updates, "setup.exe.partial", b"\x00" * 1000000)
        self.assertEqual(self.download(base, artifact)["err"],
                         "Update rejected: setup.exe does not match its signed SHA-256 - "
                         "download it again")
        self.assertFalse(os.path.exists(partial))
        self.put(self.updates, "setup.exe.partial", data[:1000000])
        self.app.other.clear()
        self.assertEqual(self.download(base, artifact)["ok"],
                         os.path.join(self.updates, "setup.exe"))
        offsets = self.progress()
        self.assertGreaterEqual(offsets[0], 2000000)
        self.assertEqual(offsets[-1], SIZE)
        # A partial file as large as the artifact is fetched afresh.
        os.remove(os.path.join(self.updates, "setup.exe"))
        self.put(self.updates, "setup.exe.partial", b"\x00" * SIZE)
        self.assertEqual(self.download(base, artifact)["ok"],
                         os.path.join(self.updates, "setup.exe"))

    def test_two_downloads_of_one_file_never_leave_a_foreign_file(self):
        data = payload(3000000)
        artifact = self.installer(data)
        node = TwoAnswerNode(data, first_part=786432, foreign=b"\xee" * 1048576)
        self.addCleanup(node.stop)
        self.start()
        final = os.path.join(self.updates, "setup.exe")
        first = self.app.start("download_client_artifact_http",
                               {"baseUrl": node.base, "token": TOKEN, "artifact": artifact})
        self.assertTrue(node.first_part_sent.wait(WAIT))
        time.sleep(0.5)  # the first call has written its part
        second = self.app.start("download_client_artifact_http",
                                {"baseUrl": node.base, "token": TOKEN, "artifact": artifact})
        answers = [self.app.finish(first), self.app.finish(second)]
        self.assertEqual(answers[0], {"id": first, "ok": final})
        self.assertIn("err", answers[1])
        with open(final, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest())
        self.assertEqual(node.requests, 2)

    def test_a_node_that_is_not_there_leaves_nothing_behind(self):
        data = payload()
        artifact = self.installer(data)
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        base = "http://127.0.0.1:%d" % closed.getsockname()[1]
        closed.close()
        self.start()
        self.assertTrue(self.download(base, artifact)["err"].startswith("http request failed: "))
        self.assertEqual(os.listdir(self.updates), [])

    def test_refused_downloads(self):
        data = payload()
        artifact = self.installer(data)
        self.start()
        for base in ("http://example.com:9000", "https://127.0.0.1:9000",
                     "http://user:pw@127.0.0.1:9000"):
            with self.subTest(base=base):
                self.assertEqual(self.download(base, artifact)["err"],
                                 "refusing to send the node token to %s: client downloads over "
                                 "HTTP go only to a daemon on this device" % base)
        base = self.serve(data + b"!")
        self.assertEqual(self.download(base, artifact, token="wrong")["err"],
                         "http 401 Unauthorized: unauthorized")
        partial = os.path.join(self.updates, "setup.exe.partial")
        self.assertEqual(self.download(base, artifact)["err"],
                         "Update rejected: setup.exe is larger than its signed size of %d bytes"
                         % SIZE)
        self.assertFalse(os.path.exists(partial))
        self.serve(payload(seed=9))
        self.assertEqual(self.download(base, artifact)["err"],
                         "Update rejected: setup.exe does not match its signed SHA-256 - "
                         "download it again")
        self.serve(data[:-5])
        self.assertEqual(self.download(base, artifact)["err"],
                         "Update rejected: setup.exe is %d bytes, not its signed %d bytes"
                         % (SIZE - 5, SIZE))
        self.assertFalse(os.path.exists(partial))
        self.assertFalse(os.path.exists(os.path.join(self.updates, "setup.exe")))


class UnknownPortHolderTest(UpdateCase):
    """Under Wine the system's TCP listing names no process for a socket, so the Windows program
    cannot tell which account holds a loopback port: the node's token is not sent there, nothing
    is staged, and what was staged stays as it was."""

    @unittest.skipUnless(WINDOWS_FOLDERS, "the Linux program can tell a port's holder")
    def test_a_download_from_a_port_whose_holder_is_unknown_sends_nothing(self):
        data = payload()
        artifact = self.installer(data)
        node = TwoAnswerNode(data, first_part=len(data), foreign=b"")
        self.addCleanup(node.stop)
        node.foreign_sent.set()
        staged = self.put(self.updates, "setup.exe", data[:-1])
        self.start()
        answer = self.app.call("download_client_artifact_http",
                               {"baseUrl": node.base, "token": TOKEN, "artifact": artifact})
        port = node.base.rsplit(":", 1)[1]
        self.assertTrue(answer.get("err", "").startswith(
            "http request failed: cannot tell which account holds port %s on this machine ("
            % port), answer)
        self.assertTrue(answer["err"].endswith("so nothing was sent"), answer)
        self.assertEqual(node.requests, 0)
        with open(staged, "rb") as f:
            self.assertEqual(f.read(), data[:-1])
        self.assertEqual(sorted(os.listdir(self.updates)), ["setup.exe"])

    @unittest.skipUnless(WINDOWS_FOLDERS, "the Linux program can tell a port's holder")
    def test_a_manifest_on_a_port_whose_holder_is_unknown_is_not_fetched(self):
        self.put(self.rel.name, "setup.exe", payload())
        kit.write_manifest(self.rel.name, "manifest.json", [kit.record("setup.exe")])
        server = kit.release_server(self.rel.name)
        try:
            url = "http://%s/manifest.json" % server.address
            answer = self.start().call("update_app_from_url", {"manifestUrl": url, "token": "t"})
            self.assertTrue(answer.get("err", "").startswith(
                "manifest fetch failed: fetching manifest from %s: cannot tell which account "
                "holds port %s on this machine (" % (url, server.address.rsplit(":", 1)[1])),
                answer)
            self.assertEqual(server.logged(at_least=0), [])
        finally:
            server.stop()
        self.assertFalse(os.path.exists(self.updates))


class TwoAnswerNode:
    """A node on loopback that serves the installer twice at once: the first answer sends its
    first part, waits until the second answer has sent other bytes from the start, then sends
    the rest; the second answer then breaks off."""

    def __init__(self, data, first_part, foreign):
        self.first_part_sent = threading.Event()
        self.foreign_sent = threading.Event()
        self.first_done = threading.Event()
        self.requests = 0
        node = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                node.requests += 1
                if node.requests == 1:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[:first_part])
                    self.wfile.flush()
                    node.first_part_sent.set()
                    node.foreign_sent.wait(WAIT)
                    self.wfile.write(data[first_part:])
                    self.wfile.flush()
                    node.first_done.set()
                    return
                # Whatever a `Range` asks: the whole file, from other bytes.
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(foreign)
                self.wfile.flush()
                node.foreign_sent.set()
                node.first_done.wait(WAIT)
                time.sleep(0.5)
                self.close_connection = True

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.foreign_sent.set()
        self.first_done.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(WAIT)


class ManifestUpdateTest(UpdateCase):
    def publish(self, records, data=None):
        self.put(self.rel.name, "setup.exe", payload() if data is None else data)
        return kit.write_manifest(self.rel.name, "manifest.json", records)

    def test_update_from_a_manifest(self):
        self.put(self.rel.name, "korvel-cli", b"cli")
        signed = self.publish([kit.record("korvel-cli", kind="cli"), kit.record("setup.exe")])
        server = kit.release_server(self.rel.name)
        try:
            app = self.start()
            url = "http://%s/manifest.json" % server.address
            self.assertEqual(app.call("check_remote_manifest", {"manifestUrl": url})["ok"],
                             {"version": "1.15.72", "build_date": "2026-12-01T00:00:00Z",
                              "artifact_count": 2})
            answer = app.call("update_app_from_url", {"manifestUrl": url, "token": "tok"})
            final = os.path.join(self.updates, "setup.exe")
            self.assertEqual(answer["ok"], {"artifact": kit.client_artifact(signed[1]),
                                            "path": final})
            events = [line["payload"] for line in app.other
                      if line.get("event") == "korvel:remote-update-progress"]
            self.assertEqual(events[-1], {"filename": "setup.exe", "offset": SIZE,
                                          "total_size": SIZE})
            logged = server.logged(at_least=3)
            app.other.clear()
            again = app.call("update_app_from_url", {"manifestUrl": url})
            self.assertEqual(again["ok"]["path"], final)
            self.assertEqual([json.loads(l)["path"] for l in server.logged(at_least=1)],
                             ["/manifest.json"])
            self.assertEqual([(json.loads(l)["path"], json.loads(l)["authorization"])
                              for l in logged],
                             [("/manifest.json", False), ("/manifest.json", True),
                              ("/setup.exe", True)])
        finally:
            server.stop()

    def test_refused_manifests_and_artifacts(self):
        app = self.start()
        url = "http://example.com/manifest.json"
        self.assertEqual(app.call("check_remote_manifest", {"manifestUrl": url})["err"],
                         "manifest fetch failed: fetching manifest from %s: refusing plain-http "
                         "update URL %s: use https (plain http is allowed only for a loopback "
                         "host)" % (url, url))
        self.publish([kit.record("setup.exe", platform="linux-x64")])
        server = kit.release_server(self.rel.name)
        try:
            url = "http://%s/manifest.json" % server.address
            self.assertEqual(app.call("update_app_from_url", {"manifestUrl": url})["err"],
                             "remote manifest (v1.15.72) has no app_installer artifact for "
                             "platform windows-x64")
        finally:
            server.stop()
        self.publish([kit.record("setup.exe")])
        self.put(self.rel.name, "setup.exe", payload() + b"!")
        server = kit.release_server(self.rel.name)
        try:
            url = "http://%s/manifest.json" % server.address
            self.assertEqual(app.call("update_app_from_url", {"manifestUrl": url})["err"],
                             "download failed: setup.exe is larger than its signed size of %d "
                             "bytes - refusing" % SIZE)
            self.assertEqual(os.listdir(self.updates), [])
        finally:
            server.stop()


class StreamDownloadTest(UpdateCase):
    """The installer streamed as chunk messages over the node connection."""

    CHUNK = 65536

    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.home.root, "record.jsonl")
        fixture = os.path.join(self.home.root, "fixture.json")
        with open(fixture, "w") as f:
            json.dump({"list_client_artifacts": {"no_reply": True},
                       "download_client_artifact": {"no_reply": True}}, f)
        self.node = StandInNode("--record", self.record, "--fixture", fixture, token=TOKEN,
                                push=True)
        self.data = payload(200000)
        self.artifact = self.installer(self.data)
        self.home.env["KORVEL_LOG"] = "info,korvel_app_lib::ws::event_loop=debug"
        self.start()

    def tearDown(self):
        self.node.stop()
        super().tearDown()

    def connect(self):
        self.assertIn("ok", self.app.call("connect", {"addresses": [self.node.address],
                                                      "token": TOKEN}))

    def requests(self, kind):
        """The node's record of requests of `kind`, once there is one (the command answers as
        soon as its request is queued), or none at the deadline."""
        deadline = time.monotonic() + 10
        while True:
            try:
                with open(self.record) as f:
                    lines = [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                lines = []
            found = [line for line in lines if line.get("type") == kind]
            if found or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def chunk(self, offset, data, last=False, **changed):
        message = {"type": "client_artifact_chunk", "kind": "app_installer",
                   "platform": "windows-x64", "version": "1.15.72",
                   "sha256": self.artifact["sha256"], "filename": "setup.exe",
                   "total_size": len(self.data), "offset": offset,
                   "data": base64.b64encode(data).decode(), "last": last}
        message.update(changed)
        return json.dumps(message)

    def chunks(self, data=None):
        data = self.data if data is None else data
        pieces = range(0, len(data), self.CHUNK)
        return [self.chunk(o, data[o:o + self.CHUNK], last=o + self.CHUNK >= len(data))
                for o in pieces]

    def event(self, name):
        return self.app.wait_other(lambda line: line.get("event") == name)["payload"]

    def partials(self):
        """The partial files of downloads, whatever their calls named them."""
        return glob.glob(os.path.join(glob.escape(self.updates), "setup.exe*.partial"))

    def test_without_a_connection(self):
        self.assertEqual(self.app.call("request_client_artifact_list")["err"],
                         "not connected to daemon")
        self.assertEqual(self.app.call("download_client_artifact_ws",
                                       {"artifact": self.artifact})["err"],
                         "not connected to daemon")
        cli = self.installer(self.data, kind="cli")
        self.assertEqual(self.app.call("download_client_artifact_ws", {"artifact": cli})["err"],
                         "Update rejected: setup.exe is a cli artifact, this app installs "
                         "app_installer")

    def test_the_list_and_a_whole_stream(self):
        self.connect()
        self.assertIsNone(self.app.call("request_client_artifact_list")["ok"])
        self.node.push(json.dumps({"type": "client_artifact_list", "entries": [self.artifact]}))
        self.assertEqual(self.event("korvel:client-artifact-list"), {"entries": [self.artifact]})
        self.assertEqual(len(self.requests("list_client_artifacts")), 1)

        self.assertIsNone(self.app.call("download_client_artifact_ws",
                                        {"artifact": self.artifact})["ok"])
        self.assertEqual(self.requests("download_client_artifact"),
                         [{"type": "download_client_artifact", "kind": "app_installer",
                           "platform": "windows-x64"}])
        self.node.push(*self.chunks())
        done = self.event("korvel:client-artifact")
        final = os.path.join(self.updates, "setup.exe")
        self.assertEqual(done, {"kind": "app_installer", "sha256": self.artifact["sha256"],
                                "filename": "setup.exe", "path": final})
        progress = [line["payload"] for line in self.app.other
                    if line.get("event") == "korvel:client-artifact-progress"]
        self.assertEqual([p["offset"] for p in progress], [65536, 131072, 196608])
        # Event payloads list their keys in byte order, as every event of the node's messages.
        for written in [done] + progress:
            self.assertEqual(list(written), sorted(written))
        self.assertEqual(progress[0], {"kind": "app_installer", "filename": "setup.exe",
                                       "offset": 65536, "total_size": len(self.data)})
        with open(final, "rb") as f:
            self.assertEqual(f.read(), self.data)
        self.assertEqual(self.partials(), [])
        self.assertEqual(self.app.call("staged_artifact_path", {"artifact": self.artifact})["ok"],
                         final)

    def test_refused_streams(self):
        self.connect()
        first, second, third, _ = self.chunks()
        shifted = self.chunk(196608, self.data[196608:])
        short = self.chunk(0, self.data[:-10], last=True)
        other = self.chunk(0, self.data[:self.CHUNK], sha256="0" * 64)
        cases = [
            ([other], "Update rejected: the daemon streamed a different artifact than the signed "
                      "setup.exe"),
            ([first, second, shifted], "Update rejected: setup.exe chunk at offset 196608 where "
                                       "131072 was expected"),
            ([short], "Update rejected: setup.exe ended at 199990 of its signed 200000 bytes"),
            ([first, second, self.chunk(131072, self.data[131072:] + b"!")],
             "Update rejected: setup.exe is larger than its signed size of 200000 bytes"),
        ]
        tampered = bytearray(self.data)
        tampered[-1] ^= 1
        cases.append((self.chunks(bytes(tampered)), "Update rejected: setup.exe does not match "
                                                    "its signed SHA-256 - download it again"))
        for pushed, text in cases:
            with self.subTest(text=text):
                self.app.other.clear()
                self.assertIsNone(self.app.call("download_client_artifact_ws",
                                                {"artifact": self.artifact})["ok"])
                self.node.push(*pushed)
                error = self.event("korvel:client-artifact-error")
                self.assertEqual(error, {"kind": "app_installer", "platform": "windows-x64",
                                         "message": text})
                self.assertEqual(list(error), ["kind", "message", "platform"])
                self.assertEqual(self.partials(), [])
                self.assertFalse(os.path.exists(os.path.join(self.updates, "setup.exe")))

    def test_chunks_nobody_asked_for_and_node_errors(self):
        self.connect()
        first = self.chunks()[0]
        # Nothing pending: dropped without an event.
        self.node.push(first, json.dumps({"type": "client_artifact_error",
                                          "kind": "app_installer", "platform": "windows-x64",
                                          "message": "no such artifact"}))
        error = self.event("korvel:client-artifact-error")
        self.assertEqual(error, {"kind": "app_installer", "platform": "windows-x64",
                                 "message": "no such artifact"})
        self.assertEqual(list(error), ["kind", "message", "platform"])
        self.assertFalse([line for line in self.app.other if line.get("event") in (
            "korvel:client-artifact-progress", "korvel:client-artifact")])
        # The dropped chunks are the node message handler's lines, their fields written alike.
        self.node.push(self.chunks()[1])
        stream = ("WARN korvel_app_lib::ws::event_loop: dropping a client artifact stream no "
                  "verified download asked for kind=app_installer platform=windows-x64")
        unsolicited = ("DEBUG korvel_app_lib::ws::event_loop: dropping an unsolicited client "
                       "artifact chunk kind=app_installer platform=windows-x64 offset=65536")
        log = self.home.log_with(unsolicited)
        for line in (stream, unsolicited):
            self.assertEqual(len([l for l in log.splitlines() if l.endswith(line)]), 1, log)
        # An error for another platform leaves the pending download in place.
        self.assertIsNone(self.app.call("download_client_artifact_ws",
                                        {"artifact": self.artifact})["ok"])
        self.app.other.clear()
        self.node.push(json.dumps({"type": "client_artifact_error", "kind": "app_installer",
                                   "platform": "windows-arm64", "message": "other"}),
                       *self.chunks())
        self.assertEqual(self.event("korvel:client-artifact")["filename"], "setup.exe")

    def test_a_download_belongs_to_the_connection_it_was_asked_on(self):
        other = StandInNode("--fixture", os.path.join(self.home.root, "fixture.json"),
                            token=TOKEN, push=True)
        self.addCleanup(other.stop)
        rest = self.chunks()[2:]
        refusal = json.dumps({"type": "client_artifact_error", "kind": "app_installer",
                              "platform": "windows-x64", "message": "the next node says no"})
        listing = json.dumps({"type": "client_artifact_list", "entries": []})
        for pushed in (rest, [refusal]):
            with self.subTest(pushed=json.loads(pushed[0])["type"]):
                self.connect()
                self.app.other.clear()
                self.assertIsNone(self.app.call("download_client_artifact_ws",
                                                {"artifact": self.artifact})["ok"])
                self.node.push(*self.chunks()[:2])
                self.app.wait_other(lambda line: line.get("payload", {}).get("offset") == 131072)
                self.assertEqual(len(self.partials()), 1)
                self.assertIn("ok", self.app.call("connect", {"addresses": [other.address],
                                                              "token": TOKEN}))
                self.assertEqual(self.event("korvel:client-artifact-error"),
                                 {"kind": "app_installer", "platform": "windows-x64",
                                  "message": "the connection was lost"})
                self.assertEqual(self.partials(), [])
                self.app.other.clear()
                # The next node's messages answer no download; its listing after them shows
                # they have all been read.
                other.push(*pushed, listing)
                self.event("korvel:client-artifact-list")
                self.assertNotIn("korvel:client-artifact",
                                 [line.get("event") for line in self.app.other])
                self.assertEqual(self.partials(), [])
                self.assertFalse(os.path.exists(os.path.join(self.updates, "setup.exe")))


SHIM = os.environ.get("KORVEL_CRASH_SHIM")


@unittest.skipUnless(SHIM, "KORVEL_CRASH_SHIM names no crash-point library")
class AStagedDownloadIsDurableBeforeItsAnswer(NodeCase):
    """Each way a download is staged answers with the staged path only once its rename is synced
    in its folder: the file calls under the home are counted by the crash-point library
    (tests/support/crash_point_shim.cpp), with the place of each answer among them."""

    def shimmed(self):
        self.log = os.path.join(self.rel.name, "calls.log")
        self.app = App(self.home, {"LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                                   "KORVEL_CRASH_UNDER": self.home.root, "KORVEL_CRASH_AT": "0",
                                   "KORVEL_CRASH_LOG": self.log})
        return self.app

    def faults(self):
        """What a power loss after an answer could take back in the updates folder."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "files"))
        from crash_points_test import durability_faults
        self.app.close()
        self.app = None
        with open(self.log) as f:
            calls = [line.rstrip("\n").split(" ") for line in f if line.strip()]
        renamed = [c for c in calls if c[0] != "-" and c[1] == "rename"]
        self.assertTrue(renamed, "no rename was counted")
        return durability_faults(calls, lambda path: path.startswith(self.updates + "/"))

    def test_from_the_node(self):
        data = payload()
        artifact = self.installer(data)
        base = self.serve(data)
        self.shimmed()
        self.assertEqual(self.download(base, artifact)["ok"], os.path.join(self.updates, "setup.exe"))
        self.assertEqual(self.faults(), [])

    def test_from_a_release_manifest(self):
        self.put(self.rel.name, "setup.exe", payload())
        kit.write_manifest(self.rel.name, "manifest.json", [kit.record("setup.exe")])
        server = kit.release_server(self.rel.name)
        try:
            answer = self.shimmed().call("update_app_from_url", {
                "manifestUrl": "http://%s/manifest.json" % server.address})
            self.assertEqual(answer["ok"]["path"], os.path.join(self.updates, "setup.exe"))
        finally:
            server.stop()
        self.assertEqual(self.faults(), [])


if __name__ == "__main__":
    unittest.main()
