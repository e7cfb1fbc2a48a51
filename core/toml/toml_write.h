#pragma once

// The few TOML forms our settings files are written in: basic strings, keys, integers, booleans
// and arrays of strings. Texts that are not UTF-8 cannot be written as TOML and give an error.

#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::toml_io {

// A basic string: "..." with the escapes TOML requires.
Result<std::string> toml_string(std::string_view text);

// A key: bare when it is ASCII letters, digits, "-" and "_" only (and not empty), else quoted.
Result<std::string> toml_key(std::string_view key);

// ["a", "b"]
Result<std::string> toml_string_array(const std::vector<std::string>& items);

}  // namespace korvel::toml_io
