#!/usr/bin/env python3
"""Commands that send a folder of this machine to the node, run in a folder whose name is not
UTF-8 (Latin-1 "d\\xe9"): a JSON text could carry the name only with U+FFFD, naming another
folder, so each ends with status 1 and the name in words before it sends its request. In a folder
whose name is UTF-8 the same commands send the folder as it is.
Usage: local_dirs_test.py KORVEL TESTNODE"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402

KORVEL = TESTNODE = None
NODE = "00000000-0000-4000-8000-0000000000aa"
REFUSED = [{"type": "error", "message": "refused"}]

# (the command, run in the folder, the type of the request that names it, its key there)
CASES = [
    (["open", "--dir", "."], "open_terminal", "working_dir"),
    (["new", "--dir", "."], "new_session", "working_dir"),
    (["new"], "new_session", "working_dir"),
    (["workspace", "new", "--name", "W", "--dir", "."], "create_project", "working_dir"),
    (["workspace", "import", "--node", NODE, "."], "import_projects", None),
    (["workspace", "clone", "--node", NODE, "--path", ".", "https://example.invalid/a/b.git"],
     "clone_project", "path"),
    (["task", "new", "--cmd", "true", "--dir", "."], "create_task", "working_dir"),
]


def run(node, args, cwd):
    done = subprocess.run([KORVEL] + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          env=node.env(), timeout=node_cli.LIMIT)
    process_end.no_signal(done, "korvel " + " ".join(args[:2]))
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(
        errors="replace")


class LocalFolders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Every request is refused, so each command ends once its request is sent.
        cls.node = node_cli.Node(TESTNODE, {request_type: REFUSED for _, request_type, _ in CASES})
        root = os.path.realpath(cls.node.dir.name).encode()
        cls.latin1 = root + b"/d\xe9"
        cls.utf8 = root + "/d\u00e9".encode()
        os.mkdir(cls.latin1)
        os.mkdir(cls.utf8)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_a_folder_whose_name_is_not_utf8_is_refused_before_it_is_sent(self):
        shown = self.latin1.decode(errors="replace")
        for args, request_type, _ in CASES:
            with self.subTest(args=args):
                self.node.requests()
                code, out, err = run(self.node, args, self.latin1)
                self.assertNotIn(request_type, [r.get("type") for r in self.node.requests()])
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertTrue(err.endswith("Error: " + shown + " is not a UTF-8 name; rename it\n"),
                                err)

    def test_a_folder_whose_name_is_utf8_is_sent_as_it_is(self):
        for args, request_type, key in CASES:
            with self.subTest(args=args):
                self.node.requests()
                code, _, err = run(self.node, args, self.utf8)
                self.assertEqual(code, 1, err)
                self.assertIn("refused", err)
                sent = [r for r in self.node.requests() if r.get("type") == request_type]
                self.assertEqual(len(sent), 1, sent)
                if key is not None:
                    self.assertEqual(sent[0][key], self.utf8.decode())


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
