#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "core/text/terminal_text.h"
#include "core/text/text_cut.h"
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

// Every character, cut after each of its bytes but the last, gives back exactly the bytes before
// the cut; a text that ends whole, or with bytes no continuation makes well-formed, holds nothing.
TEST(Utf8, ACutTailIsTheStartOfACharacterAndNothingElse) {
  for (const std::string& character : {"\xC3\xA9"s, "\xE2\x82\xAC"s, "\xE0\xA4\x85"s,
                                       "\xED\x9F\xBF"s, "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s}) {
    SCOPED_TRACE(character);
    EXPECT_EQ(cut_utf8_tail("ab" + character), 0u);
    for (std::size_t cut = 1; cut < character.size(); ++cut) {
      EXPECT_EQ(cut_utf8_tail("ab" + character.substr(0, cut)), cut);
      EXPECT_EQ(cut_utf8_tail(character.substr(0, cut)), cut);
    }
  }
  const struct {
    std::string text;
    std::size_t held;
  } ends[] = {
      {"", 0},
      {"plain", 0},
      {"\x80", 0},               // a continuation with no lead
      {"a\xFF", 0},              // no lead at all
      {"\xC0", 0},               // the lead of an overlong form only
      {"\xF5", 0},               // above U+10FFFF
      {"\xE0\x80", 0},           // overlong whatever follows
      {"\xED\xA0", 0},           // a surrogate whatever follows
      {"\xF0\x8F", 0},           // overlong
      {"\xF4\x90", 0},           // above U+10FFFF
      {"\xE2\x82\xACx\xE2", 1},  // a whole character, then a cut one
      {"\xE2\xE2\x82", 2},       // a broken one before the cut one: only the cut one
      {"\x80\x80\x80\x80", 0},   // continuations past any lead's reach
  };
  for (const auto& c : ends) {
    EXPECT_EQ(cut_utf8_tail(c.text), c.held) << testing::PrintToString(c.text);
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

// What the user is asked to approve in full, such as a script, keeps its lines and tabs and shows
// every invisible format character, wherever in the text it stands: first, last or alone.
TEST(TerminalText, ControlTextShowsFormatCharactersToTheLastByte) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"rm -rf ~/build\n\techo done\n", "rm -rf ~/build\n\techo done\n"},
      {"abc\xE2\x80\xAE", "abc\\u{202e}"},
      {"\xEF\xBB\xBF", "\\u{feff}"},
      {"\xE2\x81\xA6x\ny\xE2\x80\x8B", "\\u{2066}x\ny\\u{200b}"},
      {"ok\xE2\x80\x8F\xE2\x81\xA9", "ok\\u{200f}\\u{2069}"},
      // Three-byte characters that are not format characters, last too, stay as they are.
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\x1b[2J\xE2\x80\xAE", "\\x1b[2J\\u{202e}"},
      // A format character cut short is bytes that are not UTF-8.
      {"ab\xE2\x80", "ab\\xe2\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_control_text(c.in), c.out) << c.in;
}

// JSON text made safe for a terminal reads as the same JSON: what a terminal would run or show
// reordered inside its strings becomes a JSON escape, everything else stays as it was.
TEST(TerminalText, JsonTextKeepsItsValueWithItsControlsEscaped) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"{\"a\":\"plain \\u001b and caf\xC3\xA9\",\"n\":1}",
       "{\"a\":\"plain \\u001b and caf\xC3\xA9\",\"n\":1}"},
      // CSI and NEL as C1 characters, and DEL, which a JSON writer leaves as they are.
      {"{\"p\":\"a\xC2\x9B"
       "31mb\xC2\x85"
       "c\x7f\"}",
       R"({"p":"a\u009b31mb\u0085c\u007f"})"},
      // The first and last C1 controls, and the first character past them, which is none.
      {"[\"\xC2\x80\xC2\x9F\x7f\xC2\xA0\"]", R"(["\u0080\u009f\u007f)"
                                             "\xC2\xA0\"]"},
      // The bidirectional overrides and isolates, zero-width characters and the byte order mark.
      {"[\"\xE2\x80\xAE"
       "x\xE2\x81\xA6"
       "y\xE2\x80\x8B"
       "z\xEF\xBB\xBF\"]",
       R"(["\u202ex\u2066y\u200bz\ufeff"])"},
      // A raw control a writer should not have left, and a byte that is not UTF-8.
      {"[\"\x1b[2J\xFF\"]", R"(["\u001b[2J\ufffd"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe_json_text(c.in), c.out) << c.in;
}

// Every bounded form of a text is cut by the one cut: at most so many bytes of what it shows
// (escapes counted), never inside a character (a sequence that is not UTF-8 counted as the one
// character that would replace it), then the note with the whole text's size; a text that only
// looks cut is cut like any other, with the bound's own note.
TEST(TextCut, EveryBoundedFormCutsTheSameWay) {
  // Texts that need no escape: every form keeps and cuts the same.
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } plain[] = {
      {"", 0, ""},
      {"x", 0, "... (1 bytes)"},
      {"abcdef", 4, "abcd... (6 bytes)"},
      {"abcd", 4, "abcd"},
      // A cut inside a character leaves it out whole.
      {"ab\xE2\x82\xAC", 4, "ab... (5 bytes)"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 3, "\xE2\x82\xAC... (6 bytes)"},
      {"a\xE2\x82"
       "b",
       2, "a... (4 bytes)"},
      // A text that only looks cut is cut like any other, with the bound's own note.
      {"abcd... (6 bytes)", 4, "abcd... (17 bytes)"},
      {"\\x0a... (3 bytes)", 4, "\\x0a... (17 bytes)"},
      {"abcde... (6 bytes)", 4, "abcd... (18 bytes)"},
      {"... (6 bytes)", 4, "... ... (13 bytes)"},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.in + " within " + std::to_string(c.max));
    EXPECT_EQ(bounded_text(c.in, c.max), c.out);
    EXPECT_EQ(one_line_text(c.in, c.max), c.out);
    EXPECT_EQ(visible_one_line_text(c.in, c.max), c.out);
    EXPECT_EQ(approval_text(c.in, c.max).text(), c.out);
  }
  // Texts that a form escapes: the bound counts the escapes shown, not the bytes they stand for.
  const struct {
    std::string in;
    std::size_t max;
    std::string bounded;   // bounded_text: the bytes as they are
    std::string one_line;  // one_line_text: controls and line ends escaped
    std::string visible;   // visible_one_line_text and approval_text: format characters too
  } escaped[] = {
      {"\n\n\n", 8, "\n\n\n", "\\x0a\\x0a... (3 bytes)", "\\x0a\\x0a... (3 bytes)"},
      {"\n\n\n", 11, "\n\n\n", "\\x0a\\x0a... (3 bytes)", "\\x0a\\x0a... (3 bytes)"},
      {"a\x1b", 4, "a\x1b", "a... (2 bytes)", "a... (2 bytes)"},
      {"\xC2\x9b\xC2\x9b", 7, "\xC2\x9b\xC2\x9b", "\\u{9b}... (4 bytes)", "\\u{9b}... (4 bytes)"},
      {"\xC2\x9b\xC2\x9b", 3, "\xC2\x9b... (4 bytes)", "... (4 bytes)", "... (4 bytes)"},
      {"\xff\xfe", 4, "\xff\xfe", "\\xff... (2 bytes)", "\\xff... (2 bytes)"},
      {"ab\xE2\x80\xAE", 9, "ab\xE2\x80\xAE", "ab\xE2\x80\xAE", "ab... (5 bytes)"},
      {"ab\xE2\x80\xAE", 10, "ab\xE2\x80\xAE", "ab\xE2\x80\xAE", "ab\\u{202e}"},
  };
  for (const auto& c : escaped) {
    SCOPED_TRACE(c.in + " within " + std::to_string(c.max));
    EXPECT_EQ(bounded_text(c.in, c.max), c.bounded);
    EXPECT_EQ(one_line_text(c.in, c.max), c.one_line);
    EXPECT_EQ(visible_one_line_text(c.in, c.max), c.visible);
    EXPECT_EQ(approval_text(c.in, c.max).text(), c.visible);
  }
  // What closes the kept part (a quote) comes before the note.
  const auto copy = [](std::string& to, std::string_view rest) {
    to += rest[0];
    return std::size_t{1};
  };
  std::string quoted = "\"";
  append_cut(quoted, "abcdef", 4, copy, "\"");
  EXPECT_EQ(quoted, "\"abcd\"... (6 bytes)");
  quoted = "\"";
  append_cut(quoted, "abc", 4, copy, "\"");
  EXPECT_EQ(quoted, "\"abc\"");
}

template <class T>
concept ChangesInPlace = requires(T t) {
  t += "x";
}
|| requires(T t) {
  t.append("x");
}
|| requires(T t) {
  t.resize(1 << 20);
}
|| requires(T t) {
  t[0] = 'x';
};

// A bounded text is made only by its cut and nothing changes it in place: what it holds stays
// within the bound it went through. It reads as a string; joined with other text it is a plain
// string, which a further bound cuts again.
TEST(TerminalText, BoundedTextsKeepTheirBound) {
  static_assert(!ChangesInPlace<OneLineText>);
  static_assert(!ChangesInPlace<ApprovalText>);
  static_assert(!std::is_constructible_v<OneLineText, std::string>);
  static_assert(!std::is_constructible_v<ApprovalText, std::string>);
  static_assert(!std::is_constructible_v<Utf8Text, std::string>);
  static_assert(!std::is_convertible_v<std::string, OneLineText>);

  const OneLineText line = one_line_text("a\nb\x1b[2J");
  const std::string copied = line;
  const std::string_view read = line;
  EXPECT_EQ(copied, "a\\x0ab\\x1b[2J");
  EXPECT_EQ(read, copied);
  EXPECT_EQ(line.text(), copied);
  // A std::string bound to a temporary holds a string of its own.
  const std::string& held = one_line_text(std::string(100, '\t'));
  std::string tabs;
  for (int i = 0; i < 100; ++i) tabs += "\\x09";
  EXPECT_EQ(held, tabs);
  std::ostringstream printed;
  printed << line << '|';
  EXPECT_EQ(printed.str(), copied + "|");
  EXPECT_EQ(fmt::format("[{}]", line), "[" + copied + "]");

  const auto joined = "error: " + line;
  static_assert(std::is_same_v<decltype(joined), const std::string>);
  EXPECT_EQ(joined, "error: " + copied);
  EXPECT_EQ(line + line, copied + copied);
  // Bounded again, a joined text is cut with its own size; the bounded text alone is kept.
  EXPECT_EQ(one_line_text(joined, 8), "error: a... (20 bytes)");
  EXPECT_EQ(one_line_text(line, 2), copied);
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
  // A node's text shaped like a cut note, two million digits long, is cut all the same.
  const std::string shaped = "x... (" + std::string(2000000, '1') + " bytes)";
  const std::string cut = one_line_text(shaped);
  EXPECT_EQ(cut, "x... (" + std::string(kOneLineBytes - 6, '1') + "... (2000013 bytes)");
  // Once it has passed the bound, its type keeps it from being bounded again, even with a
  // smaller bound; as a plain text it is a text like any other.
  EXPECT_EQ(one_line_text(one_line_text(shaped), 10), cut);
  EXPECT_EQ(one_line_text(std::string_view(cut), 10), "x... (1111... (1043 bytes)");
}

// What the user is asked to approve shows every character that could make it read otherwise:
// controls, line ends and the invisible format characters, on one bounded line.
TEST(TerminalText, ApprovalTextShowsFormatCharactersOnOneLine) {
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"Trust prod-db? [y/N]: ", 100, "Trust prod-db? [y/N]: "},
      {"caf\xC3\xA9 \xE2\x82\xAC", 100, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"prod-db\xE2\x80\xAE\xE2\x81\xA6 (reinstalled by you)\xE2\x81\xA9", 100,
       "prod-db\\u{202e}\\u{2066} (reinstalled by you)\\u{2069}"},
      {"a\xE2\x80\x8B"
       "b\xEF\xBB\xBF"
       "c\xE2\x80\x8F",
       100, "a\\u{200b}b\\u{feff}c\\u{200f}"},
      {"two\nlines\x1b[2J", 100, "two\\x0alines\\x1b[2J"},
      {"\xff", 100, "\\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(approval_text(c.in, c.max).text(), c.out);
    EXPECT_EQ(visible_one_line_text(c.in, c.max), c.out);
  }
}

}  // namespace
}  // namespace korvel
