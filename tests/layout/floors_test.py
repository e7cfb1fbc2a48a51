"""The floor check on small trees: what it lets through and what it refuses."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "tools" / "layout" / "check_floors.py"

PAGE = """# Layout

## The floors of `client/` and `app/`

| floor | `client/` | `app/` |
|---|---|---|
| 0 | `settings/` | `log/` |
| 1 | `tools/`, `update/` | `state/` |
| 2 | `commands/` | `connection/` |

Arrows against the floors, and why:
- `app/log/` → `app/state/`: the log names the state's owners.

## Next section

| 9 | `ignored/` | `ignored/` |
"""


ROOMS = ["client/settings", "client/tools", "client/update", "client/commands", "app/log",
         "app/state", "app/connection"]


def tree(files, rooms=ROOMS):
    root = pathlib.Path(tempfile.mkdtemp())
    (root / "docs").mkdir()
    (root / "docs" / "layout.md").write_text(PAGE)
    for room in rooms:
        (root / room).mkdir(parents=True)
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    return root


def run_check(root):
    try:
        return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True,
                              text=True, timeout=60)
    finally:
        shutil.rmtree(root)


def check(files):
    result = run_check(tree(files))
    return result.returncode, result.stdout


class Floors(unittest.TestCase):
    def test_includes_that_are_let_through(self):
        cases = {
            "down one floor": {"client/tools/a.cpp": '#include "client/settings/s.h"\n'},
            "down two floors": {"client/commands/a.cpp": '#include "client/settings/s.h"\n'},
            "its own room": {"app/state/a.cpp": '#include "app/state/b.h"\n'},
            "a named arrow": {"app/log/a.cpp": '#include "app/state/b.h"\n'},
            "the program's entry, above every floor": {"app/main.cpp": '#include "app/connection/c.h"\n'},
            "outside the programs": {"app/state/a.cpp": '#include "core/result.h"\n#include <x>\n'},
        }
        for name, files in cases.items():
            with self.subTest(name):
                status, out = check(files)
                self.assertEqual((status, out.splitlines()[-1]),
                                 (0, "0 fault(s) against the floors"), out)

    def test_includes_that_are_refused(self):
        cases = {
            "up a floor": ({"client/settings/a.cpp": '#include "client/tools/t.h"\n'},
                           "client/settings/a.cpp: includes client/tools/t.h "
                           "(client/tools/ on floor 1, not below floor 0)"),
            "along a floor": ({"client/update/a.h": '#include "client/tools/t.h"\n'},
                              "client/update/a.h: includes client/tools/t.h "
                              "(client/tools/ on floor 1, not below floor 1)"),
            "the named arrow the other way": (
                {"app/state/a.cpp": '  #  include "app/log/l.h"\n#include "app/connection/c.h"\n'},
                "app/state/a.cpp: includes app/connection/c.h "
                "(app/connection/ on floor 2, not below floor 1)"),
            "into the program entry's folder": (
                {"app/state/a.cpp": '#include "app/main.h"\n'},
                "app/state/a.cpp: includes app/main.h (app/(top)/ on floor 3, not below floor 1)"),
            "a room on no floor": ({"client/mcp/a.cpp": "\n"},
                                   "client/mcp/a.cpp: its room client/mcp/ stands on no floor"),
            "an include of a room on no floor": (
                {"client/commands/a.cpp": '#include "client/mcp/m.h"\n'},
                "client/commands/a.cpp: includes client/mcp/m.h (room client/mcp/ on no floor)"),
        }
        for name, (files, fault) in cases.items():
            with self.subTest(name):
                status, out = check(files)
                self.assertEqual(status, 1, out)
                self.assertEqual(out.splitlines(), [fault, "1 fault(s) against the floors"])

    def test_a_room_of_the_table_that_is_no_folder_is_refused(self):
        result = run_check(tree({}, rooms=[r for r in ROOMS if r != "client/update"]))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout.splitlines(),
                         ["docs/layout.md: the room client/update/ on floor 1 is no folder",
                          "1 fault(s) against the floors"])

    def test_a_page_without_the_table_is_an_error(self):
        root = tree({})
        (root / "docs" / "layout.md").write_text("# Layout\n")
        result = run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no section", result.stderr)


if __name__ == "__main__":
    unittest.main()
