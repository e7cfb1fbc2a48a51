#include "util/terminal_text.h"

#include <cstdio>

#include "util/utf8.h"

namespace korvel {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char buffer[12];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string terminal_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
        append_escape(out, "\\x%02x", byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const Utf8Sequence sequence = first_utf8_sequence(text.substr(i));
    if (!sequence.valid) {
      for (std::size_t k = 0; k < sequence.length; ++k) {
        append_escape(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
      }
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, two bytes C2 80 to C2 9F.
      append_escape(out, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
    } else {
      out.append(text.substr(i, sequence.length));
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace korvel
