"""What a test may need that only root has, stated in one place: the test names its need, and is
skipped, saying which and why, where the account it runs as does not have it. The words are the
same as tests/support/root_needs.h's, so that a run's list of skips reads alike for both kinds of
test. A test that needs none of these runs for every account: its fixture makes what it needs as
the caller."""

import functools
import os
import sys
import unittest

# Each need, and the words of its skip.
ANOTHER_ACCOUNT = "needs root to play another account (uid 65534)"
MOUNT = "needs root to make a mount namespace without a user namespace"
MAPPED_ROOT = ("needs root to map the machine's root and its other accounts in a user namespace "
               "(a regular account's maps only itself: its /tmp and libraries show as another "
               "account's)")
AVAHI = "needs root to run the Avahi daemon (it cannot in a user namespace)"

NEEDS = (ANOTHER_ACCOUNT, MOUNT, MAPPED_ROOT, AVAHI)


def unmet(need):
    """The words of the skip where `need` is not met for this account, else None."""
    if need not in NEEDS:
        raise ValueError("no such need: %r" % need)
    return None if os.geteuid() == 0 else need


def require(need, test=None):
    """Skips the test (a case, or a class from its setUpClass) (raises unittest.SkipTest) where `need` is not met, after saying so on
    standard error with the test's name, where a run's list of skips finds it."""
    why = unmet(need)
    if why is None:
        return
    if isinstance(test, unittest.TestCase):
        name = test.id()
    elif isinstance(test, type):
        name = "%s.%s" % (test.__module__, test.__qualname__)
    else:
        name = "a test of %s" % os.path.basename(sys.argv[0])
    print("skipped %s: %s" % (name, why), file=sys.stderr, flush=True)
    raise unittest.SkipTest(why)


def needs(need):
    """A test method, or a class of them, that needs `need`: each case is skipped as require()
    skips it, before the class's setUp runs."""
    def mark(thing):
        if isinstance(thing, type):
            set_up = thing.setUp

            def setUp(self):
                require(need, self)
                set_up(self)
            thing.setUp = setUp
            return thing

        @functools.wraps(thing)
        def run(self, *args, **kwargs):
            require(need, self)
            return thing(self, *args, **kwargs)
        return run
    return mark
