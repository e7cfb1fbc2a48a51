"""A program's list of the node messages it reads, the requests it sends and the messages whose
content it prints (PROGRAM.messages). The program's tables carry the readers and writers of the
messages it reads and sends; any other node message is passed over, read as its tag alone. The
program's code names only messages it reads or sends: naming another leaves its index undefined,
and the program does not link. A message prints in full only where it is listed under `prints`
(and read or sent), or `prints` holds `*`, every message read; any other prints as its name
alone, `Name { .. }`.

    # comment
    reads
      auth_result error
    sends
      auth
    prints
      error

A section word at the start of a line, then message tags, indented, any number a line.
"""

import os

from schema_parser import SchemaError

SECTIONS = {"reads": "server", "sends": "client", "prints": "printed"}
WHAT = {"server": "node message", "client": "request"}


def program_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def parse_program_list(path, tags):
    """{"server": tags read, "client": tags sent, "printed": tags printed} of the list at
    `path`; `tags` is {direction: declared tags}."""
    listing = {section: set() for section in SECTIONS.values()}
    section = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].rstrip()
        if not line:
            continue
        where = f"{path}:{number}"
        if not line[0].isspace():
            if line not in SECTIONS:
                raise SchemaError(f"{where}: expected 'reads', 'sends' or 'prints', not '{line}'")
            section = SECTIONS[line]
            continue
        if section is None:
            raise SchemaError(f"{where}: a message before 'reads', 'sends' or 'prints'")
        for tag in line.split():
            if section == "printed" and tag == "*":
                listing[section] |= listing["server"]
                continue
            if section == "printed":
                if not any(tag in listing[d] for d in WHAT):
                    raise SchemaError(f"{where}: '{tag}' is printed but neither read nor sent")
            elif tag not in tags.get(section, ()):
                raise SchemaError(f"{where}: '{tag}' is not a declared {WHAT[section]}")
            if tag in listing[section]:
                raise SchemaError(f"{where}: '{tag}' is listed twice")
            listing[section].add(tag)
    return listing
