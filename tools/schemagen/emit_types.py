"""Writes a family's types header: plain structs and enums, and the declarations of their
readers, writers and printers (defined out of line in the family's source file)."""

from cpp_names import member_name, snake

ROADS = ("codec::BufSrc", "codec::ValSrc", "codec::MessageTextSrc")
# The road of whole documents, whose readers only the types read as documents get (see
# Layout.documents).
DOCUMENT_ROAD = "codec::DocumentTextSrc"


def roads(document):
    return ROADS + (DOCUMENT_ROAD,) if document else ROADS


def generated_banner(stem):
    return f"// Generated from the protocol schema ({stem}.ks). Do not edit."


def record_functions(name, in_variant, whole, document=False):
    """Declarations (without `;`) of a record's functions; `name` as seen in its namespace."""
    out = []
    if whole:
        out += [f"bool read({name}& out, {road} s, codec::ReadCtx& c)" for road in roads(document)]
        out += [f"void write_text(json::TextWriter& w, const {name}& v)",
                f"json::Value to_json_value(const {name}& v)"]
    if in_variant:
        out += [f"bool read_in_variant({name}& out, {road} s, codec::ReadCtx& c, "
                "codec::RecordSlice slice)" for road in ROADS]
        out += [f"void write_fields(json::TextWriter& w, const {name}& v)",
                f"void write_fields(json::Object& o, const {name}& v)"]
    out.append(f"void debug(codec::DebugWriter& d, const {name}& v)")
    return out


def unit_enum_functions(name, document=False):
    return ([f"std::string_view wire_name({name} v) noexcept",
             f"std::string_view debug_name({name} v) noexcept"]
            + [f"bool read({name}& out, {road} s, codec::ReadCtx& c)" for road in roads(document)]
            + [f"void write_text(json::TextWriter& w, {name} v)",
               f"json::Value to_json_value({name} v)",
               f"void debug(codec::DebugWriter& d, {name} v)"])


def tagged_functions(name, document=False):
    return ([f"bool read({name}& out, {road} s, codec::ReadCtx& c)" for road in roads(document)]
            + [f"void write_text(json::TextWriter& w, const {name}& v)",
               f"json::Value to_json_value(const {name}& v)",
               f"void debug(codec::DebugWriter& d, const {name}& v)"])


class TypesEmitter:
    def __init__(self, schema, layout, types, header_dir):
        self.s = schema
        self.layout = layout
        self.t = types
        self.header_dir = header_dir

    def struct(self, rec):
        lines = [f"struct {rec.name} {{"]
        for f in rec.fields:
            lines.append(f"  {self.t.field_type(f)} {member_name(f)}{self.t.member_init(f)};")
        lines.append(f"  bool operator==(const {rec.name}&) const = default;")
        lines.append("};")
        return lines

    def unit_enum(self, e):
        base = "std::uint8_t" if len(e.variants) <= 256 else "std::uint16_t"
        return [f"enum class {e.name} : {base} {{ "
                + ", ".join(v.cpp_name for v in e.variants) + " };"]

    def tagged(self, e, payload_ns, variants, extra_members=()):
        """The variant payloads in a namespace of their own, then the enum naming them."""
        out = []
        own = [v for v in variants if v.record]
        if own:
            out.append(f"namespace {payload_ns} {{")
            for v in own:
                out += self.struct(v.record)
            out.append(f"}}  // namespace {payload_ns}")
            out.append("")
        out.append(f"struct {e} {{")
        alts = []
        for v in variants:
            if v.record:
                out.append(f"  using {v.cpp_name} = {payload_ns}::{v.cpp_name};")
                alts.append(v.cpp_name)
            else:
                alts.append(self.t.ns + self.s.resolve(v.holds))
        out += list(extra_members)
        out.append(f"  std::variant<{', '.join(alts)}> value;")
        out.append(f"  bool operator==(const {e}&) const = default;")
        out.append("};")
        return out

    def payload_namespace(self, enum_name, variants):
        lines = [f"namespace {snake(enum_name)} {{"]
        for v in variants:
            lines += self.struct(v.record)
        lines.append(f"}}  // namespace {snake(enum_name)}")
        return lines

    def declarations(self, stem):
        out = [f"// Readers, writers and printers, defined in {stem}.cpp."]
        for name in self.layout.by_family[stem]:
            document = name in self.layout.documents
            if name in self.s.unit_enums:
                out += [d + ";" for d in unit_enum_functions(name, document)]
            elif name in self.s.records:
                out += [d + ";" for d in record_functions(name, name in self.layout.held, True,
                                                          document)]
            else:
                e = self.s.tagged_enums[name]
                out += [d + ";" for d in tagged_functions(name, document)]
                out += self.payload_declarations(snake(name), [v for v in e.variants if v.record])
        for direction, enum_name in (("server", "ServerMessage"), ("client", "ClientMessage")):
            out += self.payload_declarations(snake(enum_name),
                                             self.layout.messages_by_family[stem][direction])
        return out

    def payload_declarations(self, ns, variants):
        if not variants:
            return []
        out = [f"namespace {ns} {{"]
        for v in variants:
            out += [d + ";" for d in record_functions(v.record.name, True, False)]
        out.append(f"}}  // namespace {ns}")
        return out

    def header(self, stem):
        out = [generated_banner(stem), "#pragma once", "", "#include <array>", "#include <cstdint>",
               "#include <optional>", "#include <string>", "#include <string_view>",
               "#include <variant>", "#include <vector>", "",
               '#include "protocol/codec/declare.h"', '#include "protocol/codec/types.h"']
        out += [f'#include "{self.header_dir}/{d}.h"' for d in sorted(self.layout.family_deps[stem])]
        out += ["", f"namespace {self.t.namespace} {{", ""]
        boxed = self.layout.boxed_by_family[stem]
        if boxed:
            # A boxed type may be named before its own declaration (a variant that holds a list
            # of its enum).
            out += [f"struct {name};" for name in boxed] + [""]
        for name in self.layout.by_family[stem]:
            if name in self.s.unit_enums:
                out += self.unit_enum(self.s.unit_enums[name])
            elif name in self.s.records:
                out += self.struct(self.s.records[name])
            else:
                e = self.s.tagged_enums[name]
                out += self.tagged(name, snake(name), e.variants)
            out.append("")
        for a in self.layout.aliases_by_family[stem]:
            out.append(f"using {a.name} = {a.target};")
            out.append("")
        for direction, enum_name in (("server", "ServerMessage"), ("client", "ClientMessage")):
            variants = self.layout.messages_by_family[stem][direction]
            if variants:
                out += self.payload_namespace(enum_name, variants)
                out.append("")
        out += self.declarations(stem)
        out += ["", f"}}  // namespace {self.t.namespace}"]
        out += self.document_marks(stem)
        return "\n".join(out) + "\n"

    def document_marks(self, stem):
        """The family's types marked `document`, which read_json_text_document takes."""
        marked = [n for n in self.layout.by_family[stem]
                  if getattr(self.s.declared(n), "document", False)]
        if not marked:
            return []
        return (["", "namespace korvel::codec {"]
                + [f"template <>\ninline constexpr bool kReadAsDocument<{self.t.ns}{n}> = true;"
                   for n in marked]
                + ["}  // namespace korvel::codec"])
