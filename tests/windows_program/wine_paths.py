"""A Linux path as the Windows program under Wine names it: through drive Z:, the root of the
Linux file system, in each spelling Windows takes; and where Wine's own programs are."""

import os
import shutil
import subprocess


def wine_tool(*places):
    """The first of `places` found (Debian's wine64 package keeps its programs off PATH)."""
    for place in places:
        found = shutil.which(place)
        if found:
            return found
    return None


def backslashes(path):
    return "Z:" + path.replace("/", "\\")


def forward_slashes(path):
    return "Z:" + path


def long_form(path):
    return "\\\\?\\" + backslashes(path)


SPELLINGS = (backslashes, forward_slashes, long_form)


def made_prefix(windows_run, prefix, program, seconds):
    """The prefix and its drive C:, made by a first run of `program` (its version) there; the
    folder of drive C:."""
    done = subprocess.run([windows_run, "--prefix", prefix, program, "--version"],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=seconds)
    drive_c = os.path.join(prefix, "drive_c")
    assert done.returncode == 0 and os.path.isdir(drive_c), done
    return drive_c


def run_in_prefix(case, windows_run, prefix, env, arguments, seconds):
    """(status, standard output, standard error) of `arguments` run under Wine in `prefix`; the
    case fails where the run ended at a signal or windows_run could not start it (125)."""
    done = subprocess.run([windows_run, "--prefix", prefix, *arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=seconds)
    case.assertGreaterEqual(done.returncode, 0, "the program ended at a signal")
    case.assertNotEqual(done.returncode, 125, done.stderr)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")


def with_folders(units_start, variables, program, arguments):
    """The command line that runs `program` with the user's folders `variables` set
    (units_start.exe's --set NAME=VALUE before it)."""
    sets = [word for name, value in variables.items() for word in ("--set", name + "=" + value)]
    return [units_start, *sets, program, *arguments]
