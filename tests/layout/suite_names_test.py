"""One GoogleTest suite name per test program: a suite named in two programs is run by both with
`ctest -R Suite`, and a case of one is taken for the other's in a run's list. The programs are the
korvel_test(...) rows of the tests' CMakeLists.txt, their suites the TEST, TEST_F and TEST_P of
their sources."""

import collections
import glob
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = re.compile(r"korvel_test\(\s*(\w+)(.*?)\)", re.S)
SUITE = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)\s*,", re.M)


def programs(root):
    """Each test program's sources, by its name."""
    found = collections.defaultdict(set)
    for listing in glob.glob(os.path.join(root, "tests", "**", "CMakeLists.txt"), recursive=True):
        folder = os.path.dirname(listing)
        with open(listing) as f:
            text = f.read()
        for name, rest in PROGRAM.findall(text):
            if "SOURCES" not in rest:
                continue
            for source in re.findall(r"[\w/.-]+\.cpp", rest.split("SOURCES", 1)[1]):
                found[name].add(os.path.normpath(os.path.join(folder, source)))
    return found


def shared_suites(root):
    """The suite names more than one program holds, with those programs."""
    holders = collections.defaultdict(set)
    for name, sources in programs(root).items():
        for source in sources:
            if os.path.exists(source):
                with open(source, encoding="utf-8", errors="replace") as f:
                    for suite in SUITE.findall(f.read()):
                        holders[suite].add(name)
    return {suite: sorted(names) for suite, names in holders.items() if len(names) > 1}


class SuiteNames(unittest.TestCase):
    def test_the_search_finds_the_programs_and_their_suites(self):
        found = programs(ROOT)
        self.assertIn(os.path.join(ROOT, "tests", "files", "door_faults_test.cpp"),
                      found["door_faults_test"])

    def test_each_suite_name_is_one_programs(self):
        self.assertEqual(shared_suites(ROOT), {})


if __name__ == "__main__":
    unittest.main()
