"""What korvel_app --headless takes from the wire and what it writes at each start: a frame
header that announces the whole message limit costs only the bytes that came, a file's window
that cannot be read fails its download at once, and the link scheme's registration is written
only when it changes."""

import os
import socket
import stat
import struct
import sys
import threading
import time
import unittest

from headless_harness import App, Home
from transfer_test import TransferCase, chunk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from websocket_frames import FrameReader, accept_upgrade, server_frame  # noqa: E402

WAIT = 20.0
MESSAGE_LIMIT = 256 << 20
AUTH_OK = (b'{"type":"auth_result","success":true,"daemon_version":"1","platform":"x"}')
# Resident memory the application may gain while a node holds back the bytes of a message
# announced at the limit: a fraction of what was announced.
MOST_GAINED = 64 << 20


def status_of(pid, key):
    """A /proc/PID/status figure in bytes (VmRSS, VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def ended_cleanly(case, app):
    app.close()
    case.assertEqual(app.proc.returncode, 0, "korvel_app did not end with status 0")


class AnnouncingNode:
    """Upgrades, accepts the token, then sends the header of a text frame announcing the message
    limit and 1 KiB of it, and holds the connection without another byte."""

    def __init__(self):
        self.sent = threading.Event()
        self.stop_event = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.conns = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        self.conns.append(conn)
        reader = FrameReader(conn)
        try:
            accept_upgrade(conn, reader)
            reader.frame()
            conn.sendall(server_frame(1, AUTH_OK))
            conn.sendall(bytes([0x81, 127]) + struct.pack(">Q", MESSAGE_LIMIT) + b"[" * 1024)
            self.sent.set()
            self.stop_event.wait()
        except (OSError, EOFError, IndexError):
            pass

    def stop(self):
        self.stop_event.set()
        self.listener.close()
        for conn in self.conns:
            conn.close()


class AnnouncedLength(unittest.TestCase):
    def test_a_header_at_the_limit_costs_what_arrived(self):
        home = Home()
        app = App(home)
        node = AnnouncingNode()
        try:
            before = status_of(app.proc.pid, "VmRSS")
            answer = app.call("connect", {"addresses": [node.address], "token": "T"})
            self.assertIn("ok", answer, answer)
            self.assertTrue(node.sent.wait(WAIT))
            # The application reads what came while the connection is held; its highest
            # resident memory over that time is what is bounded.
            for _ in range(20):
                time.sleep(0.05)
                self.assertIs(app.call("is_connected")["ok"], True)
            peak = status_of(app.proc.pid, "VmHWM")
            self.assertLess(peak - before, MOST_GAINED,
                            f"resident memory went from {before >> 20} to {peak >> 20} MiB")
            self.assertIsNone(app.call("disconnect").get("err"))
            ended_cleanly(self, app)
        finally:
            app.close()
            node.stop()
            home.cleanup()


class Duplicated(dict):
    """An object written with one key twice, as a node may send it."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.pairs = pairs

    def items(self):
        return list(self.pairs)


def duplicated_data(data):
    reply = chunk(b"first")
    pairs = [(k, v) for k, v in reply.items()]
    return Duplicated(pairs + [("data", data)])


class UnreadableWindows(TransferCase):
    """A window reply that cannot be read ends its download at once with the reader's reason,
    far inside the transfer's own limit."""
    cases = {
        "duplicated_data": duplicated_data("c2Vjb25k"),
        "bad_base64": dict(chunk(b""), data="!!not base64!!"),
        "wrong_type": dict(chunk(b""), data=12),
    }

    def fixture_for_test(self):
        return {"fs_read_chunk": [self.cases[self._testMethodName[len("test_"):]]]}

    def check(self):
        started = time.monotonic()
        answer = self.finish(self.start("fs_download_to_downloads",
                                        {"srcPath": "/f", "filename": "f"}), timeout=WAIT)
        self.assertTrue(answer.get("err", "").startswith("invalid server message: "), answer)
        self.assertNotIn("\n", answer["err"])
        self.assertLess(time.monotonic() - started, WAIT)
        self.assertEqual(self.listing(self.downloads), [])
        self.assertIs(self.app.call("is_connected")["ok"], True)

    def test_duplicated_data(self):
        self.check()

    def test_bad_base64(self):
        self.check()

    def test_wrong_type(self):
        self.check()


