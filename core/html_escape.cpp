/*
 * Escapes in a single pass over the input, so the ampersand of an entity just written is never
 * escaped again.
 */
#include "core/html_escape.h"

namespace korvel {

std::string escape_html_text(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  // A lower bound only: an escaped character grows to between four and six bytes.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace korvel
