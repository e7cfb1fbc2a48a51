#include "protocol/json/text_parser.h"

#include <algorithm>

#include "core/text/utf8.h"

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

// Bytes that may follow a number's first digit within the number.
struct GoesOnANumber {
  bool on[256];
  constexpr GoesOnANumber() : on{} {
    for (char c = '0'; c <= '9'; ++c) on[static_cast<unsigned char>(c)] = true;
    on[static_cast<unsigned char>('.')] = true;
    on[static_cast<unsigned char>('e')] = true;
    on[static_cast<unsigned char>('E')] = true;
  }
};
constexpr GoesOnANumber kGoesOnANumber{};

}  // namespace

// Each step takes what parse_value takes there, and gives the value back at anything else. The
// index lives in a local for the whole walk, stored again only where it ends; after a value a
// comma is looked for first, as most values are followed by one.
KORVEL_ALWAYS_INLINE bool TextCursor::skip_common(int open, int room, std::string_view tag) {
  const char* const s = s_;
  const std::size_t n = n_;
  std::size_t i = i_;
  // The containers open around the position, the innermost in bit 0: set for an object. An
  // object open from the start is the caller's.
  std::uint64_t objects = static_cast<std::uint64_t>(open);
  // The next byte that is not a blank, not taken; false at the end. Most values and keys
  // follow their separator at once.
  const auto next = [&](char& c) __attribute__((always_inline)) {
    if (i < n) [[likely]] {
      c = s[i];
      if (static_cast<unsigned char>(c) > ' ') [[likely]] {
        return true;
      }
    }
    for (; i < n; ++i) {
      c = s[i];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    }
    return false;
  };
  // The rest of a string whose opening quote was taken, its closing quote included.
  const auto string = [&]() __attribute__((always_inline)) {
    if (!plain_run(s, n, i)) [[unlikely]] {
      if (i >= n || static_cast<unsigned char>(s[i]) < 0x80) return false;
      i_ = i;
      const bool plain = skip_plain_utf8();
      i = i_;
      if (!plain) return false;
    }
    ++i;
    return true;
  };
  // A key and its colon, from the blanks before the key.
  const auto key = [&]() __attribute__((always_inline)) {
    char c;
    if (!next(c) || c != '"') [[unlikely]] {
      return false;
    }
    const std::size_t first = ++i;
    if (!string()) [[unlikely]] {
      return false;
    }
    if (open == 1 && !tag.empty() && std::string_view(s + first, i - 1 - first) == tag) {
      return false;
    }
    if (i < n && s[i] == ':') [[likely]] {
      ++i;
      return true;
    }
    if (!next(c) || c != ':') return false;
    ++i;
    return true;
  };
  char c;
  const std::size_t start = i;
  if (open != 0) goto after_value;
  for (;;) {
    // A value, the blanks before it included.
    if (!next(c)) break;
    if (c == '"') {
      ++i;
      if (!string()) break;
    } else if (c == '{' || c == '[') {
      if (open >= room) break;
      ++i;
      const bool object = c == '{';
      char d;
      if (!next(d)) break;
      if (d != (object ? '}' : ']')) {
        objects = objects << 1 | (object ? 1 : 0);
        ++open;
        if (object && !key()) break;
        continue;
      }
      ++i;  // empty
    } else if (is_digit(c)) {
      // A digit alone, as most counts and small numbers are, before the general rule.
      if (i + 1 < n && !kGoesOnANumber.on[static_cast<unsigned char>(s[i + 1])]) {
        ++i;
      } else {
        std::uint64_t number;
        if (!plain_uint(s, n, i, number)) break;
      }
    } else if (c == 't') {
      if (!literal_at(s, n, i, "true")) break;
    } else if (c == 'f') {
      if (!literal_at(s, n, i, "false")) break;
    } else if (c == 'n') {
      if (!literal_at(s, n, i, "null")) break;
    } else {
      break;
    }
  after_value:
    // After a value: the containers that close here, then the comma before the next value.
    for (;;) {
      if (open == 0) {
        i_ = i;
        return true;
      }
      if (!next(c)) goto give_back;
      ++i;
      const bool object = (objects & 1) != 0;
      if (c == ',') {
        if (object && !key()) goto give_back;
        break;
      }
      if (c != (object ? '}' : ']')) goto give_back;
      objects >>= 1;
      --open;
    }
  }
give_back:
  i_ = start;
  return false;
}

bool TextCursor::skip_common_value(int depth) {
  // parse_value refuses a container opened `open` levels below the value once depth + open + 1
  // reaches kMaxDepth; the walk holds 64 levels.
  return skip_common(0, std::min(64, kMaxDepth - 1 - depth), {});
}

bool TextCursor::skip_common_entries(int depth, std::string_view tag) {
  // The object counts in `depth` and is open already: its entries' values stand where a
  // value of the object's own depth, depth - 1, would have its first level.
  return skip_common(1, std::min(64, kMaxDepth - depth), tag);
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
