/*
 * Turns TOML text into a table and takes typed values out of it, with failures handed back as
 * errors rather than thrown parse errors. Each reader looks its key up, answers an empty value
 * when the key is absent, and checks the node's kind before it converts anything. The `where` a
 * caller passes serves only the error text, never the lookup, so the table given must already be
 * the one that `where` describes.
 */
#include "core/toml/toml_read.h"

#include <limits>

#include "core/toml/toml_text.h"
#include "core/toml/toml_write.h"

namespace korvel::toml_io {

namespace {

std::string describe(const toml::parse_error& error) {
  const auto& begin = error.source().begin;
  return "TOML parse error at line " + std::to_string(begin.line) + ", column " +
         std::to_string(begin.column) + ": " + std::string(error.description());
}

}  // namespace

Result<toml::table> parse_toml(std::string_view text) {
#if TOML_EXCEPTIONS
  try {
    // `parse_toml_text` throws the same exception type for text it refuses itself and for text
    // toml++ rejects, so one handler covers both. Other exceptions, such as running out of memory,
    // pass through to the caller.
    return parse_toml_text(text);
  } catch (const toml::parse_error& error) {
    return make_error(describe(error));
  }
#else
  toml::parse_result result = toml::parse(text);
  if (!result) return make_error(describe(result.error()));
  return std::move(result).table();
#endif
}

std::string key_path(std::string_view where, std::string_view key) {
  const auto quoted = toml_io::toml_key(key);
  std::string path(where);
  if (!path.empty()) path += '.';
  // The plain key stands in when `toml_key` gives no quoted form, so a message can still be made.
  // With `where` as "net" and a key text of "port" the path is "net.port"; with an empty `where`
  // it is "port", without a leading dot.
  path += quoted ? *quoted : std::string(key);
  return path;
}

Error invalid_type(std::string_view where, std::string_view key, std::string_view expected) {
  return make_error("invalid type for `" + key_path(where, key) + "`: expected " +
                    std::string(expected));
}

Error invalid_value(std::string_view where, std::string_view key, std::string_view expected) {
  return make_error("invalid value for `" + key_path(where, key) + "`: expected " +
                    std::string(expected));
}

Result<std::optional<std::string>> read_string(const toml::table& table, std::string_view key,
                                               std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::optional<std::string>();
  const auto* value = node->as_string();
  if (value == nullptr) return invalid_type(where, key, "a string");
  return std::optional<std::string>(value->get());
}

Result<std::optional<bool>> read_bool(const toml::table& table, std::string_view key,
                                      std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::optional<bool>();
  const auto* value = node->as_boolean();
  if (value == nullptr) return invalid_type(where, key, "a boolean");
  return std::optional<bool>(value->get());
}

Result<std::optional<std::uint16_t>> read_u16(const toml::table& table, std::string_view key,
                                              std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::optional<std::uint16_t>();
  const auto* value = node->as_integer();
  if (value == nullptr) return invalid_type(where, key, "an integer from 0 to 65535");
  // The range is checked on the signed 64-bit value, before the cast: 65536 would otherwise wrap
  // to 0 and pass for a valid number.
  if (value->get() < 0 || value->get() > std::numeric_limits<std::uint16_t>::max()) {
    return invalid_value(where, key, "an integer from 0 to 65535");
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value->get()));
}

Result<std::optional<std::uint64_t>> read_u64(const toml::table& table, std::string_view key,
                                              std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::optional<std::uint64_t>();
  const auto* value = node->as_integer();
  if (value == nullptr) return invalid_type(where, key, "a non-negative integer");
  // A cast of -1 would give 18446744073709551615. No upper check is needed, since the largest
  // signed 64-bit value fits.
  if (value->get() < 0) return invalid_value(where, key, "a non-negative integer");
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get()));
}

Result<std::optional<std::vector<std::string>>> read_string_array(const toml::table& table,
                                                                  std::string_view key,
                                                                  std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::optional<std::vector<std::string>>();
  const auto* array = node->as_array();
  if (array == nullptr) return invalid_type(where, key, "an array of strings");
  std::vector<std::string> items;
  items.reserve(array->size());
  for (const toml::node& item : *array) {
    const auto* text = item.as_string();
    // One element of another kind refuses the whole array, and the error names the array's key,
    // not the element's position. An empty array gives an empty vector, which differs from the
    // empty optional of an absent key.
    if (text == nullptr) return invalid_type(where, key, "an array of strings");
    items.push_back(text->get());
  }
  return std::optional<std::vector<std::string>>(std::move(items));
}

Result<const toml::table*> read_table(const toml::table& table, std::string_view key,
                                      std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return static_cast<const toml::table*>(nullptr);
  const auto* sub = node->as_table();
  if (sub == nullptr) return invalid_type(where, key, "a table");
  // The pointer refers into `table` and owns nothing, so it is usable only while that table lives
  // and keeps this entry.
  return sub;
}

}  // namespace korvel::toml_io
