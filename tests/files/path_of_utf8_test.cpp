// The programs' UTF-8 text and a path, both ways, in each system's own form of a name: the bytes
// as they are on Linux, UTF-16 units on Windows, never a code page.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/path_text.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

constexpr bool kNamesByUnits = sizeof(fs::path::value_type) == 2;

// A name in the system's own form, written once as UTF-16 units.
fs::path::string_type native(const std::u16string& units, const std::string& bytes) {
  if constexpr (kNamesByUnits) {
    return fs::path::string_type(units.begin(), units.end());
  } else {
    return fs::path::string_type(bytes.begin(), bytes.end());
  }
}

TEST(PathOfUtf8, TextBecomesTheSystemsNameAndComesBackTheSame) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII with a space and separators", "C:\\a b\\x.toml", u"C:\\a b\\x.toml"},
      {"accented letters", "\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
      {"letters of three bytes", "\xe5\x90\x8d\xe5\x89\x8d", u"\u540d\u524d"},
      {"a letter beyond the first plane is a pair of units", "x\xf0\x9f\x98\x80y", u"x\U0001F600y"},
      {"the last of the first plane", "x\xef\xbf\xbf", std::u16string{u'x', char16_t(0xFFFF)}},
      {"the first beyond it", "\xf0\x90\x80\x80y", u"\U00010000y"},
      {"the last code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"a lone surrogate as its own three bytes", "a\xed\xa0\x80",
       std::u16string{u'a', char16_t(0xD800)}},
      {"a lone low surrogate",
       "\xed\xbf\xbf"
       "b",
       std::u16string{char16_t(0xDFFF), u'b'}},
  };
  for (const Case& c : cases) {
    const fs::path path = path_of_utf8(c.utf8);
    EXPECT_EQ(path.native(), native(c.units, c.utf8)) << c.what;
    EXPECT_EQ(path_utf8(path), c.utf8) << c.what;
  }
}

TEST(PathOfUtf8, AByteThatStartsNoCharacterIsKeptOnlyWhereNamesAreBytes) {
  const std::string text =
      "a\xff"
      "b\xc3";
  const fs::path path = path_of_utf8(text);
  if constexpr (kNamesByUnits) {
    EXPECT_EQ(path.native(), native(u"a\uFFFDb\uFFFD", text));
  } else {
    EXPECT_EQ(path.native(), text);
  }
}

TEST(PathOfUtf8, APathJoinedFromTextKeepsEachPartsLetters) {
  const fs::path joined = path_of_utf8("C:\\a b") / path_of_utf8("\xc3\xa9t\xc3\xa9") / "x.toml";
  EXPECT_EQ(path_utf8(joined.filename()), "x.toml");
  EXPECT_EQ(path_utf8(joined.parent_path().filename()), "\xc3\xa9t\xc3\xa9");
}

}  // namespace
}  // namespace korvel::files
