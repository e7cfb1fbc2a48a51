"""Writes the C++ of a schema: the types (proto.h), their codec traits (proto_traits.h) and
the message entry points (messages.h, messages.cpp)."""

import json

from model import Record, TaggedEnum, TypeRef, Variant


BUILTINS = {
    "bool": "bool", "u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
    "u64": "std::uint64_t", "usize": "::korvel::codec::Usize", "i8": "std::int8_t",
    "i16": "std::int16_t", "i32": "std::int32_t", "i64": "std::int64_t", "f32": "float",
    "f64": "double", "string": "std::string", "uuid": "::korvel::json::Uuid",
    "timestamp": "::korvel::json::Timestamp", "json": "::korvel::json::Value",
    "bytes64": "::korvel::codec::Bytes",
}
GENERICS = {
    "list": "std::vector", "map": "::korvel::codec::StringMap", "omap": "::korvel::codec::OrderedMap",
    "umap": "::korvel::codec::UuidMap", "box": "::korvel::codec::Box", "patch": "::korvel::codec::Patch",
}
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export",
    "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected",
    "public", "register", "return", "short", "signed", "sizeof", "static", "struct", "switch",
    "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "xor", "requires", "concept",
}


class EmitError(Exception):
    pass


def cpp_string(text):
    out = ['"']
    for ch in text:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif o < 0x20 or o == 0x7F:
            out.append(f"\\x{o:02x}\"\"")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def same_bytes(text):
    """A compare of `k` (already known to have this length) with a literal; a constant length
    lets the compiler turn it into a few word compares."""
    n = len(text.encode())
    return f"std::memcmp(k.data(), {cpp_string(text)}, {n}) == 0" if n else "true"


def member_name(field):
    name = field.cpp_name or field.key
    return name + "_" if name in CPP_KEYWORDS else name


