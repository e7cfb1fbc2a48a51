#!/usr/bin/env python3
"""Compiles the protocol schema into C++.

usage: schemagen.py OUT_DIR SCHEMA_FILE...
Writes OUT_DIR/protocol/{proto.h, proto_traits.h, messages.h, messages.cpp}, touching a file only
when its text changes so that an unchanged schema rebuilds nothing.
"""

import os
import sys

from emit_cpp import EmitError, Emitter
from schema_parser import SchemaError, parse_files


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = os.path.join(argv[1], "protocol")
    os.makedirs(out_dir, exist_ok=True)
    try:
        emitter = Emitter(parse_files(sorted(argv[2:])))
        files = {
            "proto.h": emitter.proto_h(),
            "proto_traits.h": emitter.traits_h(),
            "messages.h": emitter.messages_h(),
            "messages.cpp": emitter.messages_cpp(),
        }
    except (SchemaError, EmitError) as e:
        print(f"schemagen: {e}", file=sys.stderr)
        return 1
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
