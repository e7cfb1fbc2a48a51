#pragma once

// Reading our files out of toml++ tables, with error texts that name the offending key.
// Included by the readers' .cpp files only, so that toml++ stays out of public headers.

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::toml_io {

// The text as a TOML document; the error reads "TOML parse error at line L, column C: ...".
Result<toml::table> parse_toml(std::string_view text);

// The dotted key path of `key` inside the table at `where` ("" for the top level), for messages.
std::string key_path(std::string_view where, std::string_view key);

// "invalid type for `{where.key}`: expected {expected}"
Error invalid_type(std::string_view where, std::string_view key, std::string_view expected);

// "invalid value for `{where.key}`: expected {expected}"
Error invalid_value(std::string_view where, std::string_view key, std::string_view expected);

// Readers of one optional key of a table: none when the key is absent, an error when it holds a
// value of another kind.
Result<std::optional<std::string>> read_string(const toml::table& table, std::string_view key,
                                               std::string_view where);
Result<std::optional<bool>> read_bool(const toml::table& table, std::string_view key,
                                      std::string_view where);
Result<std::optional<std::uint16_t>> read_u16(const toml::table& table, std::string_view key,
                                              std::string_view where);
Result<std::optional<std::uint64_t>> read_u64(const toml::table& table, std::string_view key,
                                              std::string_view where);
Result<std::optional<std::vector<std::string>>> read_string_array(const toml::table& table,
                                                                  std::string_view key,
                                                                  std::string_view where);
// The sub-table, null when absent.
Result<const toml::table*> read_table(const toml::table& table, std::string_view key,
                                      std::string_view where);

}  // namespace korvel::toml_io
