#include "core/toml/toml_text.h"

#include <vector>

namespace korvel {
namespace {

constexpr std::string_view kNotAscii = "a character that is not ASCII outside a string or comment";
constexpr std::string_view kNotAsciiAfterBackslash =
    "a character that is not ASCII after a backslash in a multi-line string";
constexpr std::string_view kBraceAsValue = "a closing brace where a value of an array starts";
constexpr std::string_view kHeaderWithoutKey =
    "a table header whose name starts with neither a key character nor a quote";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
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

// Follows the text as the library reads it, far enough to know where its strings and comments
// are: a quote opens a string, and a bracket or brace an array or inline table, only where a key
// or a value starts; inside a bare word the library reads them as part of the word, and reads on
// to the word's end.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  std::optional<TomlTextRefusal> run() {
    for (i_ = 0; i_ < text_.size(); ++i_) {
      const char c = text_[i_];
      std::optional<TomlTextRefusal> refusal;
      switch (in_) {
        case In::bare:
          refusal = bare(c);
          break;
        case In::comment:
          if (c == '\n') at_line_end();
          break;
        case In::basic:
          basic(c);
          break;
        case In::literal:
          if (c == '\'' || c == '\n') in_ = In::bare;
          break;
        case In::multiline_basic:
          refusal = multiline_basic(c);
          break;
        case In::multiline_literal:
          if (closes("'''")) in_ = In::bare;
          break;
      }
      if (refusal) return refusal;
      advance_place(c);
    }
    return std::nullopt;
  }

 private:
  enum class In { bare, comment, basic, literal, multiline_basic, multiline_literal };
  enum class Container { array, inline_table };

  std::optional<TomlTextRefusal> bare(char c) {
    if (!is_ascii(c)) return TomlTextRefusal{place_, std::string(kNotAscii)};
    if (c == '\n') {
      at_line_end();
      return std::nullopt;
    }
    if (is_blank(c) || c == '\r') return std::nullopt;
    if (c == '#') {
      in_ = In::comment;
      return std::nullopt;
    }
    const bool at_token_start = token_start_;
    token_start_ = false;
    if (c == '"' || c == '\'') {
      line_has_content_ = true;
      if (at_token_start) open_string(c);
      return std::nullopt;
    }
    if (c == '[' && open_.empty() && !line_has_content_) {
      line_has_content_ = true;
      in_header_ = true;
      token_start_ = true;
      if (const auto name = header_name_start(text_, i_); name && !starts_a_key(text_[*name])) {
        TomlTextPlace at = place_;
        at.column += static_cast<std::uint32_t>(*name - i_);
        return TomlTextRefusal{at,
                               std::string(is_ascii(text_[*name]) ? kHeaderWithoutKey : kNotAscii)};
      }
      return std::nullopt;
    }
    line_has_content_ = true;
    if (in_header_) {
      token_start_ = c == '[' || c == '.';
      return std::nullopt;
    }
    // The library takes whatever stands where an array's value starts for the start of a value,
    // and assumes it cannot be a closing brace.
    if (c == '}' && at_token_start && !open_.empty() && open_.back() == Container::array) {
      return TomlTextRefusal{place_, std::string(kBraceAsValue)};
    }
    switch (c) {
      case '=':
        if (expecting_key_) {
          expecting_key_ = false;
          token_start_ = true;
        }
        break;
      case '[':
        if (!expecting_key_ && at_token_start) {
          open_.push_back(Container::array);
          token_start_ = true;
        }
        break;
      case '{':
        if (!expecting_key_ && at_token_start) {
          open_.push_back(Container::inline_table);
          expecting_key_ = true;
          token_start_ = true;
        }
        break;
      case ',':
        if (!open_.empty()) {
          expecting_key_ = open_.back() == Container::inline_table;
          token_start_ = true;
        }
        break;
      case ']':
      case '}':
        if (!open_.empty() &&
            open_.back() == (c == ']' ? Container::array : Container::inline_table)) {
          open_.pop_back();
        }
        expecting_key_ = false;
        break;
      case '.':
        token_start_ = expecting_key_;
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  void open_string(char quote) {
    const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
    if (text_.substr(i_).starts_with(triple)) {
      in_ = quote == '"' ? In::multiline_basic : In::multiline_literal;
      skip(2);
    } else {
      in_ = quote == '"' ? In::basic : In::literal;
    }
  }

  void basic(char c) {
    if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
      skip(1);
    } else if (c == '"' || c == '\n') {
      in_ = In::bare;
    }
  }

  // The library asks whether a character after a backslash is white space, and whether each
  // character after a line-ending backslash is, and its answer for some characters that are not
  // ASCII is a case it marks as impossible.
  std::optional<TomlTextRefusal> multiline_basic(char c) {
    if (after_line_end_backslash_) {
      if (is_blank(c) || c == '\r' || c == '\n') return std::nullopt;
      after_line_end_backslash_ = false;
      if (!is_ascii(c)) return TomlTextRefusal{place_, std::string(kNotAsciiAfterBackslash)};
    }
    if (c == '\\' && i_ + 1 < text_.size()) {
      const char next = text_[i_ + 1];
      if (!is_ascii(next)) {
        TomlTextPlace at = place_;
        ++at.column;
        return TomlTextRefusal{at, std::string(kNotAsciiAfterBackslash)};
      }
      if (is_blank(next) || next == '\r' || next == '\n') {
        after_line_end_backslash_ = true;
      } else {
        skip(1);
      }
    } else if (closes("\"\"\"")) {
      in_ = In::bare;
    }
    return std::nullopt;
  }

  bool closes(std::string_view delimiter) {
    if (!text_.substr(i_).starts_with(delimiter)) return false;
    skip(delimiter.size() - 1);
    return true;
  }

  void at_line_end() {
    in_ = In::bare;
    line_has_content_ = false;
    in_header_ = false;
    token_start_ = true;
    if (open_.empty()) expecting_key_ = true;
  }

  // Steps over characters that cannot end a line.
  void skip(std::size_t count) {
    i_ += count;
    place_.column += static_cast<std::uint32_t>(count);
  }

  void advance_place(char c) {
    if (c == '\n') {
      ++place_.line;
      place_.column = 1;
    } else {
      ++place_.column;
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  TomlTextPlace place_;
  In in_ = In::bare;
  std::vector<Container> open_;
  bool expecting_key_ = true;
  bool token_start_ = true;
  bool line_has_content_ = false;
  bool in_header_ = false;
  bool after_line_end_backslash_ = false;
};

}  // namespace

std::optional<TomlTextRefusal> refuse_before_parsing(std::string_view text) {
  return Scan(text).run();
}

toml::table parse_toml_text(std::string_view text) {
  if (const auto refusal = refuse_before_parsing(text)) {
    throw toml::parse_error(refusal->reason.c_str(),
                            toml::source_position{refusal->place.line, refusal->place.column});
  }
  return toml::parse(text);
}

}  // namespace korvel
