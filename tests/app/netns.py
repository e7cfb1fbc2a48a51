"""Runs a module of test cases inside a network namespace of its own (`unshare -rn`), set up by
a shell line of `ip` commands, so that no packet leaves it. Skips, saying why, where namespaces
cannot be made."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _tools():
    unshare = shutil.which("unshare")
    ip = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
    return unshare, ip


def run_in_namespace(test, setup, module, timeout=240, flags="-rn"):
    """Runs `python -m unittest -v module` inside a namespace made by `setup` and fails `test`
    with the module's output unless every case passed. `flags` are unshare's: a user and a
    network namespace by default."""
    unshare, ip = _tools()
    if not unshare or not ip:
        test.skipTest("unshare or ip is missing: no network namespace can be made")
    setup = setup.replace("ip ", ip + " ")
    probe = subprocess.run([unshare, flags, "sh", "-c", setup], capture_output=True, timeout=30)
    if probe.returncode != 0:
        test.skipTest("cannot make a network namespace here: " +
                      probe.stderr.decode(errors="replace").strip())
    env = dict(os.environ, KORVEL_IN_NETNS="1")
    run = subprocess.run(
        [unshare, flags, "sh", "-c", setup + ' && exec "$0" -m unittest -v ' + module,
         sys.executable],
        cwd=HERE, env=env, capture_output=True, timeout=timeout)
    output = (run.stdout + run.stderr).decode(errors="replace")
    test.assertEqual(run.returncode, 0, output)
