"""The environment every Wine program and server of the suite is started with, whichever test
starts it: Debian's Wine keeps a prefix's server socket in a folder of TMPDIR (named by the
prefix's `wineserver` file), so programs of one prefix started with two TMPDIRs would meet two
servers, each holding the registry in memory and writing its own over the other's at its end.
None of them is given TMPDIR, and all meet the one server below /tmp. No display is handed on
either: no Wine program of the suite opens a window."""

import os

UNSHARED_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "TMPDIR")


def for_wine(env=None, **settings):
    """`env` (else this process's environment) as Wine is started with it, with `settings`."""
    out = {k: v for k, v in (os.environ if env is None else env).items()
           if k not in UNSHARED_VARIABLES}
    out.update(settings)
    return out
