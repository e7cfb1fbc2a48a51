/*
 * Builds pieces of TOML text in memory, and each builder returns either a finished text or an
 * error, never a partial one. The key and array builders rely on toml_string for quoting, so its
 * UTF-8 check is the one that makes them fail.
 */
#include "core/toml/toml_write.h"

#include <cstdint>

#include "core/text/utf8.h"

namespace korvel::toml_io {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Result<std::string> toml_string(std::string_view text) {
  if (!is_valid_utf8(text)) return make_error("a TOML string must be valid UTF-8");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<std::string> toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) bare = bare && is_bare_key_char(c);
  if (bare) return std::string(key);
  // A key such as a.b has to be quoted, because a bare dot would split it into nested keys.
  return toml_string(key);
}

Result<std::string> toml_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto item = toml_string(items[i]);
    if (!item) return item;
    if (i > 0) out += ", ";
    out += *item;
  }
  out += "]";
  return out;
}

}  // namespace korvel::toml_io
