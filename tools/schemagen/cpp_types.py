"""C++ spellings of field types, defaults and presence rules, shared by the emitters."""

import json

from cpp_names import BUILTINS, GENERICS, cpp_string, member_name


class CppTypes:
    def __init__(self, schema, namespace):
        self.s = schema
        self.namespace = namespace
        self.ns = "::" + namespace + "::"

    def cpp_type(self, t):
        if t.name in BUILTINS and not t.args:
            return BUILTINS[t.name]
        if t.name == "array":
            return f"std::array<{self.cpp_type(t.args[0])}, {t.length}>"
        if t.name in GENERICS:
            return f"{GENERICS[t.name]}<{self.cpp_type(t.args[0])}>"
        return self.ns + self.s.resolve(t.name)

    def field_type(self, f):
        base = self.cpp_type(f.type)
        return f"std::optional<{base}>" if f.optional else base

    def default_expr(self, f):
        """The C++ value of a field's default, or None (the checks have vetted the literal)."""
        d = f.default
        if d is None:
            return None
        ftype = self.field_type(f)
        if d == "none":
            return "std::nullopt"
        if d in ("default", "[]", "{}"):
            return f"{ftype}{{}}"
        if d in ("true", "false"):
            return d
        if d.startswith('"'):
            return f"{ftype}({cpp_string(json.loads(d))})"
        if d[0] in "-0123456789":
            if f.type.name in ("f32", "f64") and not any(c in d for c in ".eE"):
                d += ".0"
            return f"{ftype}({d})" if f.optional else d
        enum = self.s.unit_enums[self.s.resolve(f.type.name)]
        for v in enum.variants:
            if v.tag == d:
                return f"{self.ns}{enum.name}::{v.cpp_name}"
        raise AssertionError(d)

    def member_init(self, f):
        """What a struct member starts as, so that a value built in code holds its defaults."""
        init = self.default_expr(f)
        if init is None or init == "std::nullopt" or init.endswith("{}"):
            return "{}"
        return " = " + init

    def missing_rule(self, f):
        if f.default == "none":
            return "DefaultNone"
        if f.default is not None:
            return "Default"
        if f.optional or f.type.name == "patch":
            return "Optional"
        return "Required"

    def presence(self, f, value_road=False):
        """(condition or None, value expression) of a field on writing; on the value road a
        field's own rule for that road takes the place of its rule for both."""
        m = "r." + member_name(f)
        if f.type.name == "patch":
            return f"!{m}.is_keep()", m
        omit = f.omit
        if value_road and f.value_omit is not None:
            omit = None if f.value_omit == "always" else f.value_omit
        if omit == "none":
            return m + ".has_value()", "*" + m
        if omit == "empty":
            if f.optional:
                return f"{m}.has_value() && !{m}->empty()", "*" + m
            return f"!{m}.empty()", m
        if omit == "false":
            return m, m
        if omit == "default":
            return f"!({m} == {self.default_expr(f)})", m
        return None, m
