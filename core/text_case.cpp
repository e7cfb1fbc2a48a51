/*
 * Lowers case in two ways: a bytewise ASCII fold that keeps the length, and a Unicode pass that
 * decodes, maps and re-encodes. The Unicode pass carries a flag for whether the last character was
 * a letter; with a look at the next one, it picks the form of a lowered sigma.
 */
#include "core/text_case.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/text/utf8_encode.h"

namespace korvel {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

bool is_letter(char32_t c) {
  // Only ASCII digits are taken out; digits of other scripts still count as letters here.
  return unicode::is_letter_or_digit(c) && !(c >= '0' && c <= '9');
}

// Full case mapping lowers a capital sigma that ends a word to the final form.
bool ends_word(std::string_view text, std::size_t after) {
  if (after >= text.size()) return true;
  const Utf8Char next = decode_utf8(text, after);
  // An ill-formed byte ends the word, just as the end of the text does.
  return next.length == 0 || !is_letter(next.value);
}

char fold_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // A first guess only: a lowered character can take more bytes than its capital.
  out.reserve(text.size());
  std::size_t pos = 0;
  bool previous_letter = false;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      previous_letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    if (c.length == 0) {
      previous_letter = false;
      out += text[pos++];
      continue;
    }
    // The final form needs a letter before and none after: "ΟΣ" gives "ος", but a lone "Σ" gives
    // "σ".
    const bool final_sigma =
        c.value == kCapitalSigma && previous_letter && ends_word(text, pos + c.length);
    append_utf8(out, final_sigma ? kFinalSigma : unicode::to_lower(c.value));
    previous_letter = is_letter(c.value);
    pos += c.length;
  }
  return out;
}

}  // namespace korvel
