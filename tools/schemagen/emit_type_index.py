"""Writes the index of declared types by name, for tools that read a value of a type named at
run time: a table per family (<stem>_types.cpp), which instantiates that family's entries, and
type_index.cpp, which sorts every entry by name."""

from emit_types import generated_banner

BANNER = "// Generated from the protocol schema. Do not edit."
ENVELOPES = ("ClientMessage", "ServerMessage")


def family_table(stem):
    return f"{stem}_types"


def entry_init(name):
    """A TypeEntry's initialiser: the name, the type's reader on each road, and its round
    trips."""
    return (f"{{\"{name}\", &codec::read_and_write_json<{name}>, "
            f"&codec::read_value_and_write_json<{name}>, &codec::round_trip_json<{name}>, "
            f"&codec::round_trip_initial<{name}>}}")


class TypeIndexEmitter:
    def __init__(self, schema, layout, header_dir):
        self.s = schema
        self.layout = layout
        self.header_dir = header_dir

    def names(self, stem):
        """The family's types and second names, in the order of its table."""
        return sorted([n for n in self.layout.by_family[stem]]
                      + [a.name for a in self.layout.aliases_by_family[stem]])

    def family_cpp(self, stem):
        names = self.names(stem)
        if not names:
            return None
        out = [generated_banner(stem), '#include "protocol/type_index.h"', "",
               '#include "protocol/codec/entry.h"', f'#include "{self.header_dir}/{stem}.h"', "",
               "namespace korvel::proto::detail {", "",
               f"extern const TypeEntry {family_table(stem)}[{len(names)}];",
               f"constinit const TypeEntry {family_table(stem)}[{len(names)}]{{"]
        out += [f"    {entry_init(n)}," for n in names]
        out += ["};", "", "}  // namespace korvel::proto::detail"]
        return "\n".join(out) + "\n"

    def index_cpp(self):
        entries = []
        tables = []
        for stem, _ in self.s.families:
            names = self.names(stem)
            if names:
                tables.append((stem, len(names)))
                entries += [(n, f"&detail::{family_table(stem)}[{i}]") for i, n in enumerate(names)]
        entries += [(n, f"&k{n}Entry") for n in ENVELOPES]
        entries.sort()
        out = [BANNER, '#include "protocol/type_index.h"', "", "#include <algorithm>",
               "#include <array>", "", '#include "protocol/codec/entry.h"',
               '#include "protocol/messages.h"', "", "namespace korvel::proto {", "",
               "namespace detail {"]
        out += [f"extern const TypeEntry {family_table(stem)}[{n}];" for stem, n in tables]
        out += ["}  // namespace detail", "", "namespace {", ""]
        out += [f"constinit const TypeEntry k{n}Entry{entry_init(n)};" for n in ENVELOPES]
        out += ["", f"constinit const std::array<const TypeEntry*, {len(entries)}> kTypes{{"]
        out += [f"    {ref}," for _, ref in entries]
        out += ["};", "", "}  // namespace", "",
                "std::span<const TypeEntry* const> declared_types() { return kTypes; }", "",
                "const TypeEntry* find_declared_type(std::string_view name) {",
                "  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), name,",
                "                             [](const TypeEntry* e, std::string_view n) { return e->name < n; });",
                "  return it != kTypes.end() && (*it)->name == name ? *it : nullptr;",
                "}", "", "}  // namespace korvel::proto"]
        return "\n".join(out) + "\n"
