#!/usr/bin/env python3
"""Every path of the tree that a page names is there: each `path` in code quotes of README.md and
docs/*.md whose first part is a folder of the tree's top (`core/files/folder.h`,
`tests/support/`), and each link to a file of the tree. A path stands from the top of the tree, or
from a folder of it (the pages name the rooms of `client/` as `docs/pages/*.md`), or in the
generated sources of the build (GENERATED, the build's `generated/` folder: `client/cli/gen/`);
a path with a placeholder in it (`<family>`, `FAMILY`, `{id}`) or one the build makes
(`build/...`) is no file of the tree. A pattern (`*`) names at least one file.
Usage: check_page_paths.py ROOT [GENERATED]"""
import pathlib
import re
import sys

QUOTED = re.compile(r"`([^`\s]+)`")
LINK = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
PLACEHOLDER = re.compile(r"<[^>]*>|\{[^}]*\}|(?<![A-Za-z])(?!README)[A-Z]{2,}(?![a-z])|\.\.\.")


def pages(root):
    found = [root / "README.md"]
    found += sorted((root / "docs").glob("*.md"))
    return [page for page in found if page.is_file()]


def top_folders(root):
    return {p.name for p in root.iterdir()
            if p.is_dir() and not p.name.startswith(".") and not p.name.startswith("build")}


def is_there(path, bases):
    plain = path.rstrip("/")
    for base in bases:
        if "*" in plain:
            if any(base.glob(plain)):
                return True
        elif (base / plain).exists():
            return True
    return False


def named_paths(text, tops):
    """The paths of the tree the page names, each once, in the order the page names them."""
    seen = []
    for match in QUOTED.finditer(text):
        word = match.group(1).rstrip(".,;:)")
        word = word.split(":")[0]  # `file.cpp:123`, a line of it
        if "/" not in word or word.startswith("/") or "://" in match.group(1):
            continue
        if word.split("/")[0] not in tops:
            continue
        if word not in seen:
            seen.append(word)
    for match in LINK.finditer(text):
        target = match.group(1)
        if "://" in target or target.startswith("mailto:") or target.startswith("/"):
            continue
        if target not in seen:
            seen.append(target)
    return seen


def main(argv):
    root = pathlib.Path(argv[1]).resolve()
    generated = pathlib.Path(argv[2]).resolve() if len(argv) > 2 else None
    tops = top_folders(root)
    faults = []
    for page in pages(root):
        text = page.read_text(encoding="utf-8")
        shown = page.relative_to(root)
        for path in named_paths(text, tops):
            if PLACEHOLDER.search(path):
                continue
            # A link stands from the page's folder; a quoted path from the top or a room.
            bases = [page.parent, root] + [root / top for top in sorted(tops)]
            if generated is not None:
                bases.append(generated)
            if not is_there(path, bases):
                faults.append(f"{shown}: names {path}, which is not in the tree")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} path(s) a page names that are not there")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
