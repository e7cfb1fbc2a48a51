"""The build takes each door's body by the system it builds for, from the one list of doors a
library names: no list names a system's body by hand, every body of the tree is a door some
library names, and every door named has its body for this system."""
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINUX_BODY = re.compile(r"[\w/${}.-]*_linux\.cpp\b")
# A Windows body beside the Linux ones (a source above them may end so: the desktop's windows).
SYSTEM_BODY = re.compile(r"[\w/${}.-]*_(?:linux|windows)\.cpp\b")
DOOR_BODIES = re.compile(r"korvel_door_bodies\(\s*(\w+)((?:\s+FOLDER\s+\S+)?)\s+DOORS\s+([^)]*)\)")


def build_lists():
    for path in sorted(ROOT.rglob("CMakeLists.txt")):
        relative = path.relative_to(ROOT)
        if relative.parts[0].startswith(("build", ".")) or "node_modules" in relative.parts:
            continue
        yield relative, path.read_text(encoding="utf-8")


def named_bodies():
    """Each body the lists name through their doors, as a path from the checkout."""
    named = set()
    for relative, text in build_lists():
        for _, folder, doors in DOOR_BODIES.findall(text):
            folder = folder.split()[-1] if folder.strip() else str(relative.parent)
            folder = folder.replace("${CMAKE_SOURCE_DIR}/", "").replace("${CMAKE_SOURCE_DIR}", ".")
            for door in doors.split():
                named.add((pathlib.PurePosixPath(folder) / (door + "_linux.cpp")).as_posix())
    return named


class SystemBodies(unittest.TestCase):
    def test_no_list_names_a_systems_body_by_hand(self):
        for relative, text in build_lists():
            code = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
            ground = relative.parts[0] in ("platform", "core")
            with self.subTest(list=str(relative)):
                self.assertEqual((SYSTEM_BODY if ground else LINUX_BODY).findall(code), [])

    def test_every_body_of_the_tree_is_a_door_a_library_names_and_every_door_has_its_body(self):
        bodies = {path.relative_to(ROOT).as_posix()
                  for place in ("platform", "core") for path in (ROOT / place).rglob("*_linux.cpp")}
        named = named_bodies()
        self.assertEqual(sorted(bodies - named), [], "bodies no library names as a door")
        self.assertEqual(sorted(named - bodies), [], "doors named with no body for this system")


if __name__ == "__main__":
    unittest.main()
