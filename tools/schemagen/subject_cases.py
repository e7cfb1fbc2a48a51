#!/usr/bin/env python3
"""The table of the test of subjects: for every request whose answers say what they are about
(subject= on its reply line), the subjects to change, an answer of each kind it takes built from
the schema's types, and every surface that sends it (a `korvel` command, an agent tool, a
desktop command), with the parameters a driver fills in. The table's `surfaces` also list every
command that reaches a node and every tool that declares no sends=, so that the test can show
they send none of those requests.

usage: subject_cases.py OUT.json FILE...   FILEs: the schema (.ks) and the declarations (.kc)

A command or a tool says which such requests its body sends with sends=a,b; a desktop command's
sends= is the request it is built into. A sends= that names no request, or one paired by its id
alone (by= with no stream: an answer about another request never reaches it), is refused with
`file:line: message`, and nothing is written.
"""

import json
import os
import sys

from command_model import Arg, Use
from command_parser import read_files
from declaration_error import DeclarationError
from param_types import load_schema
from schema_parser import SchemaError, parse_type
from schemagen import write_if_changed

# The reaches of a command that talks to a node: every one of them is a surface (one that
# declares no sends= is run to show that it sends no request paired by kind).
REACHES_A_NODE = ("connected", "endpoint")
INTEGERS = ("u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64")
UUID = "00000000-0000-4000-8000-00000000c0de"
STAMP = "2026-01-02T03:04:05Z"
# A record that holds itself (through a box or a list) is cut at this depth.
DEPTH = 8


class Instances:
    """The smallest JSON value the programs read as each schema type: every required field
    present, optional ones left out, each enum its first member."""

    def __init__(self, schema):
        self.s = schema

    def of(self, t, depth=0):
        name = self.s.resolve(t.name)
        if t.args:
            if name in ("box",):
                return self.of(t.args[0], depth)
            if name == "array":
                return [self.of(t.args[0], depth + 1) for _ in range(t.length or 0)]
            if name in ("map", "omap", "umap"):
                return {}
            return []
        scalar = self.scalar(name)
        if scalar is not None or name == "json":
            return scalar
        declared = self.s.declared(name)
        if declared is None:
            raise SchemaError(f"subject cases: no type '{name}'")
        if depth > DEPTH:
            return None
        if name in self.s.unit_enums:
            return declared.variants[0].tag
        if name in self.s.tagged_enums:
            return self.variant(declared.tag_key, declared.variants[0], depth)
        return self.record(declared.fields, depth)

    @staticmethod
    def scalar(name):
        if name == "bool":
            return False
        if name in INTEGERS:
            return 0
        if name in ("f32", "f64"):
            return 0.0
        if name == "string" or name == "bytes64":
            return ""
        if name == "uuid":
            return UUID
        if name == "timestamp":
            return STAMP
        return None

    def record(self, fields, depth):
        out = {}
        for f in fields:
            if f.optional or f.default is not None:
                continue
            out[f.key] = self.of(f.type, depth + 1)
        return out

    def variant(self, tag_key, variant, depth):
        out = {tag_key: variant.tag}
        out.update(self.record(self.fields(variant), depth))
        return out

    def fields(self, variant):
        if variant.holds:
            return self.s.declared(variant.holds).fields
        return variant.record.fields if variant.record else []

    def with_path(self, value, fields, path, depth=0):
        """`value` (an instance of a record of `fields`) with every step of `path` there, a list
        step holding one element, so that a driver can set the path's leaf."""
        key = path[0]
        listed = key.endswith("[]")
        key = key[:-2] if listed else key
        f = next((g for g in fields if g.key == key), None)
        if f is None:
            return value
        t = f.type.args[0] if listed else f.type
        if len(path) == 1:
            if listed:
                value[key] = [self.of(t, depth + 1)]
            elif key not in value:
                value[key] = self.of(t, depth + 1)
            return value
        inner_fields = self.s.declared(self.s.resolve(t.name)).fields
        if listed:
            items = value.get(key) or [self.of(t, depth + 1)]
            value[key] = [self.with_path(items[0], inner_fields, path[1:], depth + 1)]
        else:
            inner = value.get(key)
            inner = inner if isinstance(inner, dict) else self.of(t, depth + 1)
            value[key] = self.with_path(inner, inner_fields, path[1:], depth + 1)
        return value


def leaf(schema, fields, path):
    """(type, optional) of the last step of a field path (a step ending in [] is a list's
    element); none when the path is not there."""
    t, optional = None, False
    for i, step in enumerate(path):
        listed = step.endswith("[]")
        key = step[:-2] if listed else step
        f = next((g for g in fields if g.key == key), None)
        if f is None:
            return None
        t, optional = (f.type.args[0] if listed else f.type), f.optional
        if i + 1 < len(path):
            declared = schema.declared(schema.resolve(t.name)) if not t.args else None
            fields = declared.fields if declared and hasattr(declared, "fields") else []
    return t, optional


