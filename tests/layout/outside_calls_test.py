"""The fault table of the outside calls, read from their one declaration (core/outside_calls.h):
every row, for each fault its kind meets, names the case that drives it (a test file of this tree
and a case in it that exists), the branch whose work drives it, or why nothing can; and the
module that wraps its call exists. A row whose driver is a branch's is flipped to that branch's
case when the branch is merged."""
import ast
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DECLARATION = ROOT / "core" / "outside_calls.h"
FAULTS = {
    "service": ["absent", "hung", "slow", "vanishing", "exit"],
    "stream": ["frozen_peer", "dead_link", "frozen_program"],
    "timer": ["frozen_peer", "dead_link", "frozen_program"],
    # A call on a path: a hung file system in flight and at the program's end is driven for
    # every such row, by a case or a branch; it is never "none".
    "path": ["absent", "hung_file_system", "hung_file_system_exit", "vanishing"],
}
DRIVEN_ALWAYS = {"hung_file_system", "hung_file_system_exit"}
ROW = re.compile(r'^\{Kind::(\w+),((?:\s*"(?:[^"\\]|\\.)*",?)+)\},\s*$', re.M)
TEXT = re.compile(r'"((?:[^"\\]|\\.)*)"')
DRIVER = re.compile(r"^(?P<file>tests/[\w/]+\.py)(?::(?P<cls>\w+)\.(?P<case>test_\w+))?$")


def rows():
    """(kind, name, program, wrapper, deadline, end, drivers) of each declared row."""
    text = DECLARATION.read_text()
    table = text[text.index("kOutsideCalls[]"):text.index("};", text.index("kOutsideCalls[]"))]
    return [(kind, *TEXT.findall(fields)) for kind, fields, in
            ((m.group(1), m.group(2)) for m in ROW.finditer(table))]


def cases_of(path):
    """{class: {case names}} of a test file."""
    tree = ast.parse(path.read_text())
    return {node.name: {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            for node in tree.body if isinstance(node, ast.ClassDef)}


class FaultTable(unittest.TestCase):
    def test_the_declaration_has_rows_of_every_kind(self):
        kinds = {row[0] for row in rows()}
        self.assertEqual(kinds, set(FAULTS))

    def test_every_row_says_how_it_is_bounded_and_ended_and_where_it_is_wrapped(self):
        for kind, name, program, wrapper, deadline, end, _ in rows():
            with self.subTest(row=name):
                self.assertIn(program, ("korvel", "korvel_app", "both"))
                self.assertTrue(deadline.strip() and end.strip())
                for module in wrapper.split():
                    self.assertTrue((ROOT / module).exists(), module + " does not exist")

    def test_every_fault_of_every_row_has_its_driver(self):
        for kind, name, *_, drivers in rows():
            given = dict(entry.split("=", 1) for entry in drivers.split("; "))
            with self.subTest(row=name):
                self.assertEqual(sorted(given), sorted(FAULTS[kind]))
            for fault, driver in given.items():
                with self.subTest(row=name, fault=fault):
                    if driver.startswith("branch "):
                        self.assertRegex(driver, r"^branch [\w-]+$")
                        continue
                    if driver.startswith("none: "):
                        self.assertNotIn(fault, DRIVEN_ALWAYS, "a hung file system is driven")
                        self.assertGreater(len(driver), len("none: ") + 10, "say why")
                        continue
                    found = DRIVER.match(driver)
                    self.assertIsNotNone(found, driver)
                    path = ROOT / found["file"]
                    self.assertTrue(path.exists(), driver)
                    if found["cls"]:
                        self.assertIn(found["case"], cases_of(path).get(found["cls"], set()),
                                      driver)


if __name__ == "__main__":
    unittest.main()
