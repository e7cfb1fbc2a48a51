"""A saved profile that asks for TLS (its use_tls, or an address written "wss://") against a
korvel-testnode speaking TLS on this machine: the profile reads back with every field it was
saved with, the connection is made over TLS with the node's key pinned as the profile records
it (a loopback host is no reason to go plain), and over it a session is listed, a file read and
a file downloaded. A plain dial of such a profile would fail against the TLS node, or worse,
send its token in the clear to whatever listens there.

Run as it is by the Windows build's korvel_app.exe under Wine too (headless_cases.txt): TLS, with
the key pinned, is the one way the Windows program reaches a node on a loopback port."""

import base64
import os

from fixture_case import FixtureCase, b64

SESSION = "11111111-2222-3333-4444-555555555555"
NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
WHEN = "2026-01-01T00:00:00Z"
LISTED = {"id": SESSION, "name": "s", "mode": "pty", "working_dir": "/w", "model": None,
          "created_at": WHEN, "last_active": WHEN, "attached_clients": 0}
CONTENT = b"read over TLS\n" * 3


def chunk(data):
    return {"type": "fs_chunk", "request_id": None, "data": b64(data), "offset": 0,
            "total_size": len(data), "eof": True, "node_id": NODE}


class TlsProfile(FixtureCase):
    node_args = ("--tls",)
    fixture = {"list_sessions": [{"type": "session_list", "sessions": [LISTED],
                                  "request_id": None}],
               "fs_read_chunk": [chunk(CONTENT)]}

    def saved(self, name="secure", use_tls=True, address=None, identity=True):
        node = {"node_id": "", "display_name": None, "address": address or self.node.address,
                "addresses": ["[::1]:%d" % self.node.port]}
        if identity:
            node["identity"] = self.node.identity
        return {"name": name, "nodes": [node], "addresses": ["other.example:9178"],
                "token": "T", "is_default": False, "use_tls": use_tls, "updated_at": 7}

    def test_a_profile_is_read_back_with_every_field_it_was_saved_with(self):
        profile = self.saved()
        self.assertEqual(self.app.call("save_profile", {"profile": profile}).get("ok", "x"), None)
        [got] = self.app.call("get_profiles")["ok"]
        # The older list's address that no node names becomes a node of its own: kept, once.
        expected = dict(profile, nodes=profile["nodes"] + [
            {"node_id": "", "display_name": None, "address": "other.example:9178",
             "addresses": []}])
        del expected["addresses"]
        self.assertEqual(got, expected)
        # Saved again as it was read, it reads back the same.
        self.assertEqual(self.app.call("save_profile", {"profile": got}).get("ok", "x"), None)
        self.assertEqual(self.app.call("get_profiles")["ok"], [expected])

    def test_use_tls_and_wss_addresses_are_dialled_over_tls_with_the_key_pinned(self):
        cases = [
            # (what asks for TLS, the profile saved, the address the connect names)
            ("the profile's use_tls", self.saved("by-flag"), self.node.address),
            ("the address's wss://", self.saved("by-scheme", use_tls=False),
             "wss://%s/ws" % self.node.address),
            ("wss:// with no profile", None, "WSS://%s" % self.node.address),
        ]
        for what, profile, address in cases:
            with self.subTest(what):
                more = {}
                if profile:
                    self.assertIsNone(self.app.call("save_profile", {"profile": profile})["ok"])
                    more["profileName"] = profile["name"]
                answer = self.connect([address], **more)
                self.assertIn("ok", answer, answer)
                self.assertEqual(answer["ok"]["route"], "tls")
                self.assertEqual(answer["ok"]["identity"], self.node.identity)
                self.assertFalse(answer["ok"]["identity_changed"])
                self.assertIsNone(self.app.call("disconnect")["ok"])

    def test_sessions_files_and_downloads_over_tls(self):
        self.assertIsNone(self.app.call("save_profile", {"profile": self.saved()})["ok"])
        answer = self.connect([self.node.address], profileName="secure")
        self.assertEqual(answer.get("ok", {}).get("route"), "tls", answer)

        self.assertIsNone(self.app.call("list_sessions")["ok"])
        listed = self.event("korvel:session-list")
        self.assertEqual([s["id"] for s in listed["payload"]["sessions"]], [SESSION])

        read = self.app.call("fs_read_chunk", {"path": "/srv/notes.txt", "offset": 0})["ok"]
        self.assertEqual(base64.b64decode(read["data_base64"]), CONTENT)
        self.assertEqual((read["total_size"], read["eof"]), (len(CONTENT), True))

        target = os.path.join(self.home.root, "saved.txt")
        saved = self.app.call("fs_download_to_path", {
            "srcPath": "/srv/notes.txt", "destPath": self.home.as_the_program_names(target)})
        self.assertEqual(saved, {"id": saved["id"], "ok": None})
        with open(target, "rb") as f:
            self.assertEqual(f.read(), CONTENT)

    def event(self, name, timeout=20.0):
        return self.app.wait_other(lambda line: line.get("event") == name, timeout)


if __name__ == "__main__":
    import unittest
    unittest.main()
