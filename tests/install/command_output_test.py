"""The commands that start the daemon in the background end with their output: `install --user`,
`daemon start` and `daemon restart`, each read to its end through pipes as a script or a CI step
reads it ($(korvel install --user)), end when the command does, while the daemon they started
runs on with streams of its own (the null device, or its service's log). The stand-in node is the
daemon, installed under a temporary HOME and system root; `daemon stop` ends it.

KORVEL names the built korvel, KORVEL_TESTNODE its korvel-testnode."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402

KORVEL = os.environ.get("KORVEL", "")
TESTNODE = os.environ.get("KORVEL_TESTNODE", "")
# What a command takes on a loaded machine: the install waits for its node to answer.
COMMAND_SECONDS = 120


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def read_to_the_end(command, env, cwd):
    """(status, output, error) of `command` read through pipes to their end, or the failure
    that its output stayed open after it ended."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=cwd)
    try:
        out, err = proc.communicate(timeout=COMMAND_SECONDS)
    except subprocess.TimeoutExpired:
        ended = proc.poll() is not None
        # What holds the output may run on: the pipes are let go rather than read to an end.
        proc.kill()
        proc.wait(timeout=60)
        proc.stdout.close()
        proc.stderr.close()
        raise AssertionError("%s: %s" % (" ".join(command[1:]), (
            "its output stayed open after it ended" if ended else "it did not end")))
    process_end.no_signal(proc, " ".join(command[1:]))
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


@unittest.skipUnless(KORVEL and TESTNODE, "needs KORVEL and KORVEL_TESTNODE")
class CommandOutput(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvel-command-output-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, True)
        for name in ("bin", "home", "system"):
            os.makedirs(os.path.join(self.root, name))
        os.chmod(os.path.join(self.root, "home"), 0o700)
        self.korvel = os.path.join(self.root, "bin", "korvel")
        shutil.copy(KORVEL, self.korvel)
        shutil.copy(TESTNODE, os.path.join(self.root, "bin", "korveld"))
        self.env = {"HOME": os.path.join(self.root, "home"), "PATH": "/usr/bin:/bin", "LANG": "C",
                    "KORVEL_SYSTEM_ROOT": os.path.join(self.root, "system"),
                    "TMPDIR": self.root}

    def run_korvel(self, *arguments):
        return read_to_the_end([self.korvel, *arguments], self.env, self.root)

    def daemon_stopped(self):
        status, out, err = self.run_korvel("daemon", "stop")
        self.assertEqual(status, 0, out + err)

    def test_a_command_that_starts_the_daemon_ends_with_its_output(self):
        status, out, err = self.run_korvel("install", "--user", "--non-interactive", "--bind",
                                           "127.0.0.1", "--port", str(free_port()))
        self.addCleanup(self.daemon_stopped)
        self.assertEqual(status, 0, out + err)
        self.assertIn("\nDaemon started (supervised service korveld).\n", out)
        for command, said in ((("daemon", "restart"), "korveld restarted.\n"),
                              (("daemon", "stop"), "korveld is stopped.\n"),
                              (("daemon", "start"), "korveld is running.\n")):
            with self.subTest(command=command):
                status, out, err = self.run_korvel(*command)
                self.assertEqual((status, out), (0, said), err)


if __name__ == "__main__":
    unittest.main()
