#pragma once

// Every TOML text the programs read goes through here. The TOML library compiled in treats two
// kinds of invalid text as cases that cannot happen, which in an optimised build is undefined
// behaviour: a character that is not ASCII outside a string or comment (its tables reach a case
// it marks unreachable for U+00A1 or U+3001 there, say), and a table header whose name starts
// with neither a key character nor a quote (`[{`, say). Neither is ever valid TOML, so both are
// refused first, as the library would refuse them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace korvel {

struct TomlTextPlace {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

struct TomlTextRefusal {
  TomlTextPlace place;
  std::string reason;
};

// The first place the library must not be shown, with why; none when the text has none.
std::optional<TomlTextRefusal> refuse_before_parsing(std::string_view text);

// toml::parse, after that check: throws toml::parse_error for the first such place.
toml::table parse_toml_text(std::string_view text);

}  // namespace korvel