class LinkSchemeFiles(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.entry = os.path.join(self.home.env["XDG_DATA_HOME"], "applications",
                                  "dev.tessim.korvel-links.desktop")
        self.mimeapps = os.path.join(self.home.env["XDG_CONFIG_HOME"], "mimeapps.list")

    def tearDown(self):
        self.home.cleanup()

    def start_and_end(self):
        ended_cleanly(self, App(self.home))

    def stamps(self):
        return {path: (os.stat(path).st_ino, os.stat(path).st_mtime_ns)
                for path in (self.entry, self.mimeapps)}

    def test_written_only_when_they_change(self):
        self.start_and_end()
        first = self.stamps()
        with open(self.entry, encoding="utf-8") as f:
            entry_text = f.read()
        # Unchanged content: neither file is replaced at the next start.
        self.start_and_end()
        self.assertEqual(self.stamps(), first)
        # Changed content is written again, each file on its own.
        with open(self.entry, "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nExec=/elsewhere %u\n")
        with open(self.mimeapps, "w", encoding="utf-8") as f:
            f.write("[Default Applications]\ntext/html=firefox.desktop\n")
        self.start_and_end()
        with open(self.entry, encoding="utf-8") as f:
            self.assertEqual(f.read(), entry_text)
        with open(self.mimeapps, encoding="utf-8") as f:
            self.assertEqual(f.read(), "[Default Applications]\ntext/html=firefox.desktop\n"
                             "x-scheme-handler/korvel=dev.tessim.korvel-links.desktop\n")


    def test_the_users_list_keeps_its_link_mode_and_line_ends(self):
        line = "x-scheme-handler/korvel=dev.tessim.korvel-links.desktop"
        cases = [
            # (name, what the list holds, whether it is a link, its mode, what it holds after)
            ("CR LF lines", "[Default Applications]\r\ntext/html=f.desktop\r\n", False, 0o644,
             "[Default Applications]\r\ntext/html=f.desktop\r\n" + line + "\r\n"),
            ("CR LF, no group", "[Added Associations]\r\na=b.desktop\r\n", False, 0o640,
             "[Added Associations]\r\na=b.desktop\r\n\r\n[Default Applications]\r\n" + line +
             "\r\n"),
            ("a link", "[Default Applications]\ntext/html=f.desktop\n", True, 0o644,
             "[Default Applications]\ntext/html=f.desktop\n" + line + "\n"),
        ]
        for name, text, linked, mode, expected in cases:
            with self.subTest(name):
                os.makedirs(self.home.env["XDG_CONFIG_HOME"], exist_ok=True)
                real = os.path.join(self.home.root, "dotfiles-mimeapps.list")
                target = real if linked else self.mimeapps
                for path in (self.mimeapps, real):
                    if os.path.lexists(path):
                        os.unlink(path)
                with open(target, "w", encoding="utf-8", newline="") as f:
                    f.write(text)
                os.chmod(target, mode)
                if linked:
                    os.symlink(real, self.mimeapps)
                # Twice: the second start finds nothing to change and writes nothing.
                self.start_and_end()
                written = os.stat(target)
                self.start_and_end()
                self.assertEqual(os.path.islink(self.mimeapps), linked)
                with open(target, encoding="utf-8", newline="") as f:
                    self.assertEqual(f.read(), expected)
                self.assertEqual(oct(stat.S_IMODE(os.stat(target).st_mode)), oct(mode))
                self.assertEqual((os.stat(target).st_ino, os.stat(target).st_mtime_ns),
                                 (written.st_ino, written.st_mtime_ns))
    def test_an_entry_kept_as_a_link_is_written_where_it_leads(self):
        applications = os.path.dirname(self.entry)
        os.makedirs(applications)
        real = os.path.join(self.home.root, "dotfiles-links.desktop")
        with open(real, "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\n")
        os.chmod(real, 0o644)
        os.symlink(real, self.entry)
        self.start_and_end()
        self.assertTrue(os.path.islink(self.entry))
        with open(real, encoding="utf-8") as f:
            self.assertIn("x-scheme-handler/korvel", f.read())
        self.assertEqual(oct(stat.S_IMODE(os.stat(real).st_mode)), oct(0o644))


if __name__ == "__main__":
    unittest.main()