class Emitter:
    def __init__(self, schema, namespace="korvel::proto", header_dir="protocol"):
        self.s = schema
        self.namespace = namespace
        self.ns = "::" + namespace + "::"
        self.header_dir = header_dir
        # Messages exist only where the schema lists tags (not in the test schemas).
        self.with_messages = bool(schema.tag_lists)
        self.server = self.message_enum("server", "ServerMessage")
        self.client = self.message_enum("client", "ClientMessage")
        self.message_enums = (self.server, self.client) if self.with_messages else ()

    # ---- the model, completed ----

    def message_enum(self, direction, name):
        declared = {v.tag: v for v in self.s.messages.get(direction, [])}
        tags = self.s.tag_lists.get(direction, [])
        for tag in declared:
            if tag not in tags:
                raise EmitError(f"{direction} message '{tag}' is not in 'tags {direction}'")
        if tags and tags[-1] != "unknown":
            raise EmitError(f"'tags {direction}' must end with 'unknown'")
        variants = [declared[t] for t in tags if t in declared and t != "unknown"]
        unknown = Variant(tag="unknown", cpp_name="Unknown",
                          record=Record(name="Unknown", fields=[],
                                        expecting=f"struct variant {name}::Unknown"))
        variants.append(unknown)
        return TaggedEnum(name=name, tag_key="type", variants=variants, fallback="unknown",
                          all_tags=tags or ["unknown"])

    def cpp_type(self, t, where):
        if t.name in BUILTINS and not t.args:
            return BUILTINS[t.name]
        if t.name in GENERICS and len(t.args) == 1:
            return f"{GENERICS[t.name]}<{self.cpp_type(t.args[0], where)}>"
        if t.name in self.s.records or t.name in self.s.unit_enums or t.name in self.s.tagged_enums:
            return self.ns + t.name
        raise EmitError(f"{where}: unknown type '{t}'")

    def field_type(self, f, where):
        base = self.cpp_type(f.type, where)
        return f"std::optional<{base}>" if f.optional else base

    def default_expr(self, f, where):
        """The C++ value a defaulted field takes, or None."""
        d = f.default
        if d is None:
            return None
        ftype = self.field_type(f, where)
        if d == "none":
            if not f.optional:
                raise EmitError(f"{where}: '= none' needs an optional field")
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
            return f"{ftype}({d})"
        enum = self.s.unit_enums.get(f.type.name)
        if enum:
            for v in enum.variants:
                if v.tag == d:
                    return f"{self.ns}{enum.name}::{v.cpp_name}"
            raise EmitError(f"{where}: '{d}' is not a variant of {enum.name}")
        raise EmitError(f"{where}: cannot use '{d}' as a default")

    def needs_default(self, f, nested, where):
        """Whether a missing field must be set to its default in a newly constructed record.
        Top-level records hold their defaults from their member initialisers; nested ones are
        value-initialised, which is the default only for these."""
        if self.default_expr(f, where) is None:
            return False
        return nested and f.default not in ("none", "default", "[]", "{}", "false")

    def missing_rule(self, f):
        if f.default == "none":
            return "DefaultNone"
        if f.default is not None:
            return "Default"
        if f.optional or f.type.name == "patch":
            return "Optional"
        return "Required"

    # ---- dependency order of the top-level types ----

    def deps_of_type(self, t, out):
        if t.name == "box":
            return
        if t.name in self.s.records or t.name in self.s.unit_enums or t.name in self.s.tagged_enums:
            out.add(t.name)
        for a in t.args:
            self.deps_of_type(a, out)

    def deps(self, name):
        out = set()
        if name in self.s.records:
            for f in self.s.records[name].fields:
                self.deps_of_type(f.type, out)
        elif name in self.s.tagged_enums:
            for v in self.s.tagged_enums[name].variants:
                if v.holds:
                    out.add(v.holds)
                elif v.record:
                    for f in v.record.fields:
                        self.deps_of_type(f.type, out)
        out.discard(name)
        return out

    def sorted_types(self):
        done, doing, order = set(), set(), []

        def visit(n):
            if n in done:
                return
            if n in doing:
                raise EmitError(f"type '{n}' contains itself; use box<...> on the way")
            doing.add(n)
            for d in sorted(self.deps(n)):
                visit(d)
            doing.discard(n)
            done.add(n)
            order.append(n)

        for n in self.s.order:
            visit(n)
        return order

    # ---- proto.h ----

    def struct_body(self, rec, indent):
        pad = " " * indent
        lines = []
        for f in rec.fields:
            where = f"{rec.file}:{f.line}"
            init = self.default_expr(f, where)
            if indent:
                # A nested struct with member initialisers is not default-constructible inside
                # its enclosing class, which the variant needs; readers set defaults instead.
                init_text = ""
            elif init is None or init == "std::nullopt":
                init_text = "{}"
            else:
                init_text = " = " + init
            lines.append(f"{pad}  {self.field_type(f, where)} {member_name(f)}{init_text};")
        lines.append(f"{pad}  bool operator==(const {rec.name}&) const = default;")
        return lines

    def emit_record(self, rec, indent=0):
        pad = " " * indent
        return [f"{pad}struct {rec.name} {{"] + self.struct_body(rec, indent) + [f"{pad}}};"]

    def emit_tagged(self, enum):
        lines = [f"struct {enum.name} {{"]
        alts = []
        for v in enum.variants:
            if v.holds:
                alts.append(self.ns + v.holds)
            else:
                lines += self.emit_record(v.record, 2)
                alts.append(v.cpp_name)
        lines.append(f"  std::variant<{', '.join(alts)}> value;")
        lines.append(f"  bool operator==(const {enum.name}&) const = default;")
        lines.append("};")
        return lines

    def proto_h(self):
        out = ["// Generated from the protocol schema. Do not edit.", "#pragma once", "",
               "#include <cstdint>", "#include <optional>", "#include <string>",
               "#include <variant>", "#include <vector>", "", '#include "protocol/codec/types.h"',
               "", f"namespace {self.namespace} {{", ""]
        for name in self.sorted_types():
            if name in self.s.unit_enums:
                e = self.s.unit_enums[name]
                out.append(f"enum class {name} : std::uint8_t {{ "
                           + ", ".join(v.cpp_name for v in e.variants) + " };")
            elif name in self.s.records:
                out += self.emit_record(self.s.records[name])
            else:
                out += self.emit_tagged(self.s.tagged_enums[name])
            out.append("")
        for enum in self.message_enums:
            out += self.emit_tagged(enum)
            out.append("")
        out.append(f"}}  // namespace {self.namespace}")
        return "\n".join(out) + "\n"

    # ---- proto_traits.h ----

    @staticmethod
    def matcher(name_to_index, fallback):
        """A length switch, then byte compares."""
        by_len = {}
        for text, idx in name_to_index:
            by_len.setdefault(len(text.encode()), []).append((text, idx))
        lines = ["    switch (k.size()) {"]
        for n in sorted(by_len):
            lines.append(f"      case {n}:")
            entries = by_len[n]
            if len(entries) > 6 and n > 0:
                by_first = {}
                for text, idx in entries:
                    by_first.setdefault(text[0], []).append((text, idx))
                lines.append("        switch (k[0]) {")
                for ch in sorted(by_first):
                    lines.append(f"          case '{ch}':")
                    for text, idx in by_first[ch]:
                        lines.append(f"            if ({same_bytes(text)}) return {idx};")
                    lines.append("            break;")
                lines.append("        }")
            else:
                for text, idx in entries:
                    lines.append(f"        if ({same_bytes(text)}) return {idx};")
            lines.append("        break;")
        lines.append("    }")
        lines.append(f"    return {fallback};")
        return lines

    def record_traits(self, rec, cpp, nested):
        n = len(rec.fields)
        where = rec.file
        keys = ", ".join(cpp_string(f.key) for f in rec.fields)
        out = [f"template <>", f"struct RecordTraits<{cpp}> {{", f"  using T = {cpp};",
               f"  static constexpr std::size_t kFieldCount = {n};",
               f"  static constexpr std::string_view kExpecting = {cpp_string(rec.expecting)};",
               f"  static constexpr bool kClosed = {'true' if rec.closed else 'false'};",
               f"  static constexpr std::string_view kDebugName = {cpp_string(rec.name)};",
               f"  static constexpr std::array<std::string_view, {n}> kKeys{{{keys}}};",
               f"  static constexpr std::array<Missing, {n}> kMissing{{"
               + ", ".join("Missing::" + self.missing_rule(f) for f in rec.fields) + "};",
               f"  static constexpr std::array<bool, {n}> kNeedsDefault{{"
               + ", ".join("true" if self.needs_default(f, nested, f"{where}:{f.line}") else "false"
                           for f in rec.fields) + "};"]
        names = []
        for i, f in enumerate(rec.fields):
            names.append((f.key, i))
            for a in f.aliases:
                names.append((a, i))
        out.append("  static int field_of(std::string_view k) noexcept {")
        if names:
            out += self.matcher(names, -1)
        else:
            out.append("    (void)k;")
            out.append("    return -1;")
        out.append("  }")
        out.append("  template <class Src>")
        out.append("  KORVEL_READ_INLINE static bool read_field([[maybe_unused]] T& r, int i, "
                   "[[maybe_unused]] Src s, [[maybe_unused]] ReadCtx& c) {")
        out.append("    switch (i) {")
        for i, f in enumerate(rec.fields):
            out.append(f"      case {i}: return read(r.{member_name(f)}, s, c);")
        out.append("    }")
        out.append("    return true;")
        out.append("  }")
        out.append("  static void set_default([[maybe_unused]] T& r, int i) {")
        out.append("    switch (i) {")
        for i, f in enumerate(rec.fields):
            d = self.default_expr(f, f"{where}:{f.line}")
            if d is not None:
                out.append(f"      case {i}: r.{member_name(f)} = {d}; break;")
        out.append("      default: break;")
        out.append("    }")
        out.append("    (void)i;")
        out.append("  }")
        # writers
        out.append("  static void write_fields([[maybe_unused]] TextWriter& w, "
                   "[[maybe_unused]] const T& r, [[maybe_unused]] bool& first) {")
        for f in rec.fields:
            cond, val = self.presence(f, f"{rec.file}:{f.line}")
            key = cpp_string('"' + f.key + '":')
            stmt = f"write_entry(w, first, {key}, {val});"
            out.append(f"    if ({cond}) {stmt}" if cond else f"    {stmt}")
        out.append("  }")
        out.append("  static void write_fields([[maybe_unused]] json::Object& o, "
                   "[[maybe_unused]] const T& r) {")
        for f in rec.fields:
            cond, val = self.presence(f, f"{rec.file}:{f.line}")
            stmt = f"put(o, {cpp_string(f.key)}, {val});"
            out.append(f"    if ({cond}) {stmt}" if cond else f"    {stmt}")
        out.append("  }")
        out.append("  static void debug_fields([[maybe_unused]] DebugWriter& d, "
                   "[[maybe_unused]] const T& r) {")
        for f in rec.fields:
            m = "r." + member_name(f)
            if f.secret:
                out.append(f"    d.field_name({cpp_string(f.key)});")
                out.append(f"    debug_secret(d, {m});")
            else:
                out.append(f"    d.field({cpp_string(f.key)}, {m});")
        out.append("  }")
        out.append("};")
        return out

    def presence(self, f, where):
        """(condition or None, value expression) of a field on writing."""
        m = "r." + member_name(f)
        if f.type.name == "patch":
            return f"!{m}.is_keep()", m
        if f.omit == "none":
            if not f.optional:
                raise EmitError(f"{where}: omit_none needs an optional field")
            return m + ".has_value()", "*" + m
        if f.omit == "empty":
            if f.optional:
                return f"{m}.has_value() && !{m}->empty()", "*" + m
            return f"!{m}.empty()", m
        if f.omit == "false":
            return m, m
        if f.omit == "default":
            return f"!({m} == {self.default_expr(f, where)})", m
        return None, m

    def enum_traits(self, e):
        n = len(e.variants)
        tags = ", ".join(cpp_string(v.tag) for v in e.variants)
        listing = []
        index = []
        for i, v in enumerate(e.variants):
            listing.append(v.tag)
            index.append((v.tag, i))
            for a in v.aliases:
                listing.append(a)
                index.append((a, i))
        out = ["template <>", f"struct EnumTraits<{self.ns}{e.name}> {{",
               f"  static constexpr std::array<std::string_view, {n}> kTags{{{tags}}};",
               f"  static constexpr std::array<std::string_view, {len(listing)}> kNames{{"
               + ", ".join(cpp_string(x) for x in listing) + "};",
               f"  static constexpr std::array<std::string_view, {n}> kDebugNames{{"
               + ", ".join(cpp_string(v.cpp_name) for v in e.variants) + "};",
               "  static int from_name(std::string_view k) noexcept {"]
        out += self.matcher(index, -1)
        out += ["  }", "};"]
        return out

    def tagged_traits(self, e):
        cpp = self.ns + e.name
        n = len(e.variants)
        tags = ", ".join(cpp_string(v.tag) for v in e.variants)
        listing, index = [], []
        for i, v in enumerate(e.variants):
            if e.fallback and v.tag == e.fallback:
                continue
            listing.append(v.tag)
            index.append((v.tag, i))
            for a in v.aliases:
                listing.append(a)
                index.append((a, i))
        fallback = n - 1 if e.fallback else -1
        out = ["template <>", f"struct TaggedTraits<{cpp}> {{",
               f"  static constexpr std::string_view kTagKey = {cpp_string(e.tag_key)};",
               f"  static constexpr std::string_view kExpecting = "
               f"{cpp_string('internally tagged enum ' + e.name)};",
               f"  static constexpr std::size_t kVariantCount = {n};",
               f"  static constexpr std::array<std::string_view, {n}> kTags{{{tags}}};",
               f"  static constexpr std::array<std::string_view, {len(listing)}> kNames{{"
               + ", ".join(cpp_string(x) for x in listing) + "};",
               f"  static constexpr std::array<std::string_view, {n}> kDebugNames{{"
               + ", ".join(cpp_string(v.cpp_name) for v in e.variants) + "};",
               f"  static constexpr std::array<bool, {n}> kHoldsRecord{{"
               + ", ".join("true" if v.holds else "false" for v in e.variants) + "};",
               "  static int variant_of(std::string_view k) noexcept {"]
        out += self.matcher(index, fallback)
        out += ["  }", "  template <class Src>",
                f"  static bool read_variant({cpp}& out, int i, Src s, ReadCtx& c, RecordSlice slice) {{",
                "    switch (i) {"]
        for i, v in enumerate(e.variants):
            payload = self.ns + v.holds if v.holds else f"{cpp}::{v.cpp_name}"
            if e.fallback and not v.holds and not v.record.fields:
                # Messages without fields drop whatever entries they came with.
                out.append(f"      case {i}: out.value = {payload}{{}}; return true;")
            else:
                out.append(f"      case {i}: return read_payload<{payload}>(out.value, s, c, slice);")
        out += ["    }", "    (void)s;", "    (void)slice;", "    return c.fail(Error{\"unreachable variant\"});", "  }", "};"]
        return out

    def all_records(self):
        """(record, C++ name, nested) of every record and struct variant payload; the nested
        ones are declared inside their enum, without member initialisers."""
        out = []
        for name in self.sorted_types():
            if name in self.s.records:
                out.append((self.s.records[name], self.ns + name, False))
            elif name in self.s.tagged_enums:
                for v in self.s.tagged_enums[name].variants:
                    if v.record:
                        out.append((v.record, f"{self.ns}{name}::{v.cpp_name}", True))
        for enum in self.message_enums:
            for v in enum.variants:
                out.append((v.record, f"{self.ns}{enum.name}::{v.cpp_name}", True))
        return out

    def traits_h(self):
        out = ["// Generated from the protocol schema. Do not edit.", "#pragma once", "",
               "#include <array>", "#include <cstring>", "#include <string_view>", "",
               '#include "protocol/codec/debug.h"', '#include "protocol/codec/read.h"',
               '#include "protocol/codec/write.h"',
               f'#include "{self.header_dir}/proto.h"', "", "namespace korvel::codec {", ""]
        # Enum traits first: record traits name them in their readers.
        for name in self.sorted_types():
            if name in self.s.unit_enums:
                out += self.enum_traits(self.s.unit_enums[name])
                out.append("")
        for name in self.sorted_types():
            if name in self.s.tagged_enums:
                out += self.tagged_traits(self.s.tagged_enums[name])
                out.append("")
        for enum in self.message_enums:
            out += self.tagged_traits(enum)
            out.append("")
        for rec, cpp, nested in self.all_records():
            out += self.record_traits(rec, cpp, nested)
            out.append("")
        out.append("}  // namespace korvel::codec")
        return "\n".join(out) + "\n"

    # ---- messages.h / messages.cpp ----

    def tag_enum(self, enum, type_name):
        return [f"// Every tag the matcher knows, in declaration order; `Unknown` is last.",
                f"enum class {type_name} : std::uint16_t {{"]\
            + [f"  {camel_of(t)}," for t in enum.all_tags] + ["};"]

    def messages_h(self):
        out = ["// Generated from the protocol schema. Do not edit.", "#pragma once", "",
               "#include <string>", "#include <string_view>", "",
               '#include "protocol/json/buffered.h"', '#include "protocol/json/read_error.h"',
               '#include "protocol/json/value.h"', '#include "protocol/proto.h"', "",
               "namespace korvel {", ""]
        out += self.tag_enum(self.server, "ServerMessageTag")
        out.append("")
        out += self.tag_enum(self.client, "ClientMessageTag")
        out += ["",
                "using proto::ClientMessage;",
                "using proto::ServerMessage;",
                "",
                "// Maps a \"type\" string to its tag; every string it does not know is `Unknown`.",
                "ServerMessageTag server_message_tag_from_str(std::string_view tag) noexcept;",
                "ClientMessageTag client_message_tag_from_str(std::string_view tag) noexcept;",
                "std::string_view server_message_tag_name(const ServerMessage& message) noexcept;",
                "std::string_view client_message_tag_name(const ClientMessage& message) noexcept;",
                "",
                "// Reads the whole text of one node message. `doc` holds the buffered entries",
                "// while the message is read; reusing one saves allocations.",
                "json::ReadResult<ServerMessage> read_server_message(std::string_view text, json::BufferedDoc& doc);",
                "json::ReadResult<ServerMessage> read_server_message(std::string_view text);",
                "// Reads a request from its JSON text (tools and the stand-in node use this).",
                "json::ReadResult<ClientMessage> read_client_message(std::string_view text);",
                "",
                "std::string write_server_message_json(const ServerMessage& message);",
                "std::string write_client_message_json(const ClientMessage& message);",
                "json::Value server_message_to_json_value(const ServerMessage& message);",
                "// One line in the notation of the declarations, secrets redacted.",
                "std::string diagnostic_text(const ServerMessage& message);",
                "std::string diagnostic_text(const ClientMessage& message);",
                "",
                "}  // namespace korvel"]
        return "\n".join(out) + "\n"

    def messages_cpp(self):
        def tag_map(enum, type_name):
            idx = [(t, f"{type_name}::{camel_of(t)}") for t in enum.all_tags if t != "unknown"]
            return idx

        def variant_table(enum, type_name):
            positions = {v.tag: i for i, v in enumerate(enum.variants)}
            unknown = len(enum.variants) - 1
            return ", ".join(str(positions.get(t, unknown)) for t in enum.all_tags)

        out = ["// Generated from the protocol schema. Do not edit.",
               '#include "protocol/messages.h"', "", "#include <array>", "#include <cstring>", "",
               '#include "protocol/codec/message_reader.h"', '#include "protocol/proto_traits.h"', "",
               "namespace korvel {", "",
               "namespace {", ""]
        for enum, type_name in ((self.server, "ServerMessageTag"), (self.client, "ClientMessageTag")):
            out.append(f"constexpr std::array<std::uint16_t, {len(enum.all_tags)}> k{type_name}Variant{{"
                       f"{variant_table(enum, type_name)}}};")
        out += ["", "std::uint32_t server_variant_of(std::string_view tag) {",
                "  return kServerMessageTagVariant[static_cast<std::size_t>(server_message_tag_from_str(tag))];",
                "}", "",
                "std::uint32_t client_variant_of(std::string_view tag) {",
                "  return kClientMessageTagVariant[static_cast<std::size_t>(client_message_tag_from_str(tag))];",
                "}", "", "}  // namespace", ""]
        for enum, type_name, fn in ((self.server, "ServerMessageTag", "server_message_tag_from_str"),
                                    (self.client, "ClientMessageTag", "client_message_tag_from_str")):
            out.append(f"{type_name} {fn}(std::string_view k) noexcept {{")
            out += self.matcher(tag_map(enum, type_name), f"{type_name}::Unknown")
            out.append("}")
            out.append("")
        out += [
            "std::string_view server_message_tag_name(const ServerMessage& m) noexcept {",
            "  return codec::TaggedTraits<ServerMessage>::kTags[m.value.index()];",
            "}",
            "",
            "std::string_view client_message_tag_name(const ClientMessage& m) noexcept {",
            "  return codec::TaggedTraits<ClientMessage>::kTags[m.value.index()];",
            "}",
            "",
            "json::ReadResult<ServerMessage> read_server_message(std::string_view text, json::BufferedDoc& doc) {",
            "  return codec::read_message<ServerMessage>(text, server_variant_of, doc);",
            "}",
            "",
            "json::ReadResult<ServerMessage> read_server_message(std::string_view text) {",
            "  json::BufferedDoc doc;",
            "  return read_server_message(text, doc);",
            "}",
            "",
            "json::ReadResult<ClientMessage> read_client_message(std::string_view text) {",
            "  json::BufferedDoc doc;",
            "  return codec::read_message<ClientMessage>(text, client_variant_of, doc);",
            "}",
            "",
            "std::string write_server_message_json(const ServerMessage& m) { return codec::to_json_text(m); }",
            "",
            "std::string write_client_message_json(const ClientMessage& m) { return codec::to_json_text(m); }",
            "",
            "json::Value server_message_to_json_value(const ServerMessage& m) { return codec::to_json_value(m); }",
            "",
            "std::string diagnostic_text(const ServerMessage& m) { return codec::diagnostic_text(m); }",
            "",
            "std::string diagnostic_text(const ClientMessage& m) { return codec::diagnostic_text(m); }",
            "",
            "}  // namespace korvel",
        ]
        return "\n".join(out) + "\n"


def camel_of(tag):
    return "".join(p[:1].upper() + p[1:] for p in tag.split("_"))
