"""Writes the message envelope: ServerMessage and ClientMessage over every family's message
payloads, their tag tables and entry points (messages.h, messages.cpp), and the index of
declared types by name (type_index.cpp)."""

from cpp_names import camel, cpp_string, matcher, snake
from emit_codec import HIDDEN, PAYLOAD_TABLES, payload_entry, tagged_traits
from emit_types import tagged_functions
from model import Record, TaggedEnum, Variant

BANNER = "// Generated from the protocol schema. Do not edit."
ENUMS = (("server", "ServerMessage", "ServerMessageTag"),
         ("client", "ClientMessage", "ClientMessageTag"))


def message_enum(schema, layout, direction, name):
    """The payloads of one direction, family by family, and `Unknown` last."""
    tags = schema.tag_lists.get(direction, []) or ["unknown"]
    variants = [v for stem, _ in schema.families
                for v in layout.messages_by_family[stem][direction] if v.tag != "unknown"]
    variants.append(Variant(tag="unknown", cpp_name="Unknown",
                            record=Record(name="Unknown", fields=[],
                                          expecting=f"struct variant {name}::Unknown")))
    return TaggedEnum(name=name, tag_key="type", variants=variants, fallback="unknown",
                      all_tags=tags)


def using_names(entry_namespace, namespace):
    """How the entry points' namespace names the envelopes: nothing to say when they share one."""
    if entry_namespace == namespace:
        return []
    prefix = entry_namespace + "::"
    where = namespace[len(prefix):] if namespace.startswith(prefix) else "::" + namespace
    return [f"using {where}::{name};" for name in ("ClientMessage", "ServerMessage")]


