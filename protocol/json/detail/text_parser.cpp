#include "protocol/json/detail/text_parser.h"

#include <algorithm>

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

namespace {

// A key and its colon in a value skip_common_value passes over, from the whitespace before the
// key: false where the key needs the general reader.
KORVEL_ALWAYS_INLINE bool skip_common_key(TextCursor& cur) {
  std::string_view key;
  if (!cur.skip_ws() || cur.peek() != '"') return false;
  cur.bump();
  if (!cur.parse_plain_string(key) || !cur.skip_ws() || cur.peek() != ':') return false;
  cur.bump();
  return true;
}

}  // namespace

// Each step takes what parse_value takes there with the same primitives, and gives the value
// back at anything else.
bool TextCursor::skip_common_value(int depth) {
  const std::size_t start = i_;
  // The containers open around the position, the innermost in bit 0: set for an object.
  std::uint64_t objects = 0;
  int open = 0;
  // parse_value refuses a container opened `open` levels below the value once depth + open + 1
  // reaches kMaxDepth; `objects` holds 64 levels.
  const int room = std::min(64, kMaxDepth - 1 - depth);
  const auto give_back = [&] {
    i_ = start;
    return false;
  };
  for (;;) {
    // A value, the whitespace before it included.
    if (!skip_ws()) return give_back();
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (open >= room) return give_back();
      ++i_;
      if (!skip_ws()) return give_back();
      const bool object = c == '{';
      if (s_[i_] != (object ? '}' : ']')) {
        objects = objects << 1 | (object ? 1 : 0);
        ++open;
        if (object && !skip_common_key(*this)) return give_back();
        continue;
      }
      ++i_;  // empty
    } else if (c == '"') {
      ++i_;
      std::string_view text;
      if (!parse_plain_string(text)) return give_back();
    } else if (is_digit(c)) {
      std::uint64_t n;
      if (!parse_plain_uint(n)) return give_back();
    } else if (c == 't') {
      if (!take_literal("true")) return give_back();
    } else if (c == 'f') {
      if (!take_literal("false")) return give_back();
    } else if (c == 'n') {
      if (!take_literal("null")) return give_back();
    } else {
      return give_back();
    }
    // After a value: the containers that close here, then the comma before the next value.
    for (;;) {
      if (open == 0) return true;
      if (!skip_ws()) return give_back();
      const bool object = (objects & 1) != 0;
      const char d = s_[i_++];
      if (d == (object ? '}' : ']')) {
        objects >>= 1;
        --open;
        continue;
      }
      if (d != ',' || (object && !skip_common_key(*this))) return give_back();
      break;
    }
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
