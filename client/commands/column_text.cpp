#include "client/commands/column_text.h"

namespace korvel::commands {

namespace {

bool starts_character(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += starts_character(c) ? 1 : 0;
  return count;
}

// The byte offset after the first `count` characters.
std::size_t char_offset(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (starts_character(text[at])) {
      if (count == 0) break;
      --count;
    }
    ++at;
  }
  return at;
}

}  // namespace

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  return std::string(text.substr(0, char_offset(text, keep))) + "...";
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t length = char_count(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

}  // namespace korvel::commands
