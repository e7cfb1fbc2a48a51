"""Runs test cases inside a network namespace of its own (`unshare -rn`), set up by a shell line
of `ip` commands, so that no packet leaves it. Skips, saying why, where namespaces cannot be
made."""

import os
import re
import shutil
import subprocess
import sys

import root_needs

# True inside a user namespace where the machine's root is mapped: its system folders show as
# root's, as the programs' rules want of /tmp and of the libraries they load.
ROOT_MAPPED = '[ "$(stat -c %u /)" = 0 ] && [ "$(stat -c %u "${TMPDIR:-/tmp}")" = 0 ]'


def _tools():
    unshare = shutil.which("unshare")
    ip = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
    return unshare, ip


def run_command_in_namespace(test, setup, command, cwd=None, timeout=240, flags="-rn",
                             needs_mapped_root=True):
    """Runs `command` (a list: the program, then its words) inside a namespace made by `setup`
    and fails `test` with its output unless it ended with status 0. `flags` are unshare's: a
    user and a network namespace by default. Where the command's programs meet the machine's
    folders or libraries (`needs_mapped_root`), the namespace must show them as root's, as only
    root can make it; without a user namespace (no "r" in `flags`), only root can make one at
    all. Gives the command's output."""
    unshare, ip = _tools()
    if not unshare or not ip:
        test.skipTest("unshare or ip is missing: no network namespace can be made")
    in_user_namespace = "r" in flags.lstrip("-")
    if not in_user_namespace:
        root_needs.require(root_needs.MOUNT, test)
    setup = setup.replace("ip ", ip + " ")
    probe = subprocess.run([unshare, flags, "sh", "-c", setup], capture_output=True, timeout=30)
    if probe.returncode != 0:
        test.skipTest("cannot make a network namespace here: " +
                      probe.stderr.decode(errors="replace").strip())
    if in_user_namespace and needs_mapped_root:
        mapped = subprocess.run([unshare, flags, "sh", "-c", ROOT_MAPPED], capture_output=True,
                                timeout=30)
        if mapped.returncode != 0:
            root_needs.require(root_needs.MAPPED_ROOT, test)
            test.fail("root is not mapped in a namespace made as root: " +
                      mapped.stderr.decode(errors="replace").strip())
    words = " ".join('"$%d"' % i for i in range(1, len(command)))
    run = subprocess.run(
        [unshare, flags, "sh", "-c", setup + ' && exec "$0" ' + words, *command],
        cwd=cwd, env=dict(os.environ, KORVEL_IN_NETNS="1"), capture_output=True, timeout=timeout)
    output = (run.stdout + run.stderr).decode(errors="replace")
    test.assertEqual(run.returncode, 0, output)
    return output


def rerun_script_in_namespace(test, setup, script, program, cases, timeout=280,
                              needs_mapped_root=True):
    """Runs the test script `script` again inside the namespace, given `program`, for the cases
    of the class `cases`, and fails `test` unless every one of them ran and passed."""
    if os.environ.get("KORVEL_IN_NETNS"):
        test.skipTest("already inside the namespace")
    output = run_command_in_namespace(
        test, setup, [sys.executable, os.path.abspath(script), program, "-v", cases],
        timeout=timeout, needs_mapped_root=needs_mapped_root)
    ran = re.findall(r"^Ran (\d+) tests? in ", output, re.M)
    test.assertTrue(ran and int(ran[-1]) > 0, "the run inside the namespace ran no case: " + output)
    test.assertNotIn("skipped", output.split("Ran ")[-1], output)
