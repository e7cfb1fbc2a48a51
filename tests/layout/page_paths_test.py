"""The check that every path of the tree a page names is there, on small trees: the ways a path
stands (from the top, from a room, generated, a link from the page's folder, a pattern), the
placeholders it passes over, and the paths that are not there."""
import unittest

from small_tree import run_check

README = """# Project

The door is `core/files/folder.h` (`core/files/folder_linux.cpp:12`); the pages are
`docs/pages/*.md`, kept in `client/`; the generated `client/cli/gen/tree.h` comes from
`client/cli/commands/<group>.kc` and `protocol/schema/FAMILY.ks`; see [the page](docs/a.md#top)
and `build/bin/korvel`, `/usr/bin/env`, `https://example.org/a/b`.
"""

PAGE = """A link from the page's folder: [back](../README.md), [a sibling](b.md).
Gone: `core/files/folder_windows.cpp`, `tests/support/*.py`, [gone](missing.md).
"""


def check(extra=None):
    files = {
        "README.md": README,
        "docs/a.md": PAGE,
        "docs/b.md": "",
        "core/files/folder.h": "",
        "core/files/folder_linux.cpp": "",
        "client/docs/pages/one.md": "",
        "tests/support/x.cpp": "",
        "generated/client/cli/gen/tree.h": "",
    }
    files.update(extra or {})
    return run_check("check_page_paths.py", files, extra_args=["generated"])


class PagePaths(unittest.TestCase):
    def test_paths_that_are_there_and_those_that_are_not(self):
        status, out = check()
        self.assertEqual(status, 1)
        self.assertEqual(out, [
            "docs/a.md: names core/files/folder_windows.cpp, which is not in the tree",
            "docs/a.md: names tests/support/*.py, which is not in the tree",
            "docs/a.md: names missing.md, which is not in the tree",
            "3 path(s) a page names that are not there"])

    def test_a_tree_whose_pages_name_what_is_there(self):
        status, out = check({"docs/a.md": "[back](../README.md) and `tests/support/*.cpp`\n"})
        self.assertEqual((status, out), (0, ["0 path(s) a page names that are not there"]))


if __name__ == "__main__":
    unittest.main()
