#include <gtest/gtest.h>

#include <string>

#include "core/terminal_text.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"

namespace korvel {
namespace {

using namespace std::string_literals;

TEST(Utf8, LossyTextKeepsValidUtf8AndReplacesEachMaximalBadRun) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short: one
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(TextTrim, TrimsUnicodeWhiteSpaceAndStopsAtABrokenCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},      // no-break space, ideographic space
      {"\xC2\x85x\xC2\x85", "x"},                // next line
      {"\xC2\xA0\xE2\x80\x8B", "\xE2\x80\x8B"},  // a zero-width space is not White_Space
      // A stray continuation byte after a white-space character is not white space: kept, and
      // nothing before it is trimmed.
      {"x \xC2\x85\x80", "x \xC2\x85\x80"},
      {"\x80 x ", "\x80 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out);
    EXPECT_EQ(white_space_trimmed(c.in), c.out);
  }
}

TEST(TerminalText, EscapesEveryControlButLineFeedAndTab) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      // A window title change (OSC 0) and a colour change (CSI) stay visible and inert.
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"back\rspace\b and nul\x00!"
       "del\x7f"s,
       "back\\x0dspace\\x08 and nul\\x00!del\\x7f"},
      // C1 controls: the 8-bit CSI and OSC as characters, and as lone bytes that are not UTF-8.
      {"\xC2\x9B"
       "31m \xC2\x9D",
       "\\u{9b}31m \\u{9d}"},
      {"\x9b"
       "31m",
       "\\x9b31m"},
      {"caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC", "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe_text(c.in), c.out);
}

// One line, whatever the text holds, and no longer than asked; a cut never splits a character.
TEST(TerminalText, OneLineTextKeepsToOneBoundedLine) {
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"short", 100, "short"},
      {"two\nlines\tand a tab\r", 100, "two\\x0alines\\x09and a tab\\x0d"},
      {"\x1b]0;owned\x07", 100, "\\x1b]0;owned\\x07"},
      {"abcdef", 4, "abcd... (6 bytes)"},
      {"abcd", 4, "abcd"},
      // A cut inside a character leaves it out whole.
      {"ab\xE2\x82\xAC", 4, "ab... (5 bytes)"},
      // The bound counts the escapes shown, not the bytes they stand for.
      {"\n\n\n", 8, "\\x0a\\x0a... (3 bytes)"},
      {"\n\n\n", 11, "\\x0a\\x0a... (3 bytes)"},
      {"a\x1b", 4, "a... (2 bytes)"},
      {"\xC2\x9b\xC2\x9b", 7, "\\u{9b}... (4 bytes)"},
      {"\xff\xfe", 4, "\\xff... (2 bytes)"},
      // Bounding a text that was cut already keeps it as it is.
      {"abcd... (6 bytes)", 4, "abcd... (6 bytes)"},
      {"\\x0a... (3 bytes)", 4, "\\x0a... (3 bytes)"},
      {"abcde... (6 bytes)", 4, "abcd... (18 bytes)"},
      {"... (6 bytes)", 4, "... (6 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_text(c.in, c.max), c.out);
  const std::string huge(8 << 20, 'x');
  EXPECT_EQ(one_line_text(huge), std::string(kOneLineBytes, 'x') + "... (8388608 bytes)");
  EXPECT_EQ(one_line_text(one_line_text(huge)), one_line_text(huge));
  // Four thousand escape bytes show as 256 escapes of four bytes each, not a thousand.
  const std::string escapes(4000, '\x1b');
  std::string shown;
  for (int i = 0; i < 256; ++i) shown += "\\x1b";
  EXPECT_EQ(one_line_text(escapes), shown + "... (4000 bytes)");
  EXPECT_EQ(one_line_text(one_line_text(escapes)), one_line_text(escapes));
}

}  // namespace
}  // namespace korvel
