#!/usr/bin/env python3
"""Checks that every include between the rooms of `client/` and `app/` runs down their floors.

Usage: check_floors.py [CHECKOUT]   (default: the folder above this script's folder's parent)

The floors are read from the table under "## The floors of `client/` and `app/`" in
docs/layout.md: a row is a floor (the lowest first), its cells the rooms of each program on that
floor. A room may include its own headers and those of rooms on lower floors; an include along a
floor or up is refused, unless the page's list of arrows against the floors names it. A source
file directly in `app/` or `client/` stands on the program's top floor. A room missing from the
table is refused too, so that a new room is placed when it is made, and so is a room of the table
that is no folder of the tree, so that a room that goes leaves the table with it. Prints each fault as
`file: includes header (room on floor N, above or beside floor M)` and exits 1 when there is any.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
PROGRAMS = ("client", "app")
TOP = "(top)"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
HEADING = "## The floors of `client/` and `app/`"
ROOM = re.compile(r"`([a-z_]+)/`")
ARROW = re.compile(r"^- `((?:client|app)/[a-z_]+)/` → `((?:client|app)/[a-z_]+)/`")


def read_floors(page):
    """The floor of each room ("client/cli": 0) and the arrows the page allows against them."""
    text = open(page, encoding="utf-8").read()
    if HEADING not in text:
        sys.exit(f"{page}: no section '{HEADING}'")
    section = text.split(HEADING, 1)[1].split("\n## ", 1)[0]
    floors, allowed = {}, set()
    rows = [line for line in section.splitlines() if line.startswith("| ") and "---" not in line]
    header = [cell.strip() for cell in rows[0].strip("|").split("|")]
    programs = [cell.strip("`/") for cell in header[1:]]
    for row in rows[1:]:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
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


def room_of(path):
    parts = path.split("/")
    if parts[0] not in PROGRAMS:
        return None
    return "/".join(parts[:2]) if len(parts) > 2 else f"{parts[0]}/{TOP}"


def main():
    floors, allowed = read_floors(os.path.join(ROOT, "docs", "layout.md"))
    faults = []
    for room, floor in sorted(floors.items()):
        if not room.endswith(TOP) and not os.path.isdir(os.path.join(ROOT, room)):
            faults.append(f"docs/layout.md: the room {room}/ on floor {floor} is no folder")
    for program in PROGRAMS:
        for folder, dirs, files in os.walk(os.path.join(ROOT, program)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), ROOT).replace(os.sep, "/")
                source = room_of(rel)
                if source not in floors:
                    faults.append(f"{rel}: its room {source}/ stands on no floor")
                    continue
                text = open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace").read()
                for header in INCLUDE.findall(text):
                    target = room_of(header)
                    if target is None or target == source or target.split("/")[0] != program:
                        continue
                    if target not in floors:
                        faults.append(f"{rel}: includes {header} (room {target}/ on no floor)")
                    elif floors[target] >= floors[source] and (source, target) not in allowed:
                        faults.append(f"{rel}: includes {header} ({target}/ on floor "
                                      f"{floors[target]}, not below floor {floors[source]})")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s) against the floors")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
