// The generated Unicode tables and the UTF-8 decoder against ICU, over every code point and every
// byte sequence of up to three bytes.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace korvel {
namespace {

// The plain space counts as invisible too, being a space separator. Unassigned code points are in
// the set, so the answer can change when a Unicode version assigns one: ICU and the tables have to
// follow the same version to agree.
bool icu_invisible_category(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

TEST(UnicodeTables, AgreeWithIcuOnEveryCodePoint) {
  int mismatches = 0;
  // The loop covers more than a million code points, surrogates included, so it stops after ten
  // mismatches to keep a wrong table from flooding the log.
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    const auto cp = static_cast<char32_t>(c);
    const bool white = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    const bool extend = u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    if (unicode::is_white_space(cp) != white || unicode::is_grapheme_extend(cp) != extend ||
        unicode::is_invisible_category(cp) != icu_invisible_category(c)) {
      ADD_FAILURE() << "U+" << std::hex << c;
      ++mismatches;
    }
  }
  // Past the last code point nothing holds.
  EXPECT_FALSE(unicode::is_invisible_category(0x110000) || unicode::is_white_space(0x110000));
}

// ICU's strict decoder: the code point and length of the sequence at the start, or length 0.
Utf8Char icu_decode(std::string_view text) {
  // The text must hold at least one byte, because U8_NEXT reads the byte at i before it looks at
  // the length.
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  // U8_NEXT reports a malformed sequence as a negative value but still moves i, so i is a usable
  // length only after this check.
  if (c < 0) return {};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

// Empty text is valid: the loop, which also keeps U8_NEXT from reading past the end, never runs.
bool icu_valid(std::string_view text) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(text.size())) {
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    if (c < 0) return false;
  }
  return true;
}

// The decoder looks only at the sequence at the start, the validator at all the bytes, so both are
// compared: 41 80 decodes as a one-byte "A" but is not valid as a whole.
void expect_same_as_icu(std::string_view bytes, int& mismatches) {
  const Utf8Char ours = decode_utf8(bytes, 0);
  const Utf8Char icu = icu_decode(bytes);
  if (ours.length != icu.length || ours.value != icu.value ||
      is_valid_utf8(bytes) != icu_valid(bytes)) {
    std::string hex;
    // The bytes are printed as decimal numbers, so \xC3 shows as 195.
    for (unsigned char b : bytes) hex += std::to_string(b) + " ";
    ADD_FAILURE() << "bytes " << hex;
    ++mismatches;
  }
}

TEST(Utf8Decoder, AgreesWithIcuOnEverySequenceOfUpToThreeBytes) {
  int mismatches = 0;
  for (unsigned a = 0; a < 256 && mismatches < 10; ++a) {
    const std::string one{static_cast<char>(a)};
    expect_same_as_icu(one, mismatches);
    for (unsigned b = 0; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      expect_same_as_icu(two, mismatches);
      // That leaves 32 leads with 65536 endings each, about two million sequences.
      if (a < 0xE0) continue;  // leads below E0 are never the start of a three-byte sequence
      for (unsigned c = 0; c < 256; ++c) expect_same_as_icu(two + static_cast<char>(c), mismatches);
    }
  }
}

// Four-byte sequences are too many to try in full, so the rows sit on both sides of each limit:
// after F0 the second byte starts at 90, after F4 it ends at 8F.
TEST(Utf8Decoder, FourByteEdges) {
  struct Case {
    std::string bytes;
    // Zero can serve as the mark because no row encodes U+0000.
    char32_t value;  // 0: malformed
  };
  const std::array<Case, 6> cases = {{
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // no such lead
      {"\xF0\x90\x80", 0},      // cut off
  }};
  for (const Case& c : cases) {
    const Utf8Char decoded = decode_utf8(c.bytes, 0);
    EXPECT_EQ(decoded.length, c.value == 0 ? 0u : 4u) << c.bytes;
    if (c.value != 0) {
      EXPECT_EQ(decoded.value, c.value);
    }
    EXPECT_EQ(is_valid_utf8(c.bytes), c.value != 0);
  }
}

TEST(Utf8Decoder, ValidatorFindsAFaultAfterLongAsciiRuns) {
  std::string text(64, 'a');
  EXPECT_TRUE(is_valid_utf8(text));
  // The stray byte sits in the middle of the run, where a validator that skips ASCII in blocks
  // could miss it.
  text[37] = '\x80';
  EXPECT_FALSE(is_valid_utf8(text));
  // The first fault is mended so that the last check can fail only on the cut-off character.
  text[37] = 'a';
  text += "\xC3";  // a cut-off character at the very end
  EXPECT_FALSE(is_valid_utf8(text));
}

// The position goes 0, 1, 2, 4: a malformed byte moves it by just one, so the two-byte character
// after it is still read whole.
TEST(Utf8Decoder, ReplacementSkipsOneMalformedByte) {
  const std::string text = "a\xFF\xC3\xA9";
  std::size_t pos = 0;
  EXPECT_EQ(next_utf8_or_replacement(text, pos), U'a');
  EXPECT_EQ(next_utf8_or_replacement(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_utf8_or_replacement(text, pos), U'\u00E9');
  EXPECT_EQ(pos, text.size());
}

}  // namespace
}  // namespace korvel
