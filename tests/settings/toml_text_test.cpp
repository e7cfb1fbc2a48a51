// A character that is not ASCII outside a TOML string or comment is refused before the TOML
// library sees it (its tables treat some of them as a case that cannot happen); the same
// characters inside strings and comments read as ever.

#include <gtest/gtest.h>

#include <string>

#include "client/settings/detail/toml_read.h"
#include "client/toml/toml_text.h"

namespace korvel::settings {
namespace {

TEST(TomlText, CharactersOutsideStringsAndCommentsAreRefusedWhereTheyStand) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      {"\xC2\xA1 = 1\n", 1, 1},                  // U+00A1 where a key starts
      {"a = 1 \xE3\x80\x81\n", 1, 7},            // U+3001 after a value
      {"[t]\nk = \"v\"\n\xD0\xBA = 2\n", 3, 1},  // a bare key in Cyrillic
      {"s = '''x'''\xC2\xA1\n", 1, 12},          // just after a multi-line literal
      {"s = \"a\\\"\" \xC2\xA1\n", 1, 11},       // after an escaped quote closes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto refusal = refuse_before_parsing(c.text);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->place.line, c.line);
    EXPECT_EQ(refusal->place.column, c.column);
    const auto table = detail::parse_toml(c.text);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message,
              "TOML parse error at line " + std::to_string(c.line) + ", column " +
                  std::to_string(c.column) +
                  ": a character that is not ASCII outside a string or comment");
  }
}

TEST(TomlText, StringsAndCommentsKeepTheirCharacters) {
  const std::string texts[] = {
      "name = \"caf\xC3\xA9 \xE3\x80\x81\"\n",
      "name = 'caf\xC3\xA9'  # \xC2\xA1 comment\n",
      "# \xE3\x80\x81\nname = \"\"\"\nl\xC3\xADne \\\"\"\" still \xC2\xA1\n\"\"\"\n",
      "name = '''\n\xC2\xA1\n'''\n",
      "\"k\xC3\xA9y\" = 1\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(refuse_before_parsing(text).has_value());
    EXPECT_TRUE(detail::parse_toml(text)) << detail::parse_toml(text).error().message;
  }
}

// The library assumes a table header's name starts with a key character or a quote; a header
// that does not is refused first, while brackets at the start of a line inside an array value
// are values, not headers.
TEST(TomlText, HeadersWhoseNameIsNoKeyAreRefusedWhereTheNameStarts) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      {"[{\n", 1, 2},
      {"a = 1\n  [ &x]\n", 2, 5},
      {"[[ =t]]\n", 1, 4},
      {"a = [1, [2]]\n[.b]\n", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto refusal = refuse_before_parsing(c.text);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->place.line, c.line);
    EXPECT_EQ(refusal->place.column, c.column);
    const auto table = detail::parse_toml(c.text);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message,
              "TOML parse error at line " + std::to_string(c.line) + ", column " +
                  std::to_string(c.column) +
                  ": a table header whose name starts with neither a key character nor a quote");
  }
  const std::string valid[] = {
      "a = [\n[{x = 1}],\n{y = 2},\n]\n[t]\n",
      "[ \"q\" ]\nk = 1\n[[arr]]\n['lit'.x]\n",
      "# [{ in a comment\ns = \"\"\"\n[{\n\"\"\"\n",
  };
  for (const std::string& text : valid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(refuse_before_parsing(text).has_value());
    EXPECT_TRUE(detail::parse_toml(text)) << detail::parse_toml(text).error().message;
  }
  // Headers the library refuses on its own before reading a name keep its message.
  for (const std::string text : {"[ [a]]\n", "[]\n", "["}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(refuse_before_parsing(text).has_value());
    EXPECT_FALSE(detail::parse_toml(text));
  }
}

}  // namespace
}  // namespace korvel::settings
