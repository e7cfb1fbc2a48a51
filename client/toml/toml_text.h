#pragma once

// Every TOML text the programs read goes through here. The TOML library compiled in judges a
// character that is not ASCII outside a string or comment with tables that reach a case it marks
// unreachable (U+00A1 or U+3001 there, say), which in an optimised build is undefined behaviour.
// Such a character is never valid TOML, so it is refused first, as the library would refuse it.

#include <cstdint>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

namespace korvel {

struct TomlTextPlace {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// Where the first byte that is not ASCII stands outside every string and comment; none when
// there is no such byte.
std::optional<TomlTextPlace> first_bare_non_ascii(std::string_view text);

// toml::parse, after that check: throws toml::parse_error for the first such byte.
toml::table parse_toml_text(std::string_view text);

}  // namespace korvel
