"""Writes a family's codec: the traits of its types (an internal header that only the family's
own sources include) and their readers, writers and printers, each defined once and out of line,
in source files that compile in parallel: the buffered and JSON-value roads, the streaming
road, and the writers and printers. Inlining for speed stays within one record's reader; other
records are called."""

from dataclasses import dataclass

from cpp_names import BUILTINS, cpp_string, json_text, matcher, member_name, snake
from emit_types import generated_banner, record_functions, tagged_functions, \
    unit_enum_functions

PARTS = ("read", "stream", "write")
# About how many fields one generated source of each part reads or writes: its compile time
# follows them, and the streaming road costs the most per field.
SOURCE_WEIGHT = {"read": 100, "stream": 60, "write": 120}
# Unit enums of up to this many variants write a field's entry as a block picked from a table
# (one per field, of the variants' count times 16 or 32 bytes).
ENUM_BLOCKS_MAX = 16
# Field types whose text has a bound (kTextBound in protocol/codec/write.h).
BOUNDED_BUILTINS = {"bool", "u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64", "uuid",
                    "timestamp"}


@dataclass
class Unit:
    """The definitions of one type, in the namespace they go in."""
    namespace: str
    lines: list
    weight: int


def record_weight(rec):
    return len(rec.fields) + 1


def part_of(definition):
    """Which source file a definition goes to."""
    if definition.startswith("bool read"):
        return "stream" if "TextSrc s" in definition else "read"
    return "write"



