"""How a started program ended. Every harness ends the processes it started through here, so a
program that dies of a signal or ends with a status the test did not expect fails the test that
started it, with the way it ended in the message."""

import contextlib
import signal
import subprocess
import threading

import sanitized_run

END_WAIT = 20.0
# A bound on how long an exit takes allows for a sanitized program's heap scan after it.
EXIT_SCAN = sanitized_run.EXIT_SCAN


class EndedBadly(AssertionError):
    pass


def describe(code):
    """A return code as Python gives it: negative for a signal."""
    if code is None:
        return "still running"
    if code < 0:
        try:
            return "signal " + signal.Signals(-code).name
        except ValueError:
            return "signal %d" % -code
    return "status %d" % code


def expect_end(proc, what, status=0, timeout=END_WAIT):
    """Waits (bounded) for `proc` to end and checks it ended with `status` (a negative value
    names the one signal a test sent on purpose). One that does not end in time is killed, and
    that is a fault too."""
    try:
        code = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise EndedBadly("%s did not end within %g s and was killed" % (what, timeout))
    if code != status:
        raise EndedBadly("%s ended with %s, expected %s" % (what, describe(code), describe(status)))
    return code


def stop(proc, what, status=0, timeout=END_WAIT):
    """Asks `proc` to stop in its orderly way (SIGTERM) and checks how it ended."""
    if proc.poll() is None:
        proc.terminate()
    return expect_end(proc, what, status, timeout)


def signal_on_purpose(proc, what, sig, timeout=END_WAIT):
    """Sends `sig` to `proc` because the test means to end it that way; exactly that signal is
    then its expected end. One that had already ended by itself must have ended with status 0."""
    if proc.poll() is not None:
        return expect_end(proc, what, 0, timeout)
    proc.send_signal(sig)
    return expect_end(proc, what, -sig, timeout)


def kill_on_purpose(proc, what, timeout=END_WAIT):
    """Kills `proc` (SIGKILL) because the test means to; see `signal_on_purpose`."""
    return signal_on_purpose(proc, what, signal.SIGKILL, timeout)


def no_signal(done, what):
    """A finished run (`subprocess.run`, or a reaped `Popen`): whatever status the test then
    checks, a signal is never a way to end."""
    code = done.returncode
    if code is not None and code < 0:
        raise EndedBadly("%s ended with %s" % (what, describe(code)))
    return done


@contextlib.contextmanager
def killed_past(proc, seconds):
    """The block, with `proc` killed once `seconds` have passed (a program that stops answering
    fails its test instead of hanging it) and at the block's end if it still runs; the pipes the
    test holds to it are closed then."""
    guard = threading.Timer(seconds, proc.kill)
    guard.start()
    try:
        yield proc
    finally:
        guard.cancel()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            if stream is not None:
                try:
                    stream.close()
                except OSError:
                    pass  # what was left to write to a program that has ended
