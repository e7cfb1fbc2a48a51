#pragma once

// The cells of the commands' tables: texts shortened and padded to a column's width, counted in
// characters, and the words of enum values.

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/codec/write.h"
#include "protocol/json/value.h"

namespace korvel::commands {

// The wire name of a declared enum's value ("session.started", "in_sync"), as its cell shows it.
template <class E>
std::string wire_word(E value) {
  using codec::to_json_value;
  const json::Value word = to_json_value(value);
  return word.kind() == json::Kind::String ? word.as_string() : std::string();
}

// The text whole when it has at most `limit` characters, else its first `limit` - 3 characters
// and "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// Pads to `width` characters with blanks; a longer text is kept whole.
std::string padded(std::string_view text, std::size_t width);

}  // namespace korvel::commands
