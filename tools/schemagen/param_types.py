"""The types of desktop command parameters and agent tool properties: schema types, read by the
protocol's value road. A parameter may take any declared record or enum, a list, fixed array or
map of them, and every scalar kind of the schema (u8 ... u64, i8 ... i64, f32, f64, string, uuid,
timestamp, bytes64, json); list<u8> is a byte array. This stage checks a type against the
schema, spells it in C++, names the headers that declare it and gives its JSON schema type."""

from cpp_names import BUILTINS
from cpp_types import CppTypes
from declaration_error import DeclarationError
from model import Schema
from schema_parser import SchemaError, parse_files, parse_type

# The containers a parameter may be; box and patch are shapes of record fields only.
CONTAINERS = ("list", "array", "map", "omap", "umap")
INTEGERS = ("u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64")
JSON_TYPES = {"bool": "boolean", "f32": "number", "f64": "number", "string": "string",
              "uuid": "string", "timestamp": "string", "bytes64": "string", "json": "object",
              **{name: "integer" for name in INTEGERS}}


def load_schema(paths):
    """The protocol schema the parameter types name; an empty one when there are no files."""
    if not paths:
        return Schema()
    try:
        return parse_files(sorted(paths))
    except SchemaError as e:
        raise DeclarationError(str(e)) from e


class ParamTypes:
    def __init__(self, schema, header_dir="protocol", namespace="korvel::proto"):
        self.s = schema
        self.header_dir = header_dir
        self.cpp = CppTypes(schema, namespace)

    def parse(self, text, where):
        """The type a parameter row names, checked against the schema."""
        try:
            t = parse_type(text, where)
        except SchemaError as e:
            raise DeclarationError(str(e)) from e
        self.check(t, text, where)
        return t

    def check(self, t, text, where):
        if t.args:
            if t.name not in CONTAINERS:
                raise DeclarationError(f"{where}: '{t.name}<...>' is no parameter type; use "
                                       f"one of {', '.join(CONTAINERS)}")
            for arg in t.args:
                self.check(arg, text, where)
        elif t.name not in BUILTINS and self.s.declared(t.name) is None:
            raise DeclarationError(f"{where}: unknown type '{t.name}' in '{text}'")

    def cpp_type(self, t):
        return self.cpp.cpp_type(t)

    def headers(self, t):
        """The headers that declare the types `t` names."""
        out = set()
        if t.name not in BUILTINS and t.name not in CONTAINERS:
            out.add(f"{self.header_dir}/{self.s.declared(t.name).family}.h")
        for arg in t.args:
            out |= self.headers(arg)
        return out

    def is_signed(self, t):
        return t.name.startswith("i") and t.name in INTEGERS

    def json_type(self, t):
        """The JSON schema "type" of a value of `t`."""
        if t.name in ("list", "array"):
            return "array"
        if t.name in CONTAINERS:
            return "object"
        if t.name in JSON_TYPES:
            return JSON_TYPES[t.name]
        return "string" if self.s.resolve(t.name) in self.s.unit_enums else "object"
