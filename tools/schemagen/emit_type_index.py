"""Writes the index of declared types by name, for the developer tools, tests and fuzzers that
read a value of a type named at run time (it is built into their library, not the programs'): a table per family (<stem>_types.cpp), which instantiates that family's entries, and
type_index.cpp, which sorts every entry by name. A message's payload is listed as
"ServerMessage::FeatureFlags" and, where no other type or payload has the name, as
"FeatureFlags" too."""

from cpp_names import snake
from emit_types import generated_banner

BANNER = "// Generated from the protocol schema. Do not edit."
ENVELOPES = ("ClientMessage", "ServerMessage")
PAYLOADS = (("server", "ServerMessage"), ("client", "ClientMessage"))
TABLE_SIZE = 48


def family_table(stem):
    return f"{stem}_types"


def entry_init(name, cpp=None):
    """A TypeEntry's initialiser: the name, the type's reader on each road, its diagnostic text
    and its round trips."""
    cpp = cpp or name
    return (f"{{\"{name}\", &types::read_and_write_json<{cpp}>, "
            f"&types::read_value_and_write_json<{cpp}>, &types::read_and_diagnose_json<{cpp}>, "
            f"&types::round_trip_json<{cpp}>, &types::round_trip_initial<{cpp}>}}")


class TypeIndexEmitter:
    def __init__(self, schema, layout, header_dir):
        self.s = schema
        self.layout = layout
        self.header_dir = header_dir

    def payload_names(self):
        """Payload names that name nothing else: no declared type, envelope or payload of the
        other direction."""
        taken = set(ENVELOPES) | set(self.s.records) | set(self.s.unit_enums) \
            | set(self.s.tagged_enums) | set(self.s.aliases)
        seen = {}
        for direction, _ in PAYLOADS:
            for v in self.s.messages.get(direction, []):
                seen[v.cpp_name] = seen.get(v.cpp_name, 0) + 1
        return {n for n, count in seen.items() if count == 1 and n not in taken}

    def entries(self, stem):
        """The family's types, second names and message payloads as (name, C++ type), in the
        order of its table."""
        entries = [(n, n) for n in self.layout.by_family[stem]]
        entries += [(a.name, a.name) for a in self.layout.aliases_by_family[stem]]
        plain = self.payload_names()
        for direction, envelope in PAYLOADS:
            for v in self.layout.messages_by_family[stem][direction]:
                cpp = f"{snake(envelope)}::{v.cpp_name}"
                entries.append((f"{envelope}::{v.cpp_name}", cpp))
                if v.cpp_name in plain:
                    entries.append((v.cpp_name, cpp))
        return sorted(entries)

    def tables(self, stem):
        """The family's entries in tables of at most TABLE_SIZE, so that no source instantiates
        more readers than a few seconds of compiling: [(table name, entries)]."""
        entries = self.entries(stem)
        parts = [entries[i:i + TABLE_SIZE] for i in range(0, len(entries), TABLE_SIZE)]
        return [(family_table(stem) + (f"_{k + 1}" if k else ""), part)
                for k, part in enumerate(parts)]

    def family_sources(self, stem):
        """{file stem: text} of the family's tables."""
        return {table: self.table_cpp(stem, table, entries)
                for table, entries in self.tables(stem)}

    def table_cpp(self, stem, table, entries):
        n = len(entries)
        out = [generated_banner(stem), '#include "devtools/types/type_index.h"', "",
               '#include "devtools/types/trips.h"', '#include "protocol/codec/payload_as_value.h"',
               f'#include "{self.header_dir}/{stem}.h"', "",
               "namespace korvel::proto::detail {", "", "using types::TypeEntry;", "",
               f"extern const TypeEntry {table}[{n}];",
               f"constinit const TypeEntry {table}[{n}]{{"]
        out += [f"    {entry_init(name, cpp)}," for name, cpp in entries]
        out += ["};", "", "}  // namespace korvel::proto::detail"]
        return "\n".join(out) + "\n"

    def index_cpp(self):
        entries = []
        tables = []
        for stem, _ in self.s.families:
            for table, part in self.tables(stem):
                tables.append((table, len(part)))
                entries += [(name, f"&detail::{table}[{i}]") for i, (name, _) in enumerate(part)]
        entries += [(n, f"&k{n}Entry") for n in ENVELOPES]
        entries.sort()
        out = [BANNER, '#include "devtools/types/type_index.h"', "", "#include <algorithm>",
               "#include <array>", "", '#include "devtools/types/trips.h"',
               '#include "protocol/messages.h"', "", "namespace korvel::proto {", "",
               "using types::TypeEntry;", "", "namespace detail {"]
        out += [f"extern const TypeEntry {table}[{n}];" for table, n in tables]
        out += ["}  // namespace detail", "", "namespace {", ""]
        out += [f"constinit const TypeEntry k{n}Entry{entry_init(n)};" for n in ENVELOPES]
        out += ["", f"constinit const std::array<const TypeEntry*, {len(entries)}> kTypes{{"]
        out += [f"    {ref}," for _, ref in entries]
        out += ["};", "", "}  // namespace", "", "}  // namespace korvel::proto", "",
                "namespace korvel::types {", "",
                "using proto::kTypes;", "",
                "std::span<const TypeEntry* const> declared_types() { return kTypes; }", "",
                "const TypeEntry* find_declared_type(std::string_view name) {",
                "  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), name,",
                "                             [](const TypeEntry* e, std::string_view n) { return e->name < n; });",
                "  return it != kTypes.end() && (*it)->name == name ? *it : nullptr;",
                "}", "", "}  // namespace korvel::types"]
        return "\n".join(out) + "\n"
