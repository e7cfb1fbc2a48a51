"""The hung file system of the tests (tests/app/hung_fuse.cpp): whether it can run here."""

import os
import subprocess
import tempfile

import process_end


def fuse_missing(hung_fuse):
    """Why the fixture `hung_fuse` cannot run here, or None; a fixture that fails otherwise is the
    test's fault, not the machine's."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    with tempfile.TemporaryDirectory() as folder:
        probe = subprocess.run([hung_fuse, folder, "/bin/true"], capture_output=True, timeout=20)
    if probe.returncode == 77:
        return probe.stderr.decode(errors="replace").strip()
    if probe.returncode != 0:
        raise AssertionError("hung_fuse ended with %s: %s" % (
            process_end.describe(probe.returncode), probe.stderr.decode(errors="replace")))
    return None
