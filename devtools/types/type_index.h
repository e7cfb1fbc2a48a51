#pragma once

// Every declared type by its name (second names included), for tools that read a value of a
// type named at run time.

#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "devtools/types/trips.h"

namespace korvel::types {

struct TypeEntry {
  std::string_view name;
  // Reads one JSON text as the type, on the road of node messages, and writes it again.
  Result<std::string> (*read_and_write)(std::string_view text);
  // The same on the road of parsed JSON values (front-end arguments, local files).
  Result<std::string> (*read_value_and_write)(std::string_view text, ValueTrip trip);
  // Reads one JSON text as the type, on the road of node messages, and gives its diagnostic text.
  Result<std::string> (*read_and_diagnose)(std::string_view text);
  // Reads one JSON text as the type, writes it, and reads and writes it again.
  types::RoundTrip (*round_trip)(std::string_view text);
  // The same from the value that the type's members start as; "" when it comes back the same.
  std::string (*round_trip_initial)();
};

std::span<const TypeEntry* const> declared_types();  // sorted by name
const TypeEntry* find_declared_type(std::string_view name);

}  // namespace korvel::types
