#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/json/value_kind.h"

namespace korvel::json {

// Appends the text as a double-quoted literal, the way error messages show it: quotes and
// backslashes escaped, tab, carriage return, line feed and NUL as \t, \r, \n and \0, other
// control characters as \u{HEX}, so that it stays on one line and reads back as typed.
void append_debug_quoted(std::string& out, std::string_view text);

// How error texts name an offending value: "integer `5`", "string \"x\"" (to kOneLineBytes), "map"
std::string describe_found(const ScalarView& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// The read error vocabulary shared by every typed reader; a peer's name or key is one_line_text.
Error invalid_type(const ScalarView& found, std::string_view expecting);
Error invalid_value(const ScalarView& found, std::string_view expecting);
Error invalid_length(std::size_t length, std::string_view expecting);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
Error unknown_field(std::string_view key, std::span<const std::string_view> names);

// "struct X with N elements", "N elements in sequence" and friends.
std::string with_elements(std::string_view expecting, std::size_t count);
std::string elements_in_sequence(std::size_t count);

}  // namespace korvel::json
