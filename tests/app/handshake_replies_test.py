"""How korvel_app --headless reads a node's answer to its `auth` request: the request it sends,
and the text the connect command fails with when the node closes the connection, answers with
another message, answers with a text that is not a message, or says nothing. Driven against a
node of the test's own on loopback that answers the upgrade and then the `auth` as it is told."""

import json
import os
import socket
import sys
import threading
import unittest

from headless_harness import App, Home

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from websocket_frames import FrameReader, accept_upgrade, server_frame  # noqa: E402

WAIT = 30.0
CLOSE = server_frame(8, b"\x03\xe8")


class AuthAnsweringNode:
    """Answers the `auth` request with `answer` (frames to send, none for silence) and keeps the
    request it read."""

    def __init__(self, answer):
        self.answer = answer
        self.request = None
        self.done = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.conn = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            self.conn, _ = self.listener.accept()
            self.conn.settimeout(WAIT)
            reader = FrameReader(self.conn)
            accept_upgrade(self.conn, reader)
            opcode, data = reader.frame()
            if opcode == 1:
                self.request = json.loads(data)
            for frame in self.answer:
                self.conn.sendall(frame)
            self.done.set()
            # Held open until the client gives up, so that silence is silence.
            while reader.frame()[0] != 8:
                pass
        except (OSError, EOFError, IndexError, ValueError):
            pass
        finally:
            self.done.set()

    def stop(self):
        self.listener.close()
        if self.conn:
            self.conn.close()


def text(message):
    return server_frame(1, json.dumps(message).encode())


class AuthReplies(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = App(self.home)

    def tearDown(self):
        self.app.close()
        self.home.cleanup()

    def connect_to(self, answer):
        node = AuthAnsweringNode(answer)
        try:
            reply = self.app.call("connect", {"addresses": [node.address], "token": "T",
                                              "profileName": "desk"})
            self.assertTrue(node.done.wait(WAIT))
        finally:
            node.stop()
        return node, reply

    def test_the_request_names_the_application_and_the_profile(self):
        node, reply = self.connect_to([text({"type": "auth_result", "success": True,
                                             "daemon_version": "9.9.9", "platform": "x"})])
        self.assertEqual(reply["ok"]["daemon_version"], "9.9.9", reply)
        self.assertEqual(reply["ok"]["route"], "plain", reply)
        request = node.request
        self.assertEqual(request["type"], "auth")
        self.assertEqual(request["token"], "T")
        self.assertEqual(request["client_name"], "desk")
        self.assertIs(request["prefer_leader"], False)
        self.assertEqual(request["client_kind"]["platform"], "windows-x64", request)

    def test_each_failed_answer_reads_as_its_own_text(self):
        cases = [
            ("closed", [CLOSE], r"connection closed before auth result \(after \d+ms\)$"),
            ("another message", [text({"type": "keepalive_ack"})],
             r"unexpected server response to Auth \(after \d+ms\)$"),
            ("not a message", [server_frame(1, b"{not json")],
             r"invalid server message \(after \d+ms\)$"),
            ("silence", [], r"timed out waiting for auth result \(after \d+ms\)$"),
        ]
        for name, answer, wanted in cases:
            with self.subTest(name):
                node, reply = self.connect_to(answer)
                self.assertIn("err", reply, reply)
                err = reply["err"]
                self.assertTrue(err.startswith("failed to connect to any cluster node.\nTried:\n"
                                               + node.address + ": "), err)
                self.assertRegex(err, wanted)
                self.assertEqual(node.request["type"], "auth")
                self.assertEqual(self.app.call("is_connected")["ok"], False)


if __name__ == "__main__":
    unittest.main()
