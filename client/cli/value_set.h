#pragma once

// What every closed set of names that arguments accept offers. A set's order is the order help
// lists it in; a text matches a member only when it equals the member's name exactly.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/value.h"

namespace korvel::cli {

using SetMember = PossibleValue;

// ValueSet<E> names the set behind enum E and lists its members in the enum's order; the
// command compiler writes one for each declared set (client/cli/gen/value_sets.h).
template <class E>
struct ValueSet;

template <class E>
concept NamedValueSet = requires {
  ValueSet<E>::members;
};

// The identity of a set: the address of its member table.
template <NamedValueSet E>
constexpr const void* value_set_identity() {
  return ValueSet<E>::members.data();
}

// The value kind whose members are the set's, in the set's order.
template <NamedValueSet E>
inline constexpr ValueKind choice_kind{.rule = ValueKind::Rule::Choice,
                                       .type = ValueType::Choice,
                                       .possible = ValueSet<E>::members,
                                       .set = value_set_identity<E>()};

// A member's text form: its name as listed.
template <NamedValueSet E>
std::string_view to_string(E member) {
  return ValueSet<E>::members[static_cast<std::size_t>(member)].name;
}

}  // namespace korvel::cli
