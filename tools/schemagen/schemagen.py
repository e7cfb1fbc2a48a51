#!/usr/bin/env python3
"""Compiles the protocol schema into C++.

usage: schemagen.py [--namespace NS --header-dir DIR] OUT_DIR SCHEMA_FILE...
Writes OUT_DIR/DIR/{proto.h, proto_traits.h} and, when the schema lists message tags,
{messages.h, messages.cpp}; DIR is "protocol" and NS "korvel::proto" unless given. A file is
touched only when its text changes, so that an unchanged schema rebuilds nothing.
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
    args = argv[1:]
    namespace, header_dir = "korvel::proto", "protocol"
    while args and args[0].startswith("--") and len(args) >= 2:
        if args[0] == "--namespace":
            namespace = args[1]
        elif args[0] == "--header-dir":
            header_dir = args[1]
        else:
            break
        args = args[2:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = os.path.join(args[0], header_dir)
    os.makedirs(out_dir, exist_ok=True)
    try:
        emitter = Emitter(parse_files(sorted(args[1:])), namespace, header_dir)
        files = {"proto.h": emitter.proto_h(), "proto_traits.h": emitter.traits_h()}
        if emitter.with_messages:
            files["messages.h"] = emitter.messages_h()
            files["messages.cpp"] = emitter.messages_cpp()
    except (SchemaError, EmitError) as e:
        print(f"schemagen: {e}", file=sys.stderr)
        return 1
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
