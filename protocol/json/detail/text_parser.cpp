#include "protocol/json/detail/text_parser.h"

namespace korvel::json::detail {

ReadError positioned(std::string_view text, std::string message, std::size_t index) {
  ReadError e{std::move(message)};
  e.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = index - line_start;
  return e;
}

bool TextCursor::parse_string_rest(std::size_t start, std::string_view& out, bool& escaped,
                                   std::string& scratch) {
  std::size_t run = start;
  bool ascii = true;
  escaped = false;
  for (;;) {
    skip_plain(ascii);
    if (i_ >= n_) return fail(text::kEofString);
    const char c = s_[i_];
    if (c == '"') {
      if (!escaped) {
        out = std::string_view(s_ + start, i_ - start);
      } else {
        scratch.append(s_ + run, i_ - run);
        out = scratch;
      }
      ++i_;
      if (!ascii && !utf8_valid(out)) return fail(text::kInvalidCodePoint);
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        scratch.clear();
      }
      scratch.append(s_ + run, i_ - run);
      ++i_;
      if (!parse_escape(scratch, ascii)) return false;
      run = i_;
      continue;
    }
    ++i_;  // a control character
    return fail(text::kControlCharacter);
  }
}

bool utf8_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace korvel::json::detail