def padded_texts(texts):
    """(width, table) of JSON texts kept in blocks of one width, a multiple of 16 bytes, to be
    copied whole and picked by index (json::PaddedTexts)."""
    width = max(16, -(-max(len(t.encode()) for t in texts) // 16) * 16)
    table = ", ".join(cpp_string(t) for t in texts)
    return width, f"json::padded_texts<{width}, {len(texts)}>({{{table}}})"


def tagged_traits(cpp, e, variants, read_variant_body=None):
    """TaggedTraits of an internally tagged enum (messages included: their enum has a fallback
    variant that every unknown tag reads as, and their own way of holding the payload)."""
    n = len(variants)
    listing, index = [], []
    for i, v in enumerate(variants):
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
           f"  static constexpr std::array<std::string_view, {n}> kTags{{"
           + ", ".join(cpp_string(v.tag) for v in variants) + "};",
           "  static constexpr auto kOpenings = "
           + padded_texts(["{" + json_text(e.tag_key) + ":" + json_text(v.tag)
                           for v in variants])[1] + ";",
           f"  static constexpr std::array<std::string_view, {len(listing)}> kNames{{"
           + ", ".join(cpp_string(x) for x in listing) + "};",
           f"  static constexpr std::array<std::string_view, {n}> kDebugNames{{"
           + ", ".join(cpp_string(v.cpp_name) for v in variants) + "};",
           f"  static constexpr std::array<bool, {n}> kHoldsRecord{{"
           + ", ".join("true" if v.holds else "false" for v in variants) + "};",
           "  static int variant_of(std::string_view k) noexcept {"]
    out += matcher(index, fallback)
    out += ["  }", "  template <class Src>",
            f"  static bool read_variant({cpp}& out, int i, Src s, ReadCtx& c, RecordSlice slice) {{"]
    out += read_variant_body if read_variant_body is not None else variant_switch(e, variants)
    out += ["  }", "};"]
    return out


def variant_switch(e, variants):
    out = ["    switch (i) {"]
    for i, v in enumerate(variants):
        if v.holds or v.record.fields:
            out.append(f"      case {i}: return read_in_variant(out.value.template emplace<{i}>(), "
                       "s, c, slice);")
        elif e.fallback:
            # Messages without fields drop whatever entries they came with.
            out.append(f"      case {i}: out.value.template emplace<{i}>(); return true;")
        else:
            out.append(f"      case {i}:")
            out.append("        if (!read_unit_variant(s, c, slice)) return false;")
            out.append(f"        out.value.template emplace<{i}>();")
            out.append("        return true;")
    return out + ["    }", "    (void)s;", "    (void)slice;",
                  '    return unreachable_variant(c);']


# The envelope's tables: the payloads' special members, copying, comparing, and one table a road
# (see codec/envelope.h), each (suffix, entry type, entry of a payload type given whether it has
# fields).
PAYLOAD_TABLES = (
    ("ops", "codec::PayloadOps", lambda t, fields: f"codec::payload_ops<{t}>()"),
    ("copy", "codec::CopyPayloadFn", lambda t, fields: f"&codec::copy_payload<{t}>"),
    ("equal", "codec::EqualPayloadFn", lambda t, fields: f"&codec::equal_payloads<{t}>"),
    ("read_buffered", "codec::ReadPayloadFn<codec::BufSrc>",
     lambda t, fields: f"codec::payload_reader<{t}, {fields}, codec::BufSrc>()"),
    ("read_value", "codec::ReadPayloadFn<codec::ValSrc>",
     lambda t, fields: f"codec::payload_reader<{t}, {fields}, codec::ValSrc>()"),
    ("read_streaming", "codec::ReadPayloadFn<codec::MessageTextSrc>",
     lambda t, fields: f"codec::payload_reader<{t}, {fields}, codec::MessageTextSrc>()"),
    ("write_text", "codec::WriteTextFn", lambda t, fields: f"&codec::write_payload_text<{t}>"),
    ("write_value", "codec::WriteValueFn", lambda t, fields: f"&codec::write_payload_value<{t}>"),
    ("debug", "codec::DebugFn", lambda t, fields: f"&codec::debug_payload<{t}>"),
)


def payload_entry(payload_ns, suffix, cpp_name):
    """The name of one payload's entry in one of the envelope's tables."""
    return f"{payload_ns}_{suffix}_{cpp_name}"


# The envelope's entries and tables are the program's own: a program that exports its symbols
# (the desktop back end) keeps these thousands out of its dynamic symbol table.
HIDDEN = ("#pragma GCC visibility push(hidden)", "#pragma GCC visibility pop")


def payload_entries(payload_ns, variants):
    """The envelope's table entries of a family's payloads of one direction, one variable each,
    so that a program's tables take the payloads it carries and leave the others out."""
    out = [HIDDEN[0]]
    for suffix, entry_type, entry in PAYLOAD_TABLES:
        for v in variants:
            name = payload_entry(payload_ns, suffix, v.cpp_name)
            value = entry(f"{payload_ns}::{v.cpp_name}", str(bool(v.record.fields)).lower())
            out += [f"extern const {entry_type} {name};",
                    f"constinit const {entry_type} {name}{{{value}}};"]
    return out + [HIDDEN[1]]


def tagged_definitions(name, document):
    functions = tagged_functions(name, document)
    reads = [f"{d} {{ return codec::read_tagged(out, s, c); }}" for d in functions[:-3]]
    w, v, d = functions[-3:]
    return reads + [f"{w} {{ codec::write_tagged_text(w, v); }}",
                    f"{v} {{ return codec::tagged_to_json_value(v); }}",
                    f"{d} {{ codec::debug_tagged(d, v); }}"]


def record_definitions(name, in_variant, whole, document=False):
    out = []
    for decl in record_functions(name, in_variant, whole, document):
        if decl.startswith("bool read("):
            body = "return codec::read_record(out, s, c);"
        elif decl.startswith("bool read_in_variant("):
            body = "return codec::read_record(out, s, c, slice);"
        elif decl.startswith("void write_text("):
            body = "codec::write_record_text(w, v);"
        elif decl.startswith("json::Value to_json_value("):
            body = "return codec::record_to_json_value(v);"
        elif decl.startswith("void write_fields(json::TextWriter"):
            body = f"codec::RecordTraits<{name}>::write_fields(w, v);"
        elif decl.startswith("void write_fields(json::Object"):
            body = f"codec::RecordTraits<{name}>::write_fields(o, v);"
        else:
            body = "codec::debug_record(d, v);"
        out.append(f"{decl} {{ {body} }}")
    return out


class CodecEmitter:
    def __init__(self, schema, layout, types, header_dir):
        self.s = schema
        self.layout = layout
        self.t = types
        self.header_dir = header_dir
        self.ns = types.ns

    def record_traits(self, rec, cpp, renewed=False):
        n = len(rec.fields)
        keys = ", ".join(cpp_string(f.key) for f in rec.fields)
        out = ["template <>", f"struct RecordTraits<{cpp}> {{", f"  using T = {cpp};",
               f"  static constexpr std::size_t kFieldCount = {n};",
               f"  static constexpr std::string_view kExpecting = {cpp_string(rec.expecting)};",
               f"  static constexpr bool kClosed = {'true' if rec.closed else 'false'};",
               f"  static constexpr std::string_view kDebugName = {cpp_string(rec.name)};",
               f"  static constexpr std::array<std::string_view, {n}> kKeys{{{keys}}};",
               f"  static constexpr std::array<Missing, {n}> kMissing{{"
               + ", ".join("Missing::" + self.t.missing_rule(f) for f in rec.fields) + "};"]
        names = []
        for i, f in enumerate(rec.fields):
            names.append((f.key, i))
            names += [(a, i) for a in f.aliases]
        out.append("  static int field_of(std::string_view k) noexcept {")
        if names:
            out += matcher(names, -1)
        else:
            out += ["    (void)k;", "    return -1;"]
        out += ["  }", "  template <class Src>",
                "  KORVEL_READ_INLINE static bool read_field([[maybe_unused]] T& r, int i, "
                "[[maybe_unused]] Src s, [[maybe_unused]] ReadCtx& c) {",
                "    switch (i) {"]
        for i, f in enumerate(rec.fields):
            out.append(f"      case {i}: return read(r.{member_name(f)}, s, c);")
        out += ["    }", "    return true;", "  }"]
        if renewed:
            out += ["  // Every field back to its default, keeping the storage its strings and lists "
                    "hold.", "  static void renew(T& r);"]
        out += ["  static void write_fields([[maybe_unused]] TextWriter& w, "
                "[[maybe_unused]] const T& r) {"]
        out += self.text_field_writes(rec)
        out += ["  }", "  static void write_fields([[maybe_unused]] json::Object& o, "
                "[[maybe_unused]] const T& r) {"]
        # Into a JSON value the keys go in byte order, so that each one is added at the end.
        out += self.field_writes(rec, lambda f, val: f"put(o, {cpp_string(f.key)}, {val});",
                                 value_road=True)
        out += ["  }", "  static void debug_fields([[maybe_unused]] DebugWriter& d, "
                "[[maybe_unused]] const T& r) {"]
        for f in rec.fields:
            m = "r." + member_name(f)
            if f.secret:
                out.append(f"    d.field_name({cpp_string(f.key)});")
                out.append(f"    debug_secret(d, {m});")
            else:
                out.append(f"    d.field({cpp_string(f.key)}, {m});")
        out += ["  }", "};"]
        return out

    def own_record(self, f, stem):
        """The record a field holds itself (no list, option or box around it), where its traits
        are the family's own; else None."""
        if f.optional or f.type.args or f.type.name in BUILTINS:
            return None
        name = self.s.resolve(f.type.name)
        if name in self.s.records and name in self.layout.by_family[stem]:
            return name
        return None

    def renewed_records(self, stem, payloads):
        """{C++ type: record} of the records a payload renews where it is (see renew in
        protocol/codec/payload_ops.h): the payloads with fields, and the family's records they
        hold themselves, however deep."""
        out = {}
        todo = [(cpp, rec) for cpp, rec in payloads if rec.fields]
        while todo:
            cpp, rec = todo.pop(0)
            if cpp in out:
                continue
            out[cpp] = rec
            for f in rec.fields:
                name = self.own_record(f, stem)
                if name is not None and self.s.records[name].fields:
                    todo.append((self.ns + name, self.s.records[name]))
        return out

    def renew_definition(self, cpp, rec, stem):
        out = [f"inline void RecordTraits<{cpp}>::renew({cpp}& r) {{"]
        for f in rec.fields:
            m = "r." + member_name(f)
            init = self.t.member_init(f)
            nested = self.own_record(f, stem)
            if init != "{}":
                out.append(f"  {m}{init};")
            elif f.optional:
                out.append(f"  {m}.reset();")
            elif f.type.name in ("string", "list", "map", "umap"):
                out.append(f"  {m}.clear();")
            elif nested is not None and self.s.records[nested].fields:
                out.append(f"  RecordTraits<{self.ns}{nested}>::renew({m});")
            else:
                out.append(f"  {m} = {{}};")
        return out + ["}"]

    def enum_blocks(self, f, val):
        """(width, table) of a unit enum field's entries, key and value together, as blocks of
        a fixed width to pick from by the value, or None."""
        if f.type.args or f.type.name in BUILTINS or (f.optional and val.startswith("r.")):
            return None
        enum = self.s.unit_enums.get(self.s.resolve(f.type.name))
        if enum is None or len(enum.variants) > ENUM_BLOCKS_MAX:
            return None
        key = ',' + json_text(f.key) + ':'
        width, table = padded_texts([key + json_text(v.tag) for v in enum.variants])
        return (width, table) if width <= 32 else None

    def bounded_entry(self, f, val, name):
        """(declarations, room, statement) that write a field at the cursor `p` in a run, given
        room for it beforehand: a field whose text has a bound, or a string, whose short texts
        fit the room (the statement is a function of the room the rest of the run needs, which
        a longer text checks again); None for any other field."""
        blocks = self.enum_blocks(f, val)
        if blocks is not None:
            width, table = blocks
            return ([f"static constexpr auto {name} = {table};"], str(width),
                    lambda rest: f"p = json::put_padded(p, {name}, "
                                 f"static_cast<std::size_t>({val}));")
        key = ',' + json_text(f.key) + ':'
        if not f.type.args and f.type.name == "string":
            return ([], f"{len(key.encode())} + TextWriter::kShortPlainRoom",
                    lambda rest: f"p = put_entry(w, p, {cpp_string(key)}, {val}, {rest});")
        if f.type.args or f.type.name not in BOUNDED_BUILTINS:
            return None
        cpp = BUILTINS[f.type.name]
        if f.optional and val.startswith("r."):
            cpp = f"std::optional<{cpp}>"
        return ([], f"{len(key.encode())} + kTextBound<{cpp}>",
                lambda rest: f"p = put_entry(p, {cpp_string(key)}, {val});")

    def text_field_writes(self, rec):
        """The writes of the compact text: a run of fields whose texts have a bound, or are
        strings, checks the room once for all of them and writes at a cursor of its own; every
        other field is one write, an enum's entry a block picked from a table."""
        fields = []
        for f in rec.fields:
            cond, val = self.t.presence(f)
            fields.append((f, cond, val, self.bounded_entry(f, val, f"k{len(fields)}")))
        out = []
        i = 0
        while i < len(fields):
            end = i
            while end < len(fields) and fields[end][3] is not None:
                end += 1
            if end - i >= 2:
                run = fields[i:end]
                out.append("    {")
                for _, _, _, (decls, _, _) in run:
                    out += ["      " + d for d in decls]
                rooms = [entry[1] for _, _, _, entry in run]
                out.append(f"      char* p = w.room({' + '.join(rooms)});")
                for k, (_, cond, _, (_, _, stmt)) in enumerate(run):
                    stmt = stmt(" + ".join(rooms[k + 1:]) or "0")
                    out.append(f"      if ({cond}) {stmt}" if cond else f"      {stmt}")
                out += ["      w.advance_to(p);", "    }"]
                i = end
                continue
            f, cond, val, _ = fields[i]
            blocks = self.enum_blocks(f, val)
            if blocks is not None:
                stmt = (f"{{ static constexpr auto kBlocks = {blocks[1]}; "
                        f"w.raw_padded(kBlocks, static_cast<std::size_t>({val})); }}")
            else:
                stmt = f"write_entry(w, {cpp_string(',' + json_text(f.key) + ':')}, {val});"
            out.append(f"    if ({cond}) {stmt}" if cond else f"    {stmt}")
            i += 1
        return out

    def field_writes(self, rec, statement, value_road=False):
        """One write a field, under the field's presence rule on its road."""
        out = []
        fields = sorted(rec.fields, key=lambda f: f.key.encode()) if value_road else rec.fields
        for f in fields:
            cond, val = self.t.presence(f, value_road)
            stmt = statement(f, val)
            out.append(f"    if ({cond}) {stmt}" if cond else f"    {stmt}")
        return out

    def enum_traits(self, e):
        n = len(e.variants)
        listing, index = [], []
        for i, v in enumerate(e.variants):
            listing.append(v.tag)
            index.append((v.tag, i))
            for a in v.aliases:
                listing.append(a)
                index.append((a, i))
        out = ["template <>", f"struct EnumTraits<{self.ns}{e.name}> {{",
               f"  static constexpr std::array<std::string_view, {n}> kTags{{"
               + ", ".join(cpp_string(v.tag) for v in e.variants) + "};",
               f"  static constexpr std::array<std::string_view, {n}> kQuotedTags{{"
               + ", ".join(cpp_string(json_text(v.tag)) for v in e.variants) + "};",
               f"  static constexpr std::array<std::string_view, {len(listing)}> kNames{{"
               + ", ".join(cpp_string(x) for x in listing) + "};",
               f"  static constexpr std::array<std::string_view, {n}> kDebugNames{{"
               + ", ".join(cpp_string(v.cpp_name) for v in e.variants) + "};",
               f"  static constexpr bool kIndexed = {'true' if e.indexed else 'false'};",
               "  static int from_name(std::string_view k) noexcept {"]
        out += matcher(index, -1)
        out += ["  }", "};"]
        return out

    def unit_enum_definitions(self, e):
        name = e.name
        traits = f"codec::EnumTraits<{name}>"
        decls = unit_enum_functions(name, name in self.layout.documents)
        out = [f"{decls[0]} {{ return {traits}::kTags[static_cast<std::size_t>(v)]; }}",
               f"{decls[1]} {{ return {traits}::kDebugNames[static_cast<std::size_t>(v)]; }}"]
        out += [f"{d} {{ return codec::read_unit_enum(out, s, c); }}" for d in decls[2:-3]]
        out += [f"{decls[-3]} {{ w.raw_picked({traits}::kQuotedTags[static_cast<std::size_t>(v)]); }}",
                f"{decls[-2]} {{ return json::Value(wire_name(v)); }}",
                f"{decls[-1]} {{ d.out() += debug_name(v); }}"]
        return out

    def traits_header(self, stem):
        traits = self.traits(stem)
        out = [generated_banner(stem), "#pragma once", "", "#include <array>", "#include <cstring>",
               "#include <string_view>", "", f'#include "{self.header_dir}/{stem}.h"',
               '#include "protocol/codec/engine.h"', ""]
        if traits:
            out += ["namespace korvel::codec {", ""] + traits + ["}  // namespace korvel::codec"]
        return "\n".join(out) + "\n"

    def sources(self, stem):
        """{file stem: text} of the family's definitions: per part, in sources of about
        SOURCE_WEIGHT[part] fields each, so that no one file holds a large family."""
        out = {}
        units = self.definitions(stem)
        for part in PARTS:
            chunks = [[]]
            weight = 0
            for unit in units:
                lines = [line for line in unit.lines if part_of(line) == part]
                if not lines:
                    continue
                if chunks[-1] and weight + unit.weight > SOURCE_WEIGHT[part]:
                    chunks.append([])
                    weight = 0
                chunks[-1].append((unit.namespace, lines))
                weight += unit.weight
            for k, chunk in enumerate(chunks):
                name = f"{stem}_{part}" + (f"_{k + 1}" if k else "")
                out[name] = self.source_text(stem, chunk)
        return out

    def source_text(self, stem, chunk):
        out = [generated_banner(stem), f'#include "{self.header_dir}/detail/{stem}_traits.h"', "",
               f"namespace {self.t.namespace} {{", ""]
        for namespace, lines in chunk:
            if namespace:
                out += [f"namespace {namespace} {{"] + lines + [f"}}  // namespace {namespace}", ""]
            else:
                out += lines + [""]
        out.append(f"}}  // namespace {self.t.namespace}")
        return "\n".join(out) + "\n"

    def traits(self, stem):
        return self._collect(stem)[0]

    def definitions(self, stem):
        return self._collect(stem)[1]

    def _collect(self, stem):
        """The traits, and the definitions as units of one type each."""
        names = self.layout.by_family[stem]
        messages = self.layout.messages_by_family[stem]
        renewed = self.renewed_records(stem, [
            (f"{self.ns}{snake(enum_name)}::{v.cpp_name}", v.record)
            for enum_name, direction in (("ServerMessage", "server"), ("ClientMessage", "client"))
            for v in messages[direction]])
        traits = []
        units = []
        for name in names:
            if name in self.s.unit_enums:
                traits += self.enum_traits(self.s.unit_enums[name]) + [""]
                units.append(Unit("", self.unit_enum_definitions(self.s.unit_enums[name]), 1))
            elif name in self.s.records:
                rec = self.s.records[name]
                traits += self.record_traits(rec, self.ns + name,
                                             self.ns + name in renewed) + [""]
                units.append(Unit("", record_definitions(name, name in self.layout.held, True,
                                                         name in self.layout.documents),
                                  record_weight(rec)))
            else:
                e = self.s.tagged_enums[name]
                payload_ns = snake(name)
                for v in e.variants:
                    if v.record:
                        traits += self.record_traits(
                            v.record, f"{self.ns}{payload_ns}::{v.cpp_name}") + [""]
                traits += tagged_traits(self.ns + name, e, e.variants) + [""]
                units.append(Unit("", tagged_definitions(name, name in self.layout.documents),
                                  len(e.variants)))
                units += [Unit(payload_ns, record_definitions(v.cpp_name, True, False),
                               record_weight(v.record)) for v in e.variants if v.record]
        for enum_name in ("ServerMessage", "ClientMessage"):
            variants = messages["server" if enum_name == "ServerMessage" else "client"]
            if not variants:
                continue
            payload_ns = snake(enum_name)
            for v in variants:
                cpp = f"{self.ns}{payload_ns}::{v.cpp_name}"
                traits += self.record_traits(v.record, cpp, cpp in renewed) + [""]
                units.append(Unit(payload_ns, record_definitions(v.cpp_name, True, False),
                                  record_weight(v.record)))
            units.append(Unit("detail", payload_entries(payload_ns, variants), len(variants)))
        for cpp, rec in renewed.items():
            traits += self.renew_definition(cpp, rec, stem) + [""]
        return traits, units
