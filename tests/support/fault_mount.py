"""The tests' FUSE file system with limits (tests/support/fault_fuse.cpp): whether it can run
here, and the launcher that runs a program with a folder served through it."""

import os
import subprocess
import tempfile

import process_end

FAULT_FUSE = os.environ.get("FAULT_FUSE", "fault_fuse")

# The modes of the file system (fault_fuse.cpp says what each plays).
NO_RENAME_FLAGS = "no-rename-flags"
NO_LINKS = "no-links"
ONE_MODE = "one-mode"
# Files open to others but not to the group (vfat with fmask=0073), folders 0705.
ONE_MODE_OTHERS_READ = "one-mode=0604"
EIO_FSYNC = "eio-fsync"
EIO_RENAME = "eio-rename"
# allow_other without default_permissions (sshfs -o allow_other): no account's access is checked.
ALLOW_OTHER = "allow-other"


def fault_fuse_missing(fault_fuse=FAULT_FUSE):
    """Why the file system cannot be mounted here (an account that may not open /dev/fuse or make
    a mount namespace of its own), or None; a fixture that fails otherwise is the test's fault,
    not the machine's."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    with tempfile.TemporaryDirectory() as folder:
        probe = subprocess.run([fault_fuse, "none", folder, "/bin/true"], capture_output=True,
                               timeout=20)
    if probe.returncode == 77:
        return ("the tests' FUSE file system cannot be mounted here: " +
                probe.stderr.decode(errors="replace").strip())
    if probe.returncode != 0:
        raise AssertionError("fault_fuse ended with %s: %s" % (
            process_end.describe(probe.returncode), probe.stderr.decode(errors="replace")))
    return None


def launcher(folder, *modes, fault_fuse=FAULT_FUSE):
    """The command's head that runs a program with `folder` served through the file system in the
    given modes (none: every call as the folder's own file system answers it)."""
    return [fault_fuse, ",".join(modes) if modes else "none", folder]
