#!/usr/bin/env python3
"""What the built korvel asks the user to approve, when a node's names and manifests hold
invisible format characters (a right-to-left override, isolates, a zero-width space): the
doctor's repairs at a terminal (trust a node's new identity, remove a stale entry, update the
nodes) and a plugin's install show each of them as a visible escape, never the character itself,
so that a name cannot read otherwise than it is. Texts without them are shown as they were.
Usage: approval_prompts_test.py KORVEL TESTNODE"""

import os
import pty
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

KORVEL = TESTNODE = None
HIDDEN = ["\u202e", "\u2066", "\u2069", "\u200b", "\ufeff"]
# A name that reads "prod-db (reinstalled by you)" and holds an override and an isolate.
NAME = "prod-db\u202e\u2066 (reinstalled by you)\u2069"
NAME_SHOWN = "prod-db\\u{202e}\\u{2066} (reinstalled by you)\\u{2069}"
OTHER = "stage\u200bdb"
OTHER_SHOWN = "stage\\u{200b}db"
IDENTITY = "ab" * 32
URL = "https://example.com/hello.git"


def peer(n, name, address, connected, **extra):
    return {"id": f"00000000-0000-4000-8000-00000000000{n}", "display_name": name,
            "role": "leader", "address": address, "peer_address": "", "connected": connected,
            "storage": None, **extra}


DOCTOR_FIXTURE = {
    "cluster_status": [{"type": "cluster_status", "cluster": {
        "node_id": "00000000-0000-4000-8000-0000000000aa", "display_name": "alpha",
        "version": "1.15.71", "storage": None, "peers": [
            peer(1, NAME, "db:9178", False, identity_conflict=IDENTITY),
            peer(2, OTHER, "BoxA:9178", False),
            peer(3, "new\ufeff", "boxa:9200", True, version="1.15.70")]}}],
    "get_ai_setup": [{"type": "ai_setup", "status": {
        "node_name": "alpha", "user": "ann", "enabled": True, "agent_sync": "two_way",
        "cli_auto_update": True, "backup": {}, "checks": []}}],
}

MANIFEST = {"id": "hello", "name": "Hello\u202e", "version": "2.0.0",
            "description": "Says \u2066hello\u2069",
            "views": [{"id": "main", "title": "Ma\u200bin", "run": ["node", "./view\u202e.js"]}]}
PLUGIN_FIXTURE = {
    "inspect_plugin": [{"type": "plugin_inspected", "node_id": "90de0000-0000-4000-8000-000000000001",
                        "source": "{{request.source}}", "commit": "abc1234",
                        "manifest": MANIFEST, "manifest_hash": "sha256:f00d"}],
}


def doctor_at_a_terminal(node, answers):
    """(status, stdout text) of `korvel doctor --fix` whose standard input is a terminal on which
    `answers` were typed; standard output is a pipe."""
    leader, follower = pty.openpty()
    try:
        os.write(leader, answers)
        done = subprocess.run([KORVEL, "doctor", "--fix"], stdin=follower, capture_output=True,
                              env=node.env(), timeout=node_cli.LIMIT)
    finally:
        os.close(follower)
        os.close(leader)
    process_end.no_signal(done, "korvel doctor --fix")
    return done.returncode, done.stdout.decode()


class DoctorRepairs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, DOCTOR_FIXTURE)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_each_repair_asked_for_shows_the_names_format_characters(self):
        code, out = doctor_at_a_terminal(self.node, b"n\nn\nn\nn\n")
        self.assertEqual(code, 0, out)
        for hidden in HIDDEN:
            self.assertNotIn(hidden, out)
        prompts = [line for line in out.splitlines() if "[y/N]: " in line]
        self.assertEqual(len(prompts), 3, out)
        self.assertTrue(prompts[0].startswith(f"Remove the stale entry {OTHER_SHOWN} from the "
                                              "cluster? [y/N]: "), prompts)
        self.assertTrue(prompts[1].startswith(f"Trust {NAME_SHOWN}'s new identity "), prompts)
        self.assertTrue(prompts[2].startswith("Update every outdated node"), prompts)
        # The findings listed before the questions show the names in the same form.
        self.assertIn(f"  [FAIL] {NAME_SHOWN} presents a new identity ", out)
        self.assertIn("  [WARN] new\\u{feff} runs 1.15.70, this node 1.15.71", out)
        self.assertEqual(out.count("  skipped\n"), 3, out)


class PluginInstall(node_cli.GroupAgainstNode):
    FIXTURE = PLUGIN_FIXTURE
    GROUP = ["plugin"]

    def test_the_manifest_approved_shows_its_format_characters(self):
        code, out, err, sent = self.korvel("install", URL, stdin=b"n\n")
        self.assertEqual((code, out), (1, ""), err)
        self.assertEqual([m["type"] for m in sent], ["inspect_plugin"])
        for hidden in HIDDEN:
            self.assertNotIn(hidden, err)
        self.assertIn("Plugin hello 2.0.0 - Hello\\u{202e}\n", err)
        self.assertIn("  About:    Says \\u{2066}hello\\u{2069}\n", err)
        self.assertIn("  View:     main (Ma\\u{200b}in) -> node ./view\\u{202e}.js\n", err)
        self.assertIn("Install it? [y/N] Error: cancelled\n", err)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
