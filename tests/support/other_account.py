"""Another account of the machine (uid 65534, nobody), which a test plays to start a program as
someone other than the user: only root can. The built programs may lie in a folder only their
owner may enter (a clone in a home of mode 0700), where that account cannot reach them; it starts
copies of them instead, in a folder of their own that it may enter and read and only root may
write, as the programs' own rules want of the folder a program lies in."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import process_end
import root_needs

OTHER_UID = 65534
# The system's interpreter, which every account may run (a user's own may sit in a folder only
# that user reads).
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
REACH_WAIT = 20.0

# Exits 0 when every program named may be read and run by the account it runs as.
CAN_RUN = "import os, sys; sys.exit(0 if all(os.access(p, os.R_OK | os.X_OK) " \
          "for p in sys.argv[1:]) else 1)"


def become_other_account():
    """For a child's start (preexec_fn): drops every group and becomes the other account."""
    os.setgroups([])
    os.setgid(OTHER_UID)
    os.setuid(OTHER_UID)


class ReachableCopies:
    """Copies of `programs` (paths, or names found on PATH) the other account can start, each
    under its own name; `cleanup()` removes them. Raises unittest.SkipTest with its reason where
    none can be made: not root, or a temporary folder that account cannot reach."""

    def __init__(self, *programs):
        root_needs.require(root_needs.ANOTHER_ACCOUNT)
        self.folder = tempfile.mkdtemp(prefix="korvel-other-account-")
        try:
            os.chmod(self.folder, 0o755)
            self.paths = {}
            for program in programs:
                source = shutil.which(program) or program
                copy = os.path.join(self.folder, os.path.basename(source))
                shutil.copy2(source, copy)
                os.chmod(copy, 0o755)
                self.paths[os.path.basename(program)] = copy
            reached = subprocess.run([PYTHON, "-c", CAN_RUN, *self.paths.values()],
                                     preexec_fn=become_other_account, capture_output=True,
                                     timeout=REACH_WAIT)
            process_end.no_signal(reached, "the other account's look at the copies")
            if reached.returncode != 0:
                raise unittest.SkipTest(
                    "uid %d cannot reach copies of the programs in %s (a folder above it is "
                    "closed to other accounts); set TMPDIR to a folder it may enter"
                    % (OTHER_UID, self.folder))
        except BaseException:
            self.cleanup()
            raise

    def path(self, program):
        """The copy of `program`, by the name it was given under."""
        return self.paths[os.path.basename(program)]

    def cleanup(self):
        shutil.rmtree(self.folder, ignore_errors=True)
