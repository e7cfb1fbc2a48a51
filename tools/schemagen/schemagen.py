#!/usr/bin/env python3
"""Compiles the protocol schema into C++.

usage: schemagen.py [--list] [--index] [--namespace NS --header-dir DIR --entry-namespace ENTRY]
                    [--program LIST]... OUT_DIR SCHEMA_FILE...

Each schema file is a family: OUT_DIR/DIR/<stem>.h holds its types and the declarations of
their readers, writers and printers; OUT_DIR/DIR/detail/<stem>_traits.h their codec traits, and
<stem>_read.cpp, <stem>_stream.cpp and <stem>_write.cpp define them (a large family gets more
of each: <stem>_read_2.cpp, ...). When the schema lists message tags, messages.h and
messages.cpp (the envelope) are written too, and replies.h (the answer each request declares),
with the envelope's tables of every payload in message_tables.cpp, and for each program list
given (PROGRAM.messages, see program_lists.py) those of the messages the program lists in
message_tables_PROGRAM.cpp. NS holds the types and
the envelopes, ENTRY the envelopes' tag enums and entry points (read_server_message, ...): DIR is
"protocol", NS "korvel::proto" and ENTRY "korvel" unless given, and a second schema generated
into a namespace and directory of its own (a test schema) links beside the protocol's.

With --index, the index of declared types by name is written instead, for the developer tools:
OUT_DIR/devtools/types/<stem>_types.cpp (<stem>_types_2.cpp, ... for a large family) and
type_index.cpp (every type and message payload by name). The index is the protocol's own, in its
default names: a second schema has none.

A file is touched only when its text changes, so that a change rebuilds only what it concerns.
With --list, the paths of the files are printed (one per line) and nothing is written.

Bad schema text is refused with `file:line: message` and exit status 1 before anything is
written.
"""

import os
import sys

from checks import check
from cpp_types import CppTypes
from emit_codec import CodecEmitter
from emit_messages import MessagesEmitter
from emit_replies import RepliesEmitter
from emit_type_index import TypeIndexEmitter
from emit_types import TypesEmitter
from layout import Layout
from program_lists import parse_program_list, program_name
from schema_parser import SchemaError, parse_files
from windows_macros import guard_generated


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_outputs(out_dir, files):
    """Writes each generated file (a path below out_dir and its text) that changed."""
    for relative, text in files.items():
        path = os.path.join(out_dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_if_changed(path, text)


def write_generated(out_dir, make_files, errors):
    """Writes what `make_files()` generates below out_dir; a declaration fault (one of `errors`)
    is printed instead and fails the step with 1."""
    try:
        files = guard_generated(make_files())
    except errors as e:
        print(e, file=sys.stderr)
        return 1
    write_outputs(out_dir, files)
    return 0


INDEX_DIR = os.path.join("devtools", "types")


def generate(paths, namespace="korvel::proto", header_dir="protocol", programs=(),
             entry_namespace="korvel"):
    """{file name: text} of everything the schema files compile to."""
    protocol, index = generate_parts(paths, namespace, header_dir, programs, entry_namespace)
    return {**protocol, **index}


def generate_parts(paths, namespace="korvel::proto", header_dir="protocol", programs=(),
                   entry_namespace="korvel"):
    """({file name: text} of the protocol library, {file name: text} of the type index);
    `programs` are the paths of program lists."""
    schema = parse_files(sorted(paths))
    check(schema)
    replies = RepliesEmitter(schema, CppTypes(schema, namespace), header_dir)
    layout = Layout(schema)
    types = CppTypes(schema, namespace)
    type_emitter = TypesEmitter(schema, layout, types, header_dir)
    codec_emitter = CodecEmitter(schema, layout, types, header_dir)
    files, index = {}, {}
    for stem, _ in schema.families:
        files[stem + ".h"] = type_emitter.header(stem)
        files[f"detail/{stem}_traits.h"] = codec_emitter.traits_header(stem)
        for name, text in codec_emitter.sources(stem).items():
            files[name + ".cpp"] = text
    if schema.tag_lists:
        messages = MessagesEmitter(schema, layout, types, header_dir, entry_namespace)
        files["messages.h"] = messages.messages_h()
        files["messages.cpp"] = messages.messages_cpp()
        files["message_tables.cpp"] = messages.tables_cpp()
        files["replies.h"] = replies.replies_h()
        for path in programs:
            listing = parse_program_list(path, messages.message_tags())
            files[f"message_tables_{program_name(path)}.cpp"] = messages.tables_cpp(listing)
        type_index = TypeIndexEmitter(schema, layout, header_dir)
        for stem, _ in schema.families:
            for table, text in type_index.family_sources(stem).items():
                index[table + ".cpp"] = text
        index["type_index.cpp"] = type_index.index_cpp()
    return guard_generated(files), guard_generated(index)


def main(argv):
    args = argv[1:]
    listing = bool(args) and args[0] == "--list"
    if listing:
        args = args[1:]
    want_index = bool(args) and args[0] == "--index"
    if want_index:
        args = args[1:]
    namespace, header_dir, entry_namespace, programs = "korvel::proto", "protocol", "korvel", []
    while args and args[0].startswith("--") and len(args) >= 2:
        if args[0] == "--namespace":
            namespace = args[1]
        elif args[0] == "--header-dir":
            header_dir = args[1]
        elif args[0] == "--entry-namespace":
            entry_namespace = args[1]
        elif args[0] == "--program":
            programs.append(args[1])
        else:
            break
        args = args[2:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        protocol, index = generate_parts(args[1:], namespace, header_dir, programs,
                                         entry_namespace)
    except SchemaError as e:
        print(e, file=sys.stderr)
        return 1
    files = index if want_index else protocol
    out_dir = os.path.join(args[0], INDEX_DIR if want_index else header_dir)
    if listing:
        print("\n".join(os.path.join(out_dir, name) for name in sorted(files)))
        return 0
    os.makedirs(out_dir if want_index else os.path.join(out_dir, "detail"), exist_ok=True)
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