def kind(schema, t):
    """What a driver needs to make another value of a subject's type."""
    name = schema.resolve(t.name)
    if name in schema.unit_enums:
        return {"kind": "enum", "members": [v.tag for v in schema.unit_enums[name].variants]}
    if name in schema.tagged_enums:
        declared = schema.tagged_enums[name]
        instances = Instances(schema)
        return {"kind": "tagged", "tag_key": declared.tag_key,
                "variants": [instances.variant(declared.tag_key, v, 0)
                             for v in declared.variants]}
    if name in schema.records:
        return {"kind": "record"}
    if name in INTEGERS:
        return {"kind": "integer"}
    if name in ("bool", "uuid", "timestamp"):
        return {"kind": name}
    return {"kind": "string"}


class Declarations:
    """The command line's tree, and the tools and desktop commands of every file (each file of
    tools is a family of its own, with its own shared properties)."""

    def __init__(self, paths):
        cli = [p for p in paths if "/cli/" in p]
        self.tree = read_files(cli).tree
        self.tools, self.desktop, self.servers = [], [], []
        for path in paths:
            if path in cli:
                continue
            reader = read_files([path])
            family = os.path.splitext(os.path.basename(path))[0]
            self.tools += [(family, tool) for tool in reader.tools.tools]
            self.desktop += reader.desktop.commands
            self.servers += reader.servers

    def servers_of(self, family, tool):
        """The catalogues (`server` rows) that list a tool: by its family, or by its name."""
        return [name for name, families, _, taken in self.servers
                if family in families or (taken is not None and taken[0] == family
                                          and tool in taken[1])]


