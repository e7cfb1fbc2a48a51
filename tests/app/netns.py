"""Runs a module of test cases of this folder inside a network namespace of its own
(namespace_run in the support folder)."""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from namespace_run import run_command_in_namespace  # noqa: E402


def run_in_namespace(test, setup, module, timeout=240, flags="-rn", needs_mapped_root=True):
    """Runs `python -m unittest -v module` inside a namespace made by `setup` and fails `test`
    with the module's output unless it ran cases and every one of them passed."""
    output = run_command_in_namespace(test, setup,
                                      [sys.executable, "-m", "unittest", "-v", module], cwd=HERE,
                                      timeout=timeout, flags=flags,
                                      needs_mapped_root=needs_mapped_root)
    ran = re.findall(r"^Ran (\d+) tests? in ", output, re.M)
    test.assertTrue(ran and int(ran[-1]) > 0, "the run inside the namespace ran no case: " + output)
    test.assertNotIn("skipped", output.split("Ran ")[-1], output)
