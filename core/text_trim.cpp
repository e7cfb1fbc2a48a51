#include "core/text_trim.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace korvel {

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t pos = begin;
    if (!unicode::is_white_space(next_utf8_or_replacement(text, pos))) break;
    begin = pos;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!unicode::is_white_space(next_utf8_or_replacement(text, pos))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace korvel