class Table:
    def __init__(self, schema, declarations):
        self.s = schema
        self.instances = Instances(schema)
        self.clients = {v.tag: v for v in schema.messages.get("client", [])}
        self.servers = {v.tag: v for v in schema.messages.get("server", [])}
        self.d = declarations

    def fields(self, variant):
        return self.instances.fields(variant)

    def message(self, tag, paths=()):
        variant = self.servers[tag]
        value = {"type": tag, **self.instances.record(self.fields(variant), 0)}
        for path in paths:
            value = self.instances.with_path(value, self.fields(variant), path)
        return value

    def subjects(self, request):
        decl = request.reply
        out = []
        for subject in decl.subjects:
            entry = {"request": subject.request, "answer": subject.answer,
                     "where_set": subject.where_set, "absent": subject.absent,
                     "text": str(subject)}
            if subject.absent or subject.value is not None:
                t, _ = leaf(self.s, self.fields(self.servers[self.carrier(decl, subject)]),
                            subject.answer)
                entry["optional"] = subject.absent
            else:
                t, entry["optional"] = leaf(self.s, self.fields(request), subject.request)
                # A text the answer holds as a uuid: another subject is another uuid.
                theirs, _ = leaf(self.s, self.fields(self.servers[self.carrier(decl, subject)]),
                                 subject.answer)
                if kind(self.s, theirs)["kind"] == "uuid":
                    t = theirs
            entry.update(kind(self.s, t))
            if subject.value is not None:
                entry["value"] = subject.value
                entry["other_value"] = self.other_word(request, subject, entry["kind"])
            if subject.folded:
                entry["folded"] = True
            out.append(entry)
        return out

    def carrier(self, decl, subject):
        """The first message of the request's that carries the subject's answer path."""
        return next(tag for tag in decl.tags + decl.refused + decl.progress + decl.ends
                    if leaf(self.s, self.fields(self.servers[tag]), subject.answer))

    def other_word(self, request, subject, kind_of_leaf):
        """The word an answer about another request holds where this one's holds its fixed
        word: a bool's negation; for a text, the word another request states on the same path
        of the same answer (another action's acknowledgement), else another text."""
        if kind_of_leaf == "bool":
            return "false" if subject.value == "true" else "true"
        tag = self.carrier(request.reply, subject)
        for other in self.s.messages.get("client", []):
            decl = other.reply
            if decl is None or not decl.subjects or tag not in decl.tags + decl.refused:
                continue
            for theirs in decl.subjects:
                if (theirs.value is not None and theirs.answer == subject.answer
                        and theirs.value != subject.value):
                    return theirs.value
        return subject.value + "-other"

    def answers(self, request):
        """{tag: instance} of every message that answers, refuses, comes before or ends the
        request, each holding the subjects' paths it carries."""
        decl = request.reply
        out = {}
        for tag in decl.tags + decl.refused + decl.progress + decl.ends:
            paths = [s.answer for s in decl.subjects
                     if leaf(self.s, self.fields(self.servers[tag]), s.answer)]
            out[tag] = self.message(tag, paths)
        return out

    def checked(self, name, where, what):
        request = self.clients.get(name)
        if request is None:
            raise DeclarationError(f"{where.file}:{where.line}: {what} sends '{name}', which is no "
                                   "request of the schema")
        decl = request.reply
        if decl is None or (decl.by is not None and not (decl.progress or decl.ends)):
            raise DeclarationError(f"{where.file}:{where.line}: {what} sends '{name}', which is "
                                   "not paired by kind: its answers are found by its id alone")
        return name

    def cli_surfaces(self):
        out = []
        tree = self.d.tree

        def args_of(command):
            rows = []
            for item in command.items:
                if isinstance(item, Use):
                    rows += [self.cli_arg(a) for a in tree.arg_sets[item.set_name].items]
                elif isinstance(item, Arg):
                    rows.append(self.cli_arg(item))
            return rows

        def walk(command, words, inherited):
            reach = command.reach or inherited
            for name in command.sends:
                self.checked(name, command.where, f"'korvel {' '.join(words)}'")
            if command.sends or (not command.subcommands and reach in REACHES_A_NODE):
                out.append({"surface": "cli", "words": words, "reach": reach,
                            "sends": command.sends, "args": args_of(command),
                            "where": f"{command.where.file}:{command.where.line}"})
            for sub in command.subcommands:
                walk(sub, words + [sub.name], reach)

        for name in tree.order:
            command = tree.commands.get(name)
            if command is not None:
                walk(command, [name], None)
        return out

    def cli_arg(self, arg):
        members = None
        if arg.type in self.d.tree.sets:
            members = [m for m, _ in self.d.tree.sets[arg.type].members]
        return {"name": arg.name, "form": arg.form, "type": arg.type, "long": arg.long,
                "short": arg.short, "required": arg.required, "many": arg.many,
                "members": members}

    def tool_surfaces(self):
        out = []
        for family, tool in self.d.tools:
            for name in tool.sends:
                self.checked(name, tool.where, f"tool '{tool.name}'")
            out.append({"surface": "tool", "tool": tool.name, "sends": tool.sends,
                        "family": family, "servers": self.d.servers_of(family, tool.name),
                        "properties": [{"name": p.name, "type": p.type,
                                        "required": p.required, "enum": p.enum}
                                       for p in tool.properties],
                        "where": f"{tool.where.file}:{tool.where.line}"})
        return out

    def desktop_surfaces(self):
        """The desktop commands that wait for the answer of what they send; one that sends and
        answers at once leaves its answer to the node-message routes."""
        out = []
        for command in self.d.desktop:
            if command.reply is None:
                continue
            asked = command.sends or command.asks
            if asked is None:
                self.check_handler_asks(command)
                continue
            where = command.where
            request = self.clients.get(asked)
            if request is None:
                raise DeclarationError(f"{where.file}:{where.line}: desktop command "
                                       f"'{command.name}' asks '{asked}', which is no request "
                                       "of the schema")
            if command.asks is not None:
                self.checked(asked, where, f"desktop command '{command.name}'")
                if command.reply.tag not in request.reply.tags:
                    raise DeclarationError(f"{where.file}:{where.line}: '{command.reply.tag}' "
                                           f"does not answer '{asked}'")
            if request.reply is None or not request.reply.subjects:
                continue
            params = []
            for p in command.params:
                if p.injected:
                    continue
                t = parse_type(p.type, f"{command.where.file}:{command.where.line}")
                params.append({"name": p.name, "type": p.type, "required": p.required,
                               "as_uuid": p.as_uuid is not None, "to": p.to,
                               "instance": self.instances.of(t)})
            out.append({"surface": "desktop", "command": command.key or command.name,
                        "sends": [asked], "params": params,
                        "where": f"{command.where.file}:{command.where.line}"})
        return out

    def check_handler_asks(self, command):
        """A desktop command whose own handler waits for a reply paired by its tag says which
        request it asks (asks=): the tag alone may answer several."""
        tag = command.reply.tag
        if tag is None or tag == "declared":
            return
        by_kind = [v.tag for v in self.clients.values()
                   if v.reply is not None and tag in v.reply.tags and v.reply.by is None]
        if by_kind:
            where = command.where
            raise DeclarationError(f"{where.file}:{where.line}: desktop command "
                                   f"'{command.name}' waits for '{tag}', which answers "
                                   f"{', '.join(by_kind)} by its tag: say which it asks with "
                                   "asks=REQUEST")

    def table(self):
        surfaces = self.cli_surfaces() + self.tool_surfaces() + self.desktop_surfaces()
        cases = {}
        for request in self.s.messages.get("client", []):
            decl = request.reply
            if decl is None or not decl.subjects:
                continue
            cases[request.tag] = {
                "by": decl.by, "replies": decl.tags, "refused": decl.refused,
                "progress": decl.progress, "ends": decl.ends,
                "subjects": self.subjects(request), "answers": self.answers(request),
                "surfaces": [s for s in surfaces if request.tag in s["sends"]],
                "where": f"{decl.file}:{decl.line}"}
        # How the node answers every other request a surface makes on its way: its first reply.
        others = {}
        for request in self.s.messages.get("client", []):
            decl = request.reply
            if decl is not None and decl.tags:
                others[request.tag] = {"by": decl.by, "reply": self.message(decl.tags[0])}
        return {"cases": cases, "others": others, "surfaces": surfaces}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    paths = sorted(argv[2:])
    try:
        schema = load_schema([p for p in paths if p.endswith(".ks")])
        declarations = Declarations([p for p in paths if p.endswith(".kc")])
        text = json.dumps(Table(schema, declarations).table(), indent=1, sort_keys=True) + "\n"
    except (DeclarationError, SchemaError) as e:
        print(e, file=sys.stderr)
        return 1
    write_if_changed(argv[1], text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
