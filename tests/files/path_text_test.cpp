// A path as the text the programs carry: the system's name of a file comes back as UTF-8 when it
// is one, and a name that is not is told apart rather than turned into another file's name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/path_text.h"
#include "core/files/utf8_name.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

TEST(PathText, Utf16UnitsBecomeUtf8WithALoneSurrogateKeptApart) {
  struct Case {
    const char* what;
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII and a separator", u"C:\\data\\x.txt", "C:\\data\\x.txt"},
      {"two bytes", u"\u00e4", "\xc3\xa4"},
      {"three bytes", u"\u20ac\uffff", "\xe2\x82\xac\xef\xbf\xbf"},
      {"a pair is one code point", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"the last code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"a lone high surrogate", std::u16string{u'a', char16_t(0xD800)}, "a\xed\xa0\x80"},
      {"a lone low surrogate", std::u16string{char16_t(0xDC00), u'b'},
       "\xed\xb0\x80"
       "b"},
      {"two high surrogates", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xed\xa0\xbd\xf0\x9f\x98\x80"},
      {"a NUL unit", std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_of_utf16(c.units), c.utf8) << c.what;
}

// What a name becomes where the system names files by UTF-16 units: each code point its one unit
// up to U+FFFF, a pair of units from U+10000 to the last, and a lone surrogate its own unit.
TEST(PathText, Utf8BecomesUtf16UnitsAndComesBackTheSame) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "C:\\x.txt", u"C:\\x.txt"},
      {"two bytes", "\xc3\xa4", u"\u00e4"},
      {"the last of the first plane", "\xef\xbf\xbf", std::u16string{char16_t(0xFFFF)}},
      {"the first beyond it", "\xf0\x90\x80\x80",
       std::u16string{char16_t(0xD800), char16_t(0xDC00)}},
      {"the last code point", "\xf4\x8f\xbf\xbf",
       std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
      {"a lone surrogate", "a\xed\xa0\x80", std::u16string{u'a', char16_t(0xD800)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_of_utf8(c.utf8), c.units) << c.what;
    EXPECT_EQ(utf8_of_utf16(c.units), c.utf8) << c.what;
  }
  EXPECT_EQ(utf16_of_utf8("a\xff"), u"a\uFFFD") << "a byte that starts no character";
}

TEST(PathText, ANameThatIsNotUtf8IsRefusedAsIsAndShownReplaced) {
  EXPECT_EQ(path_utf8(fs::path("/home/\xc3\xa4/\xff.txt")), "/home/\xc3\xa4/\xff.txt");
  EXPECT_TRUE(check_utf8_name(fs::path("/home/\xc3\xa4")));
  const auto refused = check_utf8_name(fs::path("/home/a\xff"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "/home/a\xef\xbf\xbd is not a UTF-8 name; rename it");
}

}  // namespace
}  // namespace korvel::files
