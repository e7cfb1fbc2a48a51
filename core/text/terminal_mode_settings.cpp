#include "core/text/terminal_mode_settings.h"

namespace korvel {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of a control sequence starting at `at` (just past ESC [): past its final byte, or at
// an escape that breaks it off, or at the text's end.
std::size_t end_of_control(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == kEscape) return at;
    ++at;
    if (c >= 0x40 && c <= 0x7e) return at;
  }
  return at;
}

// The end of a string (operating system command, device control, application and privacy
// messages, start of string) starting at `at`: past its bell or its string terminator (ESC \),
// at an escape that breaks it off, or at the text's end.
std::size_t end_of_string(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == kBell) return at + 1;
    if (c == kEscape) return at + 1 < text.size() && text[at + 1] == '\\' ? at + 2 : at;
    ++at;
  }
  return at;
}

// The end of an escape sequence of another kind starting at `at` (just past ESC): its
// intermediate bytes, then its final byte.
std::size_t end_of_escape(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2f) ++at;
  if (at < text.size() && text[at] != kEscape) ++at;
  return at;
}

}  // namespace

std::string terminal_mode_settings(std::string_view text) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != kEscape) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    if (at + 1 == text.size()) {
      kept += kEscape;  // a sequence cut off: the output that follows finishes it
      break;
    }
    const char kind = text[at + 1];
    at += 2;
    switch (kind) {
      case '=':
      case '>':
        kept.append(text.substr(start, 2));
        break;
      case '[': {
        std::size_t param = at;
        if (param < text.size() && text[param] == '?') ++param;
        bool digits = false;
        while (param < text.size() && (is_digit(text[param]) || text[param] == ';')) {
          digits = digits || is_digit(text[param]);
          ++param;
        }
        if (param == text.size()) {
          kept.append(text.substr(start));  // cut off: the output that follows finishes it
          at = param;
        } else if (digits && (text[param] == 'h' || text[param] == 'l')) {
          kept.append(text.substr(start, param + 1 - start));
          at = param + 1;
        } else {
          at = end_of_control(text, at);
        }
        break;
      }
      case ']':
      case 'P':
      case '_':
      case '^':
      case 'X':
        at = end_of_string(text, at);
        break;
      case kEscape:
        at = start + 1;  // the second escape starts the next sequence
        break;
      default:
        at = end_of_escape(text, at - 1);
        break;
    }
  }
  return kept;
}

}  // namespace korvel
