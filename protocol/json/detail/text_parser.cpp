#include "protocol/json/detail/text_parser.h"

#include "util/utf8.h"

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

bool TextCursor::skip_plain_utf8() {
  for (;;) {
    const std::size_t length = decode_utf8(std::string_view(s_ + i_, n_ - i_), 0).length;
    if (length == 0) return false;
    i_ += length;
    if (skip_plain_ascii()) return true;
    if (i_ >= n_ || static_cast<unsigned char>(s_[i_]) < 0x80) return false;
  }
}

// One pass: runs of plain ASCII are skipped 16 bytes at a time, characters beyond ASCII are
// checked where they stand. Escapes always give well-formed UTF-8, so checking the raw bytes
// alone judges the whole string; a malformed character is reported only once the string has
// been read to its end, as errors found on the way (escapes, control characters, the end of
// the text) come first.
bool TextCursor::parse_string_rest(std::size_t start, std::string_view& out, bool& escaped,
                                   std::string& scratch) {
  std::size_t run = start;
  bool well_formed = true;
  escaped = false;
  for (;;) {
    if (i_ >= n_) return fail(text::kEofString);
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      if (!escaped) {
        out = std::string_view(s_ + start, i_ - start);
      } else {
        scratch.append(s_ + run, i_ - run);
        out = scratch;
      }
      ++i_;
      if (!well_formed) return fail(text::kInvalidCodePoint);
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        scratch.clear();
      }
      scratch.append(s_ + run, i_ - run);
      ++i_;
      if (!parse_escape(scratch)) return false;
      run = i_;
    } else if (c >= 0x80) {
      const std::size_t length = decode_utf8(std::string_view(s_ + i_, n_ - i_), 0).length;
      if (length == 0) {
        well_formed = false;
        ++i_;
      } else {
        i_ += length;
      }
    } else {
      ++i_;  // a control character
      return fail(text::kControlCharacter);
    }
    skip_plain_ascii();
  }
}

}  // namespace korvel::json::detail
