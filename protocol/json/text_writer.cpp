#include "protocol/json/text_writer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "protocol/json/digits.h"
#include "protocol/json/number_format.h"

namespace korvel::json {
namespace {

// 0: written as is; 'u': \u00XX; any other: the letter after the backslash.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, `"` or `\` (the word tests of a zero
// byte and of a byte below a bound, exact as a whole).
bool needs_escape(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | zero_quote | zero_backslash) & kHighBits) != 0;
}

// The longest escape of one byte.
constexpr std::size_t kLongestEscape = 6;

}  // namespace

void append_string(std::string& out, std::string_view text) {
  TextWriter w(out);
  w.string(text);
}

TextWriter::TextWriter(std::string& out) : out_(out) {
  const std::size_t used = out.size();
  out.resize(std::max(out.capacity(), used + 64));
  pos_ = out.data() + used;
  end_ = out.data() + out.size();
}

TextWriter::~TextWriter() {
  out_.resize(static_cast<std::size_t>(pos_ - out_.data()));
}

void TextWriter::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(pos_ - out_.data());
  out_.resize(std::max(out_.size() * 2, used + n));
  pos_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void TextWriter::close(std::size_t opened, char open_bracket, char close_bracket) {
  if (open() == opened) {
    char* p = room(2);
    p[0] = open_bracket;
    p[1] = close_bracket;
    pos_ = p + 2;
    return;
  }
  out_[opened] = open_bracket;
  raw(close_bracket);
}

void TextWriter::string(std::string_view s) {
  char* p = room(s.size() + 2);
  *p++ = '"';
  const char* from = s.data();
  const char* const end = from + s.size();
  // Most texts need no escape: eight bytes at a time while none does.
  while (end - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    if (needs_escape(word)) break;
    std::memcpy(p, &word, 8);
    p += 8;
    from += 8;
  }
  while (from < end && kEscape[static_cast<unsigned char>(*from)] == 0) *p++ = *from++;
  if (from == end) {
    *p++ = '"';
    pos_ = p;
    return;
  }
  pos_ = p;
  string_with_escapes(from, end);
}

void TextWriter::string_with_escapes(const char* from, const char* end) {
  char* p = room(static_cast<std::size_t>(end - from) * kLongestEscape + 1);
  for (; from < end; ++from) {
    const auto byte = static_cast<unsigned char>(*from);
    const char esc = kEscape[byte];
    if (esc == 0) {
      *p++ = *from;
    } else if (esc == 'u') {
      std::memcpy(p, "\\u00", 4);
      p = digits::put_hex_byte(p + 4, byte);
    } else {
      p[0] = '\\';
      p[1] = esc;
      p += 2;
    }
  }
  *p++ = '"';
  pos_ = p;
}

void TextWriter::u64(std::uint64_t n) {
  pos_ = put_u64(room(kMaxIntegerText), n);
}

void TextWriter::i64(std::int64_t n) {
  pos_ = put_i64(room(kMaxIntegerText), n);
}

void TextWriter::f64(double x) {
  if (!std::isfinite(x)) {
    null();
    return;
  }
  pos_ = put_f64(room(kMaxFloatText), x);
}

void TextWriter::f32(float x) {
  if (!std::isfinite(x)) {
    null();
    return;
  }
  pos_ = put_f32(room(kMaxFloatText), x);
}

}  // namespace korvel::json