class MessagesEmitter:
    """`types.namespace` holds the envelopes and their payloads, `entry_namespace` the tag enums
    and the entry points (read_server_message, ...), and `header_dir` the generated headers."""

    def __init__(self, schema, layout, types, header_dir, entry_namespace="korvel"):
        self.s = schema
        self.layout = layout
        self.t = types
        self.header_dir = header_dir
        self.entry_ns = entry_namespace
        self.enums = {name: message_enum(schema, layout, d, name) for d, name, _ in ENUMS}

    def messages_h(self):
        out = [BANNER, "#pragma once", "", "#include <cstddef>", "#include <cstdint>",
               "#include <string>", "#include <string_view>", "#include <type_traits>", "",
               "// Names the payloads only: a file that looks into one includes its family's header.",
               '#include "protocol/codec/envelope.h"',
               '#include "protocol/json/buffered.h"', '#include "protocol/json/read_error.h"',
               '#include "protocol/json/value.h"', "", f"namespace {self.t.namespace} {{", "",
               "namespace detail {",
               "// Prints a message as its name alone, where a program does not print its content.",
               "void debug_name(codec::DebugWriter& d, std::string_view name);",
               "}  // namespace detail", ""]
        for _, name, _ in ENUMS:
            out += self.envelope_class(name)
        return self.tag_tables_and_entry_points(out)

    def envelope_class(self, name):
        ns = snake(name)
        variants = self.enums[name].variants
        n = len(variants)
        payloads = [f"{ns}::{v.cpp_name}" for v in variants]
        out = [f"namespace {ns} {{"]
        out += [f"struct {v.cpp_name};" for v in variants[:-1]]
        out += ["// A message whose tag is not declared (yet): its content is dropped.",
               "struct Unknown {", "  bool operator==(const Unknown&) const = default;", "};",
               "void write_fields(json::TextWriter& w, const Unknown& v);",
               "void write_fields(json::Object& o, const Unknown& v);",
               "void debug(codec::DebugWriter& d, const Unknown& v);",
               f"}}  // namespace {ns}", "",
               "namespace detail {", HIDDEN[0]]
        out += [f"extern const {entry_type}* const {ns}_{suffix}[{n}];"
                for suffix, entry_type, _ in PAYLOAD_TABLES]
        out += ["// The index of each payload the program carries, defined by the program's",
                "// tables (message_tables*.cpp) for the payloads it lists alone: a program whose",
                "// code names a payload it does not list fails to link, naming the payload.",
                f"struct {name}Listed {{", "  template <class T>",
                "  static const std::uint16_t kIndex;", "};"]
        out += [f"template <>\nconst std::uint16_t {name}Listed::kIndex<{p}>;" for p in payloads]
        out += [HIDDEN[1], "}  // namespace detail", "",
               f"template <class T>", f"inline constexpr std::size_t k{name}Index = {n};"]
        out += [f"template <>\ninline constexpr std::size_t k{name}Index<{p}> = {i};"
                for i, p in enumerate(payloads)]
        out += ["", f"struct {name}Payloads {{",
                f"  using Unknown = {ns}::Unknown;",
                f"  static constexpr std::size_t kCount = {n};",
                f"  static constexpr std::size_t kUnknown = {n - 1};",
                "  template <class T>",
                f"  static constexpr std::size_t index_of() {{ return k{name}Index<T>; }}",
                "  template <class T>",
                "  static std::size_t listed_index() noexcept {",
                f"    return detail::{name}Listed::kIndex<T>;", "  }",
                "  static const codec::PayloadOps& ops(std::size_t i) noexcept {",
                f"    return *detail::{ns}_ops[i];", "  }",
                "  static codec::CopyPayloadFn copier(std::size_t i) noexcept {",
                f"    return *detail::{ns}_copy[i];", "  }",
                "  static codec::EqualPayloadFn comparer(std::size_t i) noexcept {",
                f"    return *detail::{ns}_equal[i];", "  }",
                "  template <class Src>",
                "  static codec::ReadPayloadFn<Src> reader(std::size_t i) noexcept {",
                "    if constexpr (std::is_same_v<Src, codec::BufSrc>) {",
                f"      return *detail::{ns}_read_buffered[i];",
                "    } else if constexpr (std::is_same_v<Src, codec::ValSrc>) {",
                f"      return *detail::{ns}_read_value[i];",
                "    } else {",
                f"      return *detail::{ns}_read_streaming[i];",
                "    }", "  }",
                "  static codec::WriteTextFn text_writer(std::size_t i) noexcept {",
                f"    return *detail::{ns}_write_text[i];", "  }",
                "  static codec::WriteValueFn value_writer(std::size_t i) noexcept {",
                f"    return *detail::{ns}_write_value[i];", "  }",
                "  static codec::DebugFn printer(std::size_t i) noexcept {",
                f"    return *detail::{ns}_debug[i];", "  }", "};", "",
                f"class {name} : public codec::Envelope<{name}Payloads> {{", " public:",
                "  using Envelope::Envelope;"]
        out += [f"  using {v.cpp_name} = {ns}::{v.cpp_name};" for v in variants]
        out += ["};", ""]
        out += [d + ";" for d in tagged_functions(name)]
        out += ["", "// Calls `f` with the payload, whatever its type.",
                "template <class F>", f"decltype(auto) visit(F&& f, const {name}& m) {{",
                "  switch (m.index()) {"]
        out += [f"    case {i}: return f(m.get<{p}>());" for i, p in enumerate(payloads[:-1])]
        out += [f"    default: return f(m.get<{payloads[-1]}>());", "  }", "}", ""]
        return out

    def tag_tables_and_entry_points(self, out):
        out += [f"}}  // namespace {self.t.namespace}", "", f"namespace {self.entry_ns} {{", ""]
        for _, name, tag_type in ENUMS:
            out += ["// Every tag the matcher knows, in declaration order; `Unknown` is last.",
                    f"enum class {tag_type} : std::uint16_t {{"]
            out += [f"  {camel(t)}," for t in self.enums[name].all_tags] + ["};", ""]
        out += using_names(self.entry_ns, self.t.namespace) + [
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
            "// The same into `out`, which holds the message read (nothing after an error): reading",
            "// message after message into one, a payload of the type it held keeps its storage.",
            "json::ReadResult<Unit> read_server_message(std::string_view text, json::BufferedDoc& doc,",
            "                                           ServerMessage& out);",
            "// The two roads of read_server_message on their own: straight from the text, which",
            "// takes the usual shape of messages and leaves anything else (false), and the",
            "// buffered road, which reads every shape and alone decides errors.",
            "bool read_server_message_streaming(ServerMessage& out, std::string_view text);",
            "json::ReadResult<ServerMessage> read_server_message_buffered(std::string_view text, json::BufferedDoc& doc);",
            "// Reads a request from its JSON text (tools and the stand-in node use this).",
            "json::ReadResult<ClientMessage> read_client_message(std::string_view text);",
            "",
            "std::string write_server_message_json(const ServerMessage& message);",
            "std::string write_client_message_json(const ClientMessage& message);",
            "// The same texts appended to `out`: a buffer kept for writing message after message",
            "// grows once to the largest and then costs no allocation.",
            "void write_server_message_json(const ServerMessage& message, std::string& out);",
            "void write_client_message_json(const ClientMessage& message, std::string& out);",
            "json::Value server_message_to_json_value(const ServerMessage& message);",
            "// One line in the notation of the declarations, secrets redacted.",
            "std::string diagnostic_text(const ServerMessage& message);",
            "std::string diagnostic_text(const ClientMessage& message);",
            "",
            f"}}  // namespace {self.entry_ns}"]
        return "\n".join(out) + "\n"

    def secret_keys(self):
        """The wire keys (and aliases) of every field marked secret, sorted and unique."""
        records = list(self.s.records.values())
        variants = [v for e in self.s.tagged_enums.values() for v in e.variants]
        variants += [v for vs in self.s.messages.values() for v in vs]
        records += [v.record for v in variants if v.record is not None]
        keys = set()
        for r in records:
            for f in r.fields:
                if f.secret:
                    keys.add(f.key)
                    keys.update(f.aliases)
        return sorted(keys)

    def messages_cpp(self):
        out = [BANNER, f'#include "{self.header_dir}/messages.h"', "", "#include <array>",
               "#include <cstring>", "#include <span>", "",
               '#include "protocol/codec/engine.h"', '#include "protocol/codec/entry.h"',
               '#include "protocol/codec/message_reader.h"',
               "", "namespace korvel::codec {", ""]
        for _, name, _ in ENUMS:
            out += tagged_traits(f"{self.t.ns}{name}", self.enums[name],
                                 self.enums[name].variants,
                                 ["    return read_envelope_payload(out, i, s, c, slice);"]) + [""]
        out += ["}  // namespace korvel::codec", "", f"namespace {self.t.namespace} {{", "",
                "void detail::debug_name(codec::DebugWriter& d, std::string_view name) {",
                "  d.out() += name;", "}", ""]
        for _, name, _ in ENUMS:
            out += self.envelope_definitions(name)
        out += [f"}}  // namespace {self.t.namespace}", "", f"namespace {self.entry_ns} {{", "",
                "namespace {", ""]
        for _, name, tag_type in ENUMS:
            e = self.enums[name]
            positions = {v.tag: i for i, v in enumerate(e.variants)}
            unknown = len(e.variants) - 1
            table = ", ".join(str(positions.get(t, unknown)) for t in e.all_tags)
            out.append(f"constexpr std::array<std::uint16_t, {len(e.all_tags)}> "
                       f"k{tag_type}Variant{{{table}}};")
        out += ["",
                "std::uint32_t server_variant_of(std::string_view tag) {",
                "  return kServerMessageTagVariant[static_cast<std::size_t>(server_message_tag_from_str(tag))];",
                "}", "",
                "std::uint32_t client_variant_of(std::string_view tag) {",
                "  return kClientMessageTagVariant[static_cast<std::size_t>(client_message_tag_from_str(tag))];",
                "}", "", "}  // namespace", ""]
        for direction, name, tag_type in ENUMS:
            fn = f"{direction}_message_tag_from_str"
            idx = [(t, f"{tag_type}::{camel(t)}") for t in self.enums[name].all_tags if t != "unknown"]
            out.append(f"{tag_type} {fn}(std::string_view k) noexcept {{")
            out += matcher(idx, f"{tag_type}::Unknown", indent="  ")
            out += ["}", ""]
        out += [
            "std::string_view server_message_tag_name(const ServerMessage& m) noexcept {",
            "  return codec::TaggedTraits<ServerMessage>::kTags[m.index()];",
            "}",
            "",
            "std::string_view client_message_tag_name(const ClientMessage& m) noexcept {",
            "  return codec::TaggedTraits<ClientMessage>::kTags[m.index()];",
            "}",
            "",
            "json::ReadResult<ServerMessage> read_server_message(std::string_view text, json::BufferedDoc& doc) {",
            "  return codec::read_message<ServerMessage, server_variant_of>(text, doc);",
            "}",
            "",
            "json::ReadResult<Unit> read_server_message(std::string_view text, json::BufferedDoc& doc, ServerMessage& out) {",
            "  return codec::read_message_into<ServerMessage, server_variant_of>(out, text, doc);",
            "}",
            "",
            "json::ReadResult<ServerMessage> read_server_message(std::string_view text) {",
            "  json::BufferedDoc doc;",
            "  return read_server_message(text, doc);",
            "}",
            "",
            "bool read_server_message_streaming(ServerMessage& out, std::string_view text) {",
            "  return codec::read_message_streaming<ServerMessage, server_variant_of>(out, text) ==",
            "         codec::StreamedRead::Read;",
            "}",
            "",
            "json::ReadResult<ServerMessage> read_server_message_buffered(std::string_view text, json::BufferedDoc& doc) {",
            "  return codec::read_message_buffered<ServerMessage, server_variant_of>(text, doc);",
            "}",
            "",
            "json::ReadResult<ClientMessage> read_client_message(std::string_view text) {",
            "  json::BufferedDoc doc;",
            "  return codec::read_message<ClientMessage, client_variant_of>(text, doc);",
            "}",
            "",
            "std::string write_server_message_json(const ServerMessage& m) { return codec::to_json_text(m); }",
            "",
            "std::string write_client_message_json(const ClientMessage& m) { return codec::to_json_text(m); }",
            "",
            "void write_server_message_json(const ServerMessage& m, std::string& out) { codec::append_json_text(out, m); }",
            "",
            "void write_client_message_json(const ClientMessage& m, std::string& out) { codec::append_json_text(out, m); }",
            "",
            "json::Value server_message_to_json_value(const ServerMessage& m) { return to_json_value(m); }",
            "",
            "std::string diagnostic_text(const ServerMessage& m) { return codec::diagnostic_text(m); }",
            "",
            "std::string diagnostic_text(const ClientMessage& m) { return codec::diagnostic_text(m); }",
            "",
        ]
        keys = self.secret_keys()
        # Declared by the hand-written header secret_fields.h beside the schema's headers.
        out += [f"std::span<const std::string_view> secret_field_keys() {{",
                f"  static constexpr std::array<std::string_view, {len(keys)}> kKeys{{"
                + ", ".join(f'"{k}"' for k in keys) + "};",
                "  return kKeys;", "}", "", f"}}  // namespace {self.entry_ns}"]
        return "\n".join(out) + "\n"

    def envelope_definitions(self, name):
        """The fallback's table entries, and the envelope's readers and writers."""
        ns = snake(name)
        out = [f"namespace {ns} {{",
               "void write_fields(json::TextWriter&, const Unknown&) {}",
               "void write_fields(json::Object&, const Unknown&) {}",
               'void debug(codec::DebugWriter& d, const Unknown&) { d.out() += "Unknown"; }',
               f"}}  // namespace {ns}", "", "namespace detail {", HIDDEN[0]]
        for suffix, entry_type, entry in PAYLOAD_TABLES:
            unknown = payload_entry(ns, suffix, "Unknown")
            out += [f"extern const {entry_type} {unknown};",
                    f"constinit const {entry_type} {unknown} = {entry(f'{ns}::Unknown', 'false')};"]
        out += [HIDDEN[1], "}  // namespace detail", ""]
        reads = [f"{d} {{ return codec::read_tagged(out, s, c); }}"
                 for d in tagged_functions(name)[:3]]
        w, v, d = tagged_functions(name)[3:]
        out += reads + [f"{w} {{ codec::write_envelope_text(w, v); }}",
                        f"{v} {{ return codec::envelope_to_json_value(v); }}",
                        f"{d} {{ codec::debug_envelope(d, v); }}", ""]
        return out

    def tables_cpp(self, listing=None):
        """The envelope's tables of a program: the entries of every payload when `listing` is
        None, else of the messages it lists ({direction: set of tags}, see program_lists.py).
        Every other message is passed over: held as the fallback under its own tag, so that
        its tag name still says which message came. A message prints as its name alone unless
        it is carried and listed as printed."""
        out = [BANNER, "#include <cstdint>", "", '#include "protocol/codec/debug.h"',
               f'#include "{self.header_dir}/messages.h"', "",
               f"namespace {self.t.namespace}::detail {{", "",
               HIDDEN[0]]
        for direction, name, _ in ENUMS:
            ns = snake(name)
            variants = self.enums[name].variants
            carried = [listing is None or v.tag == "unknown" or v.tag in listing[direction]
                       for v in variants]
            printed = [c and (listing is None or v.tag == "unknown" or v.tag in listing["printed"])
                       for v, c in zip(variants, carried)]
            for suffix, entry_type, _ in PAYLOAD_TABLES:
                out += [f"extern const {entry_type} {payload_entry(ns, suffix, v.cpp_name)};"
                        for v, c, p in zip(variants, carried, printed)
                        if p or (c and suffix != "debug")]
            for v, p in zip(variants, printed):
                if not p:
                    text = cpp_string(v.cpp_name + " { .. }")
                    out.append(f"constinit const codec::DebugFn {ns}_named_{v.cpp_name} = "
                               f"[](codec::DebugWriter& d, const void*) {{ debug_name(d, {text}); }};")
            for suffix, entry_type, _ in PAYLOAD_TABLES:
                entries = []
                for v, c, p in zip(variants, carried, printed):
                    if suffix == "debug" and not p:
                        entries.append(f"{ns}_named_{v.cpp_name}")
                    elif c:
                        entries.append(payload_entry(ns, suffix, v.cpp_name))
                    else:
                        entries.append(payload_entry(ns, suffix, "Unknown"))
                out += [f"constinit const {entry_type}* const {ns}_{suffix}[{len(variants)}]{{",
                        "    " + ", ".join("&" + e for e in entries) + "};"]
            out += [f"template <>\nconst std::uint16_t {name}Listed::kIndex<{ns}::{v.cpp_name}> = {i};"
                    for i, (v, c) in enumerate(zip(variants, carried)) if c]
            out.append("")
        out += [HIDDEN[1], f"}}  // namespace {self.t.namespace}::detail"]
        return "\n".join(out) + "\n"

    def message_tags(self):
        """{direction: the tags of its declared messages}, the fallback's left out."""
        return {d: [v.tag for v in self.enums[name].variants if v.tag != "unknown"]
                for d, name, _ in ENUMS}
