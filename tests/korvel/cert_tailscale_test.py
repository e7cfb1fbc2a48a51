"""`korvel cert` before it asks for a certificate: a tailscale that is not there and one that
never answers are told apart, each in its own words, with status 1 and nothing written.

usage: cert_tailscale_test.py KORVEL [KORVEL_TESTNODE]"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from node_cli import process_end  # noqa: E402

KORVEL = sys.argv[1] if len(sys.argv) >= 2 else "korvel"
# How long cert waits for `tailscale version` (client/install/cert.cpp).
VERSION_LIMIT = 30.0
SLACK = 10.0
NOT_INSTALLED = "Error: Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
NO_ANSWER = ("Error: Tailscale did not answer within 30 s (`tailscale version` did not end), so "
             "wss/TLS cannot be enabled.\nCheck that tailscaled is running and answers "
             "`tailscale status`, then retry.\n")


class TailscaleBeforeTheCertificate(unittest.TestCase):
    def test_a_missing_one_and_one_that_never_answers_have_their_own_words(self):
        cases = [
            # (name, the stand-in's script or None for none on PATH, err starts with, least time)
            ("not installed", None, NOT_INSTALLED, 0.0),
            ("never answers", "exec sleep 300\n", NO_ANSWER, VERSION_LIMIT - 1),
        ]
        for name, stand_in, err, least in cases:
            with self.subTest(tailscale=name), tempfile.TemporaryDirectory() as root:
                stubs = os.path.join(root, "stubs")
                os.makedirs(stubs)
                if stand_in is not None:
                    node_cli.write_script(os.path.join(stubs, "tailscale"), stand_in)
                config = os.path.join(root, "config.toml")
                with open(config, "w") as f:
                    f.write('port = 9178\ntoken = "T"\n')
                os.chmod(config, 0o600)
                env = {"PATH": stubs + ":/usr/bin:/bin", "HOME": root,
                       "XDG_CONFIG_HOME": os.path.join(root, "config")}
                since = time.monotonic()
                done = subprocess.run([KORVEL, "cert", "--config", config], env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=VERSION_LIMIT + SLACK)
                took = time.monotonic() - since
                process_end.no_signal(done, "korvel cert (tailscale %s)" % name)
                stderr = done.stderr.decode(errors="replace")
                self.assertEqual((done.returncode, done.stdout), (1, b""), stderr)
                self.assertTrue(stderr.startswith(err), stderr)
                self.assertGreaterEqual(took, least)
                with open(config) as f:
                    self.assertEqual(f.read(), 'port = 9178\ntoken = "T"\n')
                self.assertEqual(sorted(os.listdir(root)), ["config.toml", "stubs"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
