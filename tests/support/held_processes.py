"""Processes a test did not start as its own child but must end (a daemon a program left, a tool's
leftover), held by a handle taken while their number still names them: by number, one that ended
may be another's by then, and it would be sent the end."""

import os
import signal


class HeldProcesses:
    def __init__(self):
        self.handles = []

    def hold(self, pid, is_it):
        """Holds `pid` while `is_it(pid)` says the number names the process meant, checked once
        the handle is taken; nothing once it is gone or is another."""
        try:
            handle = os.pidfd_open(pid)
        except OSError:
            return
        try:
            ours = is_it(pid)
        except OSError:
            ours = False
        if ours:
            self.handles.append(handle)
        else:
            os.close(handle)

    def end_all(self):
        """Ends (SIGKILL) every process held that still runs, and lets go of the handles."""
        for handle in self.handles:
            try:
                signal.pidfd_send_signal(handle, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.close(handle)
        self.handles.clear()
