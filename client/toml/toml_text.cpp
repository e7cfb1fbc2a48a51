#include "client/toml/toml_text.h"

namespace korvel {

std::optional<TomlTextPlace> first_bare_non_ascii(std::string_view text) {
  enum class In { bare, comment, basic, literal, multiline_basic, multiline_literal };
  In in = In::bare;
  TomlTextPlace place;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    switch (in) {
      case In::bare:
        if (static_cast<unsigned char>(c) >= 0x80) return place;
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
        if (c == '\n') in = In::bare;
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
  if (const auto place = first_bare_non_ascii(text)) {
    throw toml::parse_error("a character that is not ASCII outside a string or comment",
                            toml::source_position{place->line, place->column});
  }
  return toml::parse(text);
}

}  // namespace korvel
