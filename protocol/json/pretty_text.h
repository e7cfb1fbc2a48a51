#pragma once

// The indented form of compact JSON text, keys kept in the order they were written: what the
// files that people may open by hand are written in.

#include <string>
#include <string_view>

namespace korvel::json {

// Two spaces a level, ": " after a key, every member and element on a line of its own, "{}" and
// "[]" for empty containers, no line break at the end. `compact` must be well-formed compact text
// (as the writers produce it).
std::string reindent_pretty(std::string_view compact);

}  // namespace korvel::json
