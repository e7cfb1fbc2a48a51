#!/usr/bin/env python3
"""Checks that every include runs down the floors of the tree, and that namespaces name their rooms.

Usage: check_floors.py [CHECKOUT [GENERATED]]
  CHECKOUT   the tree (default: the folder above this script's folder's parent)
  GENERATED  the generated tree of a build (its `generated/` folder), checked as the sources it
             stands beside: `GENERATED/app/shell/x.cpp` stands in the room `app/shell/`

The floors are read from docs/layout.md, from two tables:
- under "## The floors of the tree": a row is a floor (the lowest first), its cells the top
  folders on that floor. A top folder may include its own headers and those of folders on lower
  floors; one that holds sources and stands on no floor is refused. A page without this section
  leaves the top folders unchecked.
- under "## The floors of `client/` and `app/`": a row is a floor, its cells the rooms of each
  program on that floor. A room may include its own headers and those of rooms on lower floors;
  an include along a floor or up is refused, unless the page's list of arrows against the floors
  names it. A source file directly in `app/` or `client/` stands on the program's top floor. A
  room missing from the table is refused too, so that a new room is placed when it is made, and
  so is a room of the table that is no folder of the tree, so that a room that goes leaves the
  table with it.

Inside a room, at every level, no two folders include each other: a folder's own files and each
of its subfolders (with everything under it) are the parts compared; a folder's `gen/` holds its
generated half and is that folder.

A source of the tree (the generated tree's names are the generator's) outside the tests,
benchmarks and fuzzers that declares a namespace naming a folder of the tree, but names none of the
folders it stands in, is refused: a reader looks for `x::Name` in a folder called `x`.

Prints each fault on a line of its own and exits 1 when there is any.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
GENERATED = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
PROGRAMS = ("client", "app")
TOP = "(top)"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
NAMESPACE = re.compile(r"^\s*namespace\s+([A-Za-z_][\w:]*)\s*\{", re.M)
PROGRAM_HEADING = "## The floors of `client/` and `app/`"
TREE_HEADING = "## The floors of the tree"
ROOM = re.compile(r"`([a-z_]+)/`")
ARROW = re.compile(r"^- `((?:client|app)/[a-z_]+)/` → `((?:client|app)/[a-z_]+)/`")
# Folders whose code is no room of the programs: their namespaces are free, and their names are
# no room a namespace could mean.
OUTSIDE_ROOMS = {"tests", "bench", "fuzz", "frontend", "docs", "scripts"}
SOURCE = (".h", ".cpp")


def section_of(text, heading):
    if heading not in text:
        return None
    return text.split(heading, 1)[1].split("\n## ", 1)[0]


def table_rows(section):
    rows = [line for line in section.splitlines() if line.startswith("| ") and "---" not in line]
    return [[cell.strip() for cell in row.strip("|").split("|")] for row in rows]


def read_program_floors(text, page):
    """The floor of each room ("client/cli": 0) and the arrows the page allows against them."""
    section = section_of(text, PROGRAM_HEADING)
    if section is None:
        sys.exit(f"{page}: no section '{PROGRAM_HEADING}'")
    floors, allowed = {}, set()
    rows = table_rows(section)
    programs = [cell.strip("`/") for cell in rows[0][1:]]
    for cells in rows[1:]:
        floor = int(cells[0])
        for program, cell in zip(programs, cells[1:]):
            for room in ROOM.findall(cell):
                floors[f"{program}/{room}"] = floor
    top = max(floors.values()) + 1
    for program in programs:
        floors[f"{program}/{TOP}"] = top
    for line in section.splitlines():
        match = ARROW.match(line)
        if match:
            allowed.add((match.group(1), match.group(2)))
    return floors, allowed


def read_tree_floors(text):
    """The floor of each top folder ("core": 0); none when the page has no such table."""
    section = section_of(text, TREE_HEADING)
    if section is None:
        return None
    floors = {}
    for cells in table_rows(section)[1:]:
        for folder in ROOM.findall(cells[1]):
            floors[folder] = int(cells[0])
    return floors


def room_of(path):
    parts = path.split("/")
    if parts[0] not in PROGRAMS:
        return None
    return "/".join(parts[:2]) if len(parts) > 2 else f"{parts[0]}/{TOP}"


def sources(base):
    """Every source under `base`, as (its path in the tree, the file to read)."""
    found = []
    for folder, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE):
                full = os.path.join(folder, name)
                found.append((os.path.relpath(full, base).replace(os.sep, "/"), full))
    return found


def check_program_includes(rel, includes, floors, allowed, faults):
    source = room_of(rel)
    if source not in floors:
        faults.append(f"{rel}: its room {source}/ stands on no floor")
        return
    for header in includes:
        target = room_of(header)
        if target is None or target == source or target.split("/")[0] != rel.split("/")[0]:
            continue
        if target not in floors:
            faults.append(f"{rel}: includes {header} (room {target}/ on no floor)")
        elif floors[target] >= floors[source] and (source, target) not in allowed:
            faults.append(f"{rel}: includes {header} ({target}/ on floor "
                          f"{floors[target]}, not below floor {floors[source]})")


def check_tree_includes(rel, includes, tree_floors, faults):
    source = rel.split("/")[0]
    if "/" not in rel or source not in tree_floors:
        return
    for header in includes:
        target = header.split("/")[0]
        if target == source or target not in tree_floors:
            continue
        if tree_floors[target] >= tree_floors[source]:
            faults.append(f"{rel}: includes {header} ({target}/ on floor "
                          f"{tree_floors[target]}, not below floor {tree_floors[source]})")


def own_folder(path):
    """The folder of a file; a folder's `gen/` holds its generated half, so is that folder."""
    return [part for part in path.split("/")[:-1] if part != "gen"]


