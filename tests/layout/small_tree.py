"""Runs one of the layout checks on a small tree of the test's own."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

CHECKS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "layout"


def run_check(script, files, extra_args=None):
    """The status and the faults printed by `script` on a tree of `files` (path -> text)."""
    root = pathlib.Path(tempfile.mkdtemp())
    try:
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        extra = [str(root / arg) for arg in extra_args or []]
        result = subprocess.run([sys.executable, str(CHECKS / script), str(root)] + extra,
                                capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout.splitlines()
    finally:
        shutil.rmtree(root)
