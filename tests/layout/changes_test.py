"""The changes of several steps the file door lists (core/files/changes_of_several_steps.h) and
their crash-point walks are one list: each row names a walk that exists, and each change the
programs' crash-point test walks is a row."""
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE = ROOT / "core" / "files" / "changes_of_several_steps.h"
ROW = re.compile(r'\{\.id\s*=\s*"([^"]+)",.*?\.walk\s*=\s*"([^"]+)",\s*'
                 r'\.walk_case\s*=\s*"(\w+)"\}', re.S)
WALKED_CHANGE = re.compile(r'^class (\w+)\(Change\):\s*\n(?:\s+"""[^"]*"""\s*\n)?'
                           r'(?:.*\n)*?\s+name = "([^"]+)"', re.M)


def rows():
    return ROW.findall(TABLE.read_text(encoding="utf-8"))


class ChangesOfSeveralSteps(unittest.TestCase):
    def test_every_row_names_a_walk_that_exists(self):
        self.assertTrue(rows())
        for change, path, case in rows():
            with self.subTest(change=change):
                walk = ROOT / path
                self.assertTrue(walk.exists(), path)
                text = walk.read_text(encoding="utf-8")
                self.assertRegex(text, r"(?:\bclass|\bdef|TEST_F\(\w+,)\s*%s\b" % re.escape(case))

    def test_every_change_the_crash_point_test_walks_is_a_row_under_its_name(self):
        walk = ROOT / "tests" / "files" / "crash_points_test.py"
        text = walk.read_text(encoding="utf-8")
        listed = re.search(r"^CHANGES = \[([^\]]*)\]", text, re.M).group(1).split(",")
        names = {cls: name for cls, name in WALKED_CHANGE.findall(text)}
        table = {(path, case): change for change, path, case in rows()}
        for cls in (c.strip() for c in listed):
            with self.subTest(walked=cls):
                self.assertIn(("tests/files/crash_points_test.py", cls), table)
                self.assertEqual(names.get(cls), table[("tests/files/crash_points_test.py", cls)])
        walked_rows = {case for path, case in table if path == "tests/files/crash_points_test.py"}
        self.assertEqual(walked_rows, {c.strip() for c in listed})


if __name__ == "__main__":
    unittest.main()
