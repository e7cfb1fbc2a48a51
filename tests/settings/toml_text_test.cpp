// Text the TOML library compiled in treats as a case that cannot happen is refused before the
// library sees it: a character that is not ASCII outside a string or comment, such a character
// after a backslash in a multi-line string, and a table header whose name starts with neither a
// key character nor a quote. Valid text, characters in its strings and comments among them, reads
// as ever.

#include <gtest/gtest.h>

#include <string>

#include "core/toml/toml_read.h"
#include "core/toml/toml_text.h"

namespace korvel::settings {
namespace {

constexpr const char* kNotAscii = "a character that is not ASCII outside a string or comment";
constexpr const char* kAfterBackslash =
    "a character that is not ASCII after a backslash in a multi-line string";
constexpr const char* kBrace = "a closing brace where a value of an array starts";
constexpr const char* kHeader =
    "a table header whose name starts with neither a key character nor a quote";

TEST(TomlText, TextTheLibraryCannotReadIsRefusedWhereItStands) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t column;
    const char* reason;
  };
  const Case cases[] = {
      {"\xC2\xA1 = 1\n", 1, 1, kNotAscii},                  // U+00A1 where a key starts
      {"a = 1 \xE3\x80\x81\n", 1, 7, kNotAscii},            // U+3001 after a value
      {"[t]\nk = \"v\"\n\xD0\xBA = 2\n", 3, 1, kNotAscii},  // a bare key in Cyrillic
      {"s = '''x'''\xC2\xA1\n", 1, 12, kNotAscii},          // just after a multi-line literal
      {"s = \"a\\\"\" \xC2\xA1\n", 1, 11, kNotAscii},       // after an escaped quote closes
      {"a = 12\"7\xD2\x97\"\n", 1, 9, kNotAscii},  // a quote inside a bare word opens no string
      {"a = 1.\"x\xC2\xA1\"\n", 1, 9, kNotAscii},  // nor does one after a value's dot
      {"a = 1=\"\xC2\xA1\"\n", 1, 8, kNotAscii},   // nor one after an equals sign in a value
      {"a = ---'--ss{\"\xCA\xA1\"\n", 1, 15, kNotAscii},  // a brace in a word opens no table
      // Directly after the backslash it is no escape; after a line-ending backslash it could
      // only follow the blanks and line breaks the backslash removes.
      {"s = \"\"\"\\\xC2\xA1\"\"\"\n", 1, 9, kAfterBackslash},
      {"s = \"\"\"a\\\n  \xC2\xA1\"\"\"\n", 2, 3, kAfterBackslash},
      {"s = \"\"\"a\\  \n\n\t\xE3\x80\x81\"\"\"\n", 3, 2, kAfterBackslash},
      {"a = [\"x\", [[}\n", 1, 13, kBrace},
      {"a = [\n  1,\n  }]\n", 3, 3, kBrace},
      // Brackets at the start of a line inside an array value are values, not headers.
      {"[{\n", 1, 2, kHeader},
      {"a = 1\n  [ &x]\n", 2, 5, kHeader},
      {"[[ =t]]\n", 1, 4, kHeader},
      {"a = [1, [2]]\n[.b]\n", 2, 2, kHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto refusal = refuse_before_parsing(c.text);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->place.line, c.line);
    EXPECT_EQ(refusal->place.column, c.column);
    const auto table = toml_io::parse_toml(c.text);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message, "TOML parse error at line " + std::to_string(c.line) +
                                         ", column " + std::to_string(c.column) + ": " + c.reason);
  }
}

TEST(TomlText, ValidTextReadsAsEver) {
  const std::string texts[] = {
      "name = \"caf\xC3\xA9 \xE3\x80\x81\"\n",
      "name = 'caf\xC3\xA9'  # \xC2\xA1 comment\n",
      "# \xE3\x80\x81\nname = \"\"\"\nl\xC3\xADne \\\"\"\" still \xC2\xA1\n\"\"\"\n",
      "name = '''\n\xC2\xA1\n'''\n",
      "\"k\xC3\xA9y\" = 1\n",
      "site.\"caf\xC3\xA9\" = 1\n",
      "t = {\"k\xC3\xA9\" = \"v\xC3\xA9\", b = [\"\xC3\xA9\", '\xC3\xA9']}\n",
      "s = \"\"\"a\\\n  b \xC3\xA9\"\"\"\n",
      "a = [\n[{x = 1}],\n{y = 2},\n]\n[t]\n",
      "[ \"q\" ]\nk = 1\n[[arr]]\n['lit'.x]\n",
      "# [{ in a comment\ns = \"\"\"\n[{\n\"\"\"\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(refuse_before_parsing(text).has_value());
    EXPECT_TRUE(toml_io::parse_toml(text)) << toml_io::parse_toml(text).error().message;
  }
  // Headers the library refuses on its own before reading a name keep its message.
  for (const std::string text : {"[ [a]]\n", "[]\n", "["}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(refuse_before_parsing(text).has_value());
    EXPECT_FALSE(toml_io::parse_toml(text));
  }
}

// Beneath the check, the library's own assumptions about the text are checked too: text that
// breaks one is a parse error, not undefined behaviour, even where the check above lets it pass.
TEST(TomlText, TheLibrarysAssumptionsAreCheckedInEveryBuild) {
  for (const char* text : {"[{\n", "a = [[}\n", "[[ =t]]\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(toml::parse(text), toml::parse_error);
  }
}

}  // namespace
}  // namespace korvel::settings
