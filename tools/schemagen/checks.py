"""Checks a parsed schema before any C++ is written; each fault is `file:line: message`."""

import json
import re

from cpp_names import BUILTINS, GENERICS
from schema_parser import SchemaError

INT_RANGES = {
    "u8": (0, 2**8 - 1), "u16": (0, 2**16 - 1), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1),
    "usize": (0, 2**64 - 1), "i8": (-2**7, 2**7 - 1), "i16": (-2**15, 2**15 - 1),
    "i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1),
}
EMPTY_LITERALS = {"list": "[]", "map": "{}", "omap": "{}", "umap": "{}"}


def records_of(schema):
    """(record, tag key or None) of every record, struct variant and message payload."""
    for r in schema.records.values():
        yield r, None
    for e in schema.tagged_enums.values():
        for v in e.variants:
            if v.record:
                yield v.record, e.tag_key
    for variants in schema.messages.values():
        for v in variants:
            yield v.record, "type"


def check_type(schema, t, where):
    if t.name == "array":
        if t.length is None:
            raise SchemaError(f"{where}: 'array' takes a type and a length, as in array<u32, 4>")
        check_type(schema, t.args[0], where)
        return
    if t.name in GENERICS:
        if len(t.args) != 1:
            raise SchemaError(f"{where}: '{t.name}' takes one type, as in {t.name}<string>")
        check_type(schema, t.args[0], where)
        return
    if t.args:
        raise SchemaError(f"{where}: '{t.name}' takes no type arguments")
    if t.name not in BUILTINS and schema.declared(t.name) is None:
        raise SchemaError(f"{where}: unknown type '{t.name}'")


def check_default(schema, f, where):
    d = f.default
    if d is None:
        return
    t = f.type
    bad = SchemaError(f"{where}: default '{d}' does not fit type '{t}{'?' if f.optional else ''}'")
    if d == "none":
        if not f.optional:
            raise SchemaError(f"{where}: '= none' needs an optional field")
        return
    if d == "default":
        return
    if t.name in EMPTY_LITERALS:
        if d != EMPTY_LITERALS[t.name]:
            raise bad
        return
    if t.name == "bool":
        if d not in ("true", "false"):
            raise bad
        return
    if t.name in INT_RANGES:
        if not re.fullmatch(r"-?[0-9]+", d):
            raise bad
        lo, hi = INT_RANGES[t.name]
        if not lo <= int(d) <= hi:
            raise bad
        return
    if t.name in ("f32", "f64"):
        if not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?", d):
            raise bad
        return
    if t.name == "string":
        if not d.startswith('"'):
            raise bad
        try:
            if not isinstance(json.loads(d), str):
                raise bad
        except ValueError:
            raise bad from None
        return
    enum = schema.unit_enums.get(schema.resolve(t.name))
    if enum:
        if d not in [v.tag for v in enum.variants]:
            raise SchemaError(f"{where}: '{d}' is not a variant of {enum.name}")
        return
    raise bad


def check_record(schema, rec, tag_key):
    seen = {}
    for f in rec.fields:
        where = f"{rec.file}:{f.line}"
        check_type(schema, f.type, where)
        check_default(schema, f, where)
        if "none" in (f.omit, f.value_omit) and not f.optional:
            raise SchemaError(f"{where}: omit_none needs an optional field")
        for name in [f.key] + f.aliases:
            if name in seen:
                raise SchemaError(f"{where}: key '{name}' already names field "
                                  f"'{seen[name]}' of {rec.name}")
            seen[name] = f.key
            if tag_key is not None and name == tag_key:
                raise SchemaError(f"{where}: field '{name}' has the name of the tag key")


def check_variants(variants, owner, file):
    seen = {}
    cpp_names = {}
    for v in variants:
        where = f"{file}:{v.line}"
        for name in [v.tag] + v.aliases:
            if name in seen:
                raise SchemaError(f"{where}: variant name '{name}' already names "
                                  f"'{seen[name]}' of {owner}")
            seen[name] = v.tag
        if v.cpp_name in cpp_names:
            raise SchemaError(f"{where}: C++ name '{v.cpp_name}' already names "
                              f"'{cpp_names[v.cpp_name]}' of {owner}")
        cpp_names[v.cpp_name] = v.tag


def check(schema):
    for a in schema.aliases.values():
        if a.target in schema.aliases or schema.declared(a.target) is None:
            raise SchemaError(f"{a.file}:{a.line}: alias of unknown type '{a.target}'")
    for e in schema.unit_enums.values():
        if not e.variants:
            raise SchemaError(f"{e.file}:{e.line}: enum {e.name} has no variants")
        check_variants(e.variants, e.name, e.file)
    for e in schema.tagged_enums.values():
        if not e.variants:
            raise SchemaError(f"{e.file}:{e.line}: tagged enum {e.name} has no variants")
        check_variants(e.variants, e.name, e.file)
        for v in e.variants:
            if v.holds:
                held = schema.records.get(schema.resolve(v.holds))
                if held is None:
                    raise SchemaError(f"{e.file}:{v.line}: 'holds' names '{v.holds}', "
                                      "which is not a record")
                for f in held.fields:
                    if e.tag_key in [f.key] + f.aliases:
                        raise SchemaError(f"{e.file}:{v.line}: {held.name} has a field named "
                                          f"like the tag key '{e.tag_key}'")
    for rec, tag_key in records_of(schema):
        check_record(schema, rec, tag_key)
    for direction, variants in schema.messages.items():
        tags = schema.tag_lists.get(direction, [])
        for v in variants:
            if v.tag not in tags:
                raise SchemaError(f"{v.record.file}:{v.line}: {direction} message '{v.tag}' "
                                  f"is not in 'tags {direction}'")
    for direction, tags in schema.tag_lists.items():
        if tags[-1:] != ["unknown"]:
            raise SchemaError(f"'tags {direction}' must end with 'unknown'")
        if len(set(tags)) != len(tags):
            twice = sorted({t for t in tags if tags.count(t) > 1})
            raise SchemaError(f"'tags {direction}' lists '{twice[0]}' twice")
