#include "protocol/json/text_writer.h"

#include <array>
#include <cmath>
#include <cstring>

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

}  // namespace

void append_string(std::string& out, std::string_view text) {
  const char* run = text.data();
  const char* end = text.data() + text.size();
  const char* p = run;
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  if (p == end) {
    // Most texts need no escape: the quotes and the text in place, in one step.
    const std::size_t base = out.size();
    out.resize(base + text.size() + 2);
    char* to = out.data() + base;
    *to = '"';
    if (!text.empty()) std::memcpy(to + 1, text.data(), text.size());
    to[text.size() + 1] = '"';
    return;
  }
  out += '"';
  for (; p < end; ++p) {
    const char esc = kEscape[static_cast<unsigned char>(*p)];
    if (esc == 0) continue;
    out.append(run, p);
    if (esc == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', esc};
      out.append(seq, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void TextWriter::u64(std::uint64_t n) {
  append_u64(out_, n);
}
void TextWriter::i64(std::int64_t n) {
  append_i64(out_, n);
}

void TextWriter::f64(double x) {
  if (!std::isfinite(x)) {
    null();
    return;
  }
  append_f64(out_, x);
}

void TextWriter::f32(float x) {
  if (!std::isfinite(x)) {
    null();
    return;
  }
  append_f32(out_, x);
}

}  // namespace korvel::json
