#!/usr/bin/env python3
"""The README's map names every room: each folder of sources (outside tests/, bench/, fuzz/ and
docs/) appears in its table "## Layout", by its path, or by its path below a folder the row's
first cell names (`client/` | `scope/`), or, below a room so named, by its last part in the
same row (`app/` | `commands/` (`declarations/`)).
Usage: check_map.py ROOT"""
import pathlib
import re
import sys

OUTSIDE = {"tests", "bench", "fuzz", "docs", "build"}
SOURCES = {".cpp", ".h", ".py", ".kc", ".ks", ".ke", ".js", ".messages"}


def map_rows(readme):
    """(folders of the first cell, folders of the second) of each row of the map."""
    lines = readme[readme.index("## Layout"):].splitlines()[1:]
    table = []
    for line in lines:
        if line.startswith("|"):
            table.append(line)
        elif table:
            break
    rows = []
    for line in table:
        cells = line.split("|")
        if len(cells) > 3:
            rows.append((re.findall(r"`([\w/.]+/)`", cells[1]),
                         re.findall(r"`([\w/.]+/)`", cells[2])))
    return rows


def rooms(root):
    found = []
    for folder in sorted(p for p in root.rglob("*") if p.is_dir()):
        parts = folder.relative_to(root).parts
        if parts[0] in OUTSIDE or parts[0].startswith("build-") or any(p.startswith(".") or p in ("node_modules", "__pycache__")
                                      for p in parts):
            continue
        if any(f.is_file() and f.suffix in SOURCES for f in folder.iterdir()):
            found.append("/".join(parts) + "/")
    return found


def named(room, rows):
    parent = room[:room.rstrip("/").rfind("/") + 1]
    base = room[len(parent):]
    for heads, body in rows:
        if room in heads or room in body:
            return True
        for head in heads:
            if room.startswith(head) and (room[len(head):] in body or (
                    base in body and (parent == head or named(parent, rows)))):
                return True
    return False


def main(argv):
    root = pathlib.Path(argv[1])
    rows = map_rows((root / "README.md").read_text(encoding="utf-8"))
    missing = [room for room in rooms(root) if not named(room, rows)]
    for room in missing:
        print(f"README.md: the map names no room {room}")
    print(f"{len(missing)} room(s) missing from the README's map")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
