"""The check that the README's map names every room, on small trees: the ways a room is named,
and a room it does not name."""
import unittest

from small_tree import run_check

README = """# Project

## Layout

| folder | what it holds |
|---|---|
| `core/` | the ground: `text/`, `files/` |
| `app/` | `commands/` (rows in `declarations/`) |
| `app/waits/` | the waits |

## Next

| `late/` | a table past the map |
"""


def check(folders):
    files = {"README.md": README}
    files.update({folder + "x.cpp": "" for folder in folders})
    return run_check("check_map.py", files)


class ReadmeMap(unittest.TestCase):
    def test_rooms_the_map_names(self):
        status, out = check(["core/", "core/text/", "app/", "app/commands/",
                             "app/commands/declarations/", "app/waits/", "tests/any/",
                             "docs/", "bench/x/"])
        self.assertEqual((status, out), (0, ["0 room(s) missing from the README's map"]))

    def test_rooms_the_map_leaves_out(self):
        status, out = check(["core/scope/", "app/lifetime/", "late/",
                             # A last part named in the row, under a folder the map leaves out.
                             "app/shell/declarations/"])
        self.assertEqual(status, 1)
        self.assertEqual(out, ["README.md: the map names no room app/lifetime/",
                               "README.md: the map names no room app/shell/declarations/",
                               "README.md: the map names no room core/scope/",
                               "README.md: the map names no room late/",
                               "4 room(s) missing from the README's map"])


if __name__ == "__main__":
    unittest.main()
