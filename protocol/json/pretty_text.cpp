/*
 * Lays out compact JSON with two spaces per level in one pass over the characters, without parsing
 * it. Brackets must balance, since they alone move the depth, and whitespace outside strings is
 * copied as it stands.
 */
#include "protocol/json/pretty_text.h"

namespace korvel::json {

namespace {

std::string reindent_from(std::string_view compact, std::size_t depth) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included.
        const std::size_t start = i++;
        while (i < compact.size() && compact[i] != '"') i += compact[i] == '\\' ? 2 : 1;
        // `i` rests on the closing quote, which the outer loop then steps past; brackets and
        // commas inside the string never reach the switch.
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += c;
          out += close;
          ++i;
          break;
        }
        out += c;
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        // The depth drops before the line break so that the closer aligns with the line that
        // opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string reindent_pretty(std::string_view compact) {
  return reindent_from(compact, 0);
}

std::string list_element_pretty(std::string_view compact) {
  // Depth 1 indents only the lines after the first; PrettyListText::add supplies the two spaces
  // before the first.
  return reindent_from(compact, 1);
}

void PrettyListText::add(std::string_view element_pretty) {
  text_ += empty_ ? "\n  " : ",\n  ";
  text_ += element_pretty;
  empty_ = false;
}

void PrettyListText::finish() {
  text_ += empty_ ? "]" : "\n]";
}

}  // namespace korvel::json
