"""A folder of this account's own for what a test hands a Windows program under Wine: a user's
folders, a home, the programs a case installs. Each case makes one afresh and removes it.

Not the temporary folder, which another account may write (the programs rightly keep, run and
read nothing below it), nor the checkout and its build: a run of the fault table sees those
through a mount of its own, and Wine shows a mount point to a Windows program as a reparse point,
a link the programs rightly never follow. The account's cache (found from the account's entry,
not from HOME, which tests set for the programs they start) is neither, and no run mounts
anything over it."""

import os
import pwd
import stat
import tempfile


def own_test_root():
    """The folder below which the cases make theirs: made where it is missing, and refused
    unless it is a folder of this account's alone."""
    base = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".cache", "korvel-test-roots")
    os.makedirs(base, mode=0o700, exist_ok=True)
    found = os.lstat(base)
    if (not stat.S_ISDIR(found.st_mode) or found.st_uid != os.getuid()
            or found.st_mode & 0o077):
        raise RuntimeError("%s is not a folder of this account's alone (mode %o, owner %d): "
                           "remove it, and the next run makes it again" % (
                               base, stat.S_IMODE(found.st_mode), found.st_uid))
    return base


def made_own_folder(prefix):
    """A new folder of this account's alone below own_test_root(), its name beginning with
    `prefix`."""
    return tempfile.mkdtemp(prefix=prefix, dir=own_test_root())