def folders_that_include_each_other(includes_of):
    """Inside each room, the pairs of parts of one folder that include each other."""
    edges = {}  # (folder, part, part) -> the first include that shows it
    for rel, includes in includes_of.items():
        if room_of(rel) is None or rel.count("/") < 2:
            continue
        for header in includes:
            if room_of(header) != room_of(rel):
                continue
            a, b = own_folder(rel), own_folder(header)
            common = 0
            while common < min(len(a), len(b)) and a[common] == b[common]:
                common += 1
            if common == len(a) == len(b):
                continue
            folder = "/".join(a[:common])
            part_a = a[common] if common < len(a) else "."
            part_b = b[common] if common < len(b) else "."
            edges.setdefault((folder, part_a, part_b), (rel, header))
    faults = []
    for (folder, part_a, part_b), (rel, header) in sorted(edges.items()):
        back = edges.get((folder, part_b, part_a))
        if back and part_a < part_b:
            name = lambda part: f"{folder}/" if part == "." else f"{folder}/{part}/"
            faults.append(f"{name(part_a)} and {name(part_b)} include each other ({rel} includes "
                          f"{header}; {back[0]} includes {back[1]})")
    return faults


def room_names(root):
    names = set()
    for folder, dirs, _ in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build") and
                   not (folder == root and d in OUTSIDE_ROOMS)]
        names.update(dirs)
    return names


def check_namespaces(rel, text, names, faults):
    if rel.split("/")[0] in OUTSIDE_ROOMS:
        return
    own = set(rel.split("/")[:-1])
    named = set()
    for namespace in NAMESPACE.findall(text):
        named.update(namespace.split("::"))
    others = sorted(named & (names - own))
    if others and not named & own:
        faults.append(f"{rel}: its namespace names {', '.join(f'{o}/' for o in others)} and none "
                      f"of the folders it stands in")


def main():
    page = os.path.join(ROOT, "docs", "layout.md")
    text = open(page, encoding="utf-8").read()
    floors, allowed = read_program_floors(text, page)
    tree_floors = read_tree_floors(text)
    faults = []
    for room, floor in sorted(floors.items()):
        if not room.endswith(TOP) and not os.path.isdir(os.path.join(ROOT, room)):
            faults.append(f"docs/layout.md: the room {room}/ on floor {floor} is no folder")
    files = sources(ROOT)
    generated = sources(GENERATED) if GENERATED else []
    if tree_floors is not None:
        for top in sorted({rel.split("/")[0] for rel, _ in files + generated if "/" in rel}):
            if top not in tree_floors and top not in OUTSIDE_ROOMS - {"tests", "bench", "fuzz"}:
                faults.append(f"{top}/: a top folder that stands on no floor")
    names = room_names(ROOT)
    includes_of = {}
    for rel, full in files + generated:
        content = open(full, encoding="utf-8", errors="replace").read()
        includes = INCLUDE.findall(content)
        includes_of[rel] = includes
        if tree_floors is not None:
            check_tree_includes(rel, includes, tree_floors, faults)
        if rel.split("/")[0] in PROGRAMS:
            check_program_includes(rel, includes, floors, allowed, faults)
        if (rel, full) not in generated:
            check_namespaces(rel, content, names, faults)
    faults += folders_that_include_each_other(includes_of)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s) against the floors")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
