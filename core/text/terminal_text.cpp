/*
 * Turns control characters, broken UTF-8 and, in some variants, invisible format characters into
 * visible ASCII escapes. Two helpers each take one character off the front of the text, append its
 * shown form and return the bytes consumed; the one-line variants hand them to append_cut, while
 * terminal_safe_text loops over one directly. The JSON variant decodes on its own, because its
 * escapes must still read as JSON.
 */
#include "core/text/terminal_text.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "core/text/text_cut.h"
#include "core/text/utf8.h"

namespace korvel {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char buffer[12];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

// U+200B-200F, U+202A-202E, U+2060-2064, U+2066-2069 and U+FEFF.
bool is_invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Appends the character that starts `text` with its controls escaped (line feeds and tabs too
// unless `keep_lines`); returns how many bytes of `text` it took.
std::size_t append_safe_character(std::string& out, std::string_view text, bool keep_lines) {
  // The text must not be empty, and the length returned must not be 0, since append_safe advances
  // by it alone.
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x80) {
    const bool kept = keep_lines && (byte == '\n' || byte == '\t');
    if ((byte < 0x20 && !kept) || byte == 0x7F) {
      append_escape(out, "\\x%02x", byte);
    } else {
      out += static_cast<char>(byte);
    }
    return 1;
  }
  const Utf8Sequence sequence = first_utf8_sequence(text);
  if (!sequence.valid) {
    for (std::size_t k = 0; k < sequence.length; ++k) {
      append_escape(out, "\\x%02x", static_cast<unsigned char>(text[k]));
    }
  } else if (byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
    // U+0080 to U+009F, two bytes C2 80 to C2 9F.
    append_escape(out, "\\u{%x}", static_cast<unsigned char>(text[1]));
  } else {
    out.append(text.substr(0, sequence.length));
  }
  return sequence.length;
}

// As append_safe_character on one line, with the invisible format characters escaped too.
std::size_t append_visible_character(std::string& out, std::string_view text) {
  const Utf8Char c = decode_utf8(text, 0);
  if (c.length != 0 && is_invisible_format(c.value)) {
    append_escape(out, "\\u{%x}", static_cast<unsigned>(c.value));
    return c.length;
  }
  return append_safe_character(out, text, false);
}

void append_safe(std::string& out, std::string_view text, bool keep_lines) {
  std::size_t i = 0;
  while (i < text.size()) i += append_safe_character(out, text.substr(i), keep_lines);
}

}  // namespace

OneLineText one_line_text(std::string_view text, std::size_t max_bytes) {
  std::string shown;
  append_cut(shown, text, max_bytes, [](std::string& to, std::string_view rest) {
    return append_safe_character(to, rest, false);
  });
  return OneLineText(std::move(shown));
}

std::ostream& operator<<(std::ostream& out, const OneLineText& text) {
  return out << text.text_;
}

std::string visible_one_line_text(std::string_view text, std::size_t max_bytes) {
  std::string shown;
  append_cut(shown, text, max_bytes, append_visible_character);
  return shown;
}

ApprovalText approval_text(std::string_view text, std::size_t max_bytes) {
  return ApprovalText(visible_one_line_text(text, max_bytes));
}

std::string visible_control_text(std::string_view text) {
  // This pass goes first because it leaves valid UTF-8, which the decoding by lead byte below
  // relies on; the escapes it adds are ASCII and pass through unchanged.
  const std::string safe = terminal_safe_text(text);
  std::string out;
  out.reserve(safe.size());
  std::size_t i = 0;
  while (i < safe.size()) {
    const auto byte = static_cast<unsigned char>(safe[i]);
    // Every character looked for is three bytes long, E2 or EF first; the text is valid UTF-8.
    if ((byte == 0xE2 || byte == 0xEF) && i + 2 < safe.size()) {
      const char32_t c =
          (static_cast<char32_t>(byte & 0x0F) << 12) |
          (static_cast<char32_t>(static_cast<unsigned char>(safe[i + 1]) & 0x3F) << 6) |
          static_cast<char32_t>(static_cast<unsigned char>(safe[i + 2]) & 0x3F);
      if (is_invisible_format(c)) {
        append_escape(out, "\\u{%x}", static_cast<unsigned>(c));
        i += 3;
        continue;
      }
    }
    // Other characters are copied byte by byte; a continuation byte lies in 80 to BF, so it is
    // never taken for E2 or EF.
    out += safe[i];
    ++i;
  }
  return out;
}

std::string terminal_safe_json_text(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  std::size_t i = 0;
  while (i < json.size()) {
    const Utf8Char c = decode_utf8(json, i);
    if (c.length == 0) {
      out += "\\ufffd";
      // Skips a single byte, so decoding starts afresh at the next one and a good character right
      // after a bad byte is kept.
      ++i;
      continue;
    }
    const bool control = c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F);
    if (control || is_invisible_format(c.value)) {
      append_escape(out, "\\u%04x", static_cast<unsigned>(c.value));
    } else {
      out.append(json.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

std::string terminal_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_safe(out, text, true);
  return out;
}

}  // namespace korvel
