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


TREE_SECTION = """## The floors of the tree

| floor | folders |
|---|---|
| 0 | `core/` |
| 1 | `protocol/` |
| 2 | `client/`, `app/` |

"""


def check_tree(files, generated=None):
    """The check on a tree whose page has both tables, and on a generated tree beside it."""
    root = tree(files)
    page = root / "docs" / "layout.md"
    page.write_text(PAGE.replace("## The floors of `client/` and `app/`",
                                 TREE_SECTION + "## The floors of `client/` and `app/`"))
    args = [sys.executable, str(CHECK), str(root)]
    built = pathlib.Path(tempfile.mkdtemp())
    for path, text in (generated or {}).items():
        (built / path).parent.mkdir(parents=True, exist_ok=True)
        (built / path).write_text(text)
    if generated is not None:
        args.append(str(built))
    try:
        result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    finally:
        shutil.rmtree(root)
        shutil.rmtree(built)
    return result.returncode, result.stdout.splitlines()


class TreeFloorsAndNamespaces(unittest.TestCase):
    def test_what_is_let_through(self):
        cases = {
            "a top folder down a floor": {"protocol/p.h": '#include "core/c.h"\n'},
            "a program down to the protocol": {"app/state/a.cpp": '#include "protocol/p.h"\n'},
            "a namespace that names its room": {"client/tools/t.h": "namespace korvel::tools {\n}\n"},
            "a namespace of its program": {"app/state/s.h": "namespace korvel::app::conn {\n}\n"},
            "a namespace that names no folder": {"core/c.h": "namespace korvel::text {\n}\n"},
            "a room and its generated half": {
                "client/commands/c.cpp": '#include "client/commands/gen/g.h"\n',
                "client/commands/gen/g.cpp": '#include "client/commands/c.h"\n'},
            "one folder of a room including another": {
                "client/commands/x/a.cpp": '#include "client/commands/y/b.h"\n',
                "client/commands/y/b.cpp": '#include "client/commands/z.h"\n'},
        }
        for name, files in cases.items():
            with self.subTest(name):
                status, lines = check_tree(files)
                self.assertEqual((status, lines[-1]), (0, "0 fault(s) against the floors"), lines)

    def test_what_is_refused(self):
        cases = {
            "a top folder up a floor": (
                {"core/c.cpp": '#include "protocol/p.h"\n'},
                "core/c.cpp: includes protocol/p.h (protocol/ on floor 1, not below floor 0)"),
            "a top folder along a floor": (
                {"client/settings/s.cpp": '#include "app/state/a.h"\n'},
                "client/settings/s.cpp: includes app/state/a.h (app/ on floor 2, not below floor 2)"),
            "a top folder on no floor": ({"node/n.cpp": "\n"},
                                         "node/: a top folder that stands on no floor"),
            "a namespace that names another room": (
                {"client/tools/t.h": "namespace korvel::settings {\n}\n"},
                "client/tools/t.h: its namespace names settings/ and none of the folders it "
                "stands in"),
            "two folders of a room that include each other": (
                {"client/commands/x/a.cpp": '#include "client/commands/y/b.h"\n',
                 "client/commands/y/b.cpp": '#include "client/commands/x/a.h"\n'},
                "client/commands/x/ and client/commands/y/ include each other "
                "(client/commands/x/a.cpp includes client/commands/y/b.h; "
                "client/commands/y/b.cpp includes client/commands/x/a.h)"),
            "a folder and its subfolder that include each other": (
                {"app/state/a.cpp": '#include "app/state/sub/b.h"\n',
                 "app/state/sub/b.cpp": '#include "app/state/a.h"\n'},
                "app/state/ and app/state/sub/ include each other (app/state/a.cpp includes "
                "app/state/sub/b.h; app/state/sub/b.cpp includes app/state/a.h)"),
        }
        for name, (files, fault) in cases.items():
            with self.subTest(name):
                status, lines = check_tree(files)
                self.assertEqual((status, lines), (1, [fault, "1 fault(s) against the floors"]))

    def test_the_generated_tree_is_checked_as_the_rooms_it_stands_in(self):
        status, lines = check_tree({}, generated={
            "app/state/gen/g.cpp": '#include "app/connection/c.h"\n',
            "protocol/gen.h": "namespace korvel::settings {\n}\n"})
        self.assertEqual((status, lines), (1, [
            "app/state/gen/g.cpp: includes app/connection/c.h "
            "(app/connection/ on floor 2, not below floor 1)",
            "1 fault(s) against the floors"]))


if __name__ == "__main__":
    unittest.main()
