#include "client/toml/toml_text.h"

namespace korvel {
namespace {

constexpr std::string_view kNotAscii = "a character that is not ASCII outside a string or comment";
constexpr std::string_view kHeaderWithoutKey =
    "a table header whose name starts with neither a key character nor a quote";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool starts_a_key(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '"' || c == '\'';
}

// Where the name of the table header opened at `open` starts, when the library would read it as
// a key: after the bracket (or the two brackets of an array of tables) and the blanks after it.
// None when the library refuses the header before that (blanks between the two brackets, an
// empty name, the end of the text).
std::optional<std::size_t> header_name_start(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  const std::size_t after_first = at;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at < text.size() && text[at] == '[') {
    if (at != after_first) return std::nullopt;
    ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
  }
  if (at >= text.size() || text[at] == ']') return std::nullopt;
  return at;
}

}  // namespace

std::optional<TomlTextRefusal> refuse_before_parsing(std::string_view text) {
  enum class In { bare, comment, basic, literal, multiline_basic, multiline_literal };
  In in = In::bare;
  TomlTextPlace place;
  // A header stands at the start of a line outside every array and inline table; the brackets of
  // a header itself do not nest.
  std::size_t value_depth = 0;
  bool line_has_content = false;
  bool in_header = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    switch (in) {
      case In::bare:
        if (static_cast<unsigned char>(c) >= 0x80)
          return TomlTextRefusal{place, std::string(kNotAscii)};
        if (c == '\n') {
          line_has_content = false;
          in_header = false;
          break;
        }
        if (is_blank(c) || c == '\r') break;
        if (c == '[' && value_depth == 0 && !line_has_content) {
          in_header = true;
          if (const auto name = header_name_start(text, i); name && !starts_a_key(text[*name])) {
            TomlTextPlace at = place;
            at.column += static_cast<std::uint32_t>(*name - i);
            const bool not_ascii = static_cast<unsigned char>(text[*name]) >= 0x80;
            return TomlTextRefusal{at, std::string(not_ascii ? kNotAscii : kHeaderWithoutKey)};
          }
        } else if (!in_header && (c == '[' || c == '{')) {
          ++value_depth;
        } else if (!in_header && (c == ']' || c == '}') && value_depth > 0) {
          --value_depth;
        }
        line_has_content = true;
        if (c == '#') {
          in = In::comment;
        } else if (rest.starts_with("\"\"\"")) {
          in = In::multiline_basic;
          i += 2;
          place.column += 2;
        } else if (rest.starts_with("'''")) {
          in = In::multiline_literal;
          i += 2;
          place.column += 2;
        } else if (c == '"') {
          in = In::basic;
        } else if (c == '\'') {
          in = In::literal;
        }
        break;
      case In::comment:
        if (c == '\n') {
          in = In::bare;
          line_has_content = false;
          in_header = false;
        }
        break;
      case In::basic:
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
          ++place.column;
        } else if (c == '"' || c == '\n') {
          in = In::bare;
        }
        break;
      case In::literal:
        if (c == '\'' || c == '\n') in = In::bare;
        break;
      case In::multiline_basic:
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
          ++place.column;
        } else if (rest.starts_with("\"\"\"")) {
          in = In::bare;
          i += 2;
          place.column += 2;
        }
        break;
      case In::multiline_literal:
        if (rest.starts_with("'''")) {
          in = In::bare;
          i += 2;
          place.column += 2;
        }
        break;
    }
    if (c == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return std::nullopt;
}

toml::table parse_toml_text(std::string_view text) {
  if (const auto refusal = refuse_before_parsing(text)) {
    throw toml::parse_error(refusal->reason.c_str(),
                            toml::source_position{refusal->place.line, refusal->place.column});
  }
  return toml::parse(text);
}

}  // namespace korvel
