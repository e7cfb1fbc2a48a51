// The names of entries in a folder, by each system's rule: a name taken on one system is a file of
// the folder there, never a stream, a device or another entry than the one named.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/files/file_system_refusal.h"
#include "core/files/name_rules.h"
#include "core/files/path_name.h"

namespace korvel::files {
namespace {

struct NameCase {
  std::string text;
  std::optional<std::string> linux_refusal;    // none: a name on Linux
  std::optional<std::string> windows_refusal;  // none: a name on Windows
};

const std::string kSeparator = "it holds a folder separator";
const std::string kDevice = "it names a device of the system";
const std::string kEnd = "it ends in a dot or a space, which the system would drop";
const std::string kControl = "it holds a control character";
const std::string kStream = "it holds a colon, which names a stream of a file";

const NameCase kNames[] = {
    // Names on both systems.
    {"korveld.log", std::nullopt, std::nullopt},
    {".hidden", std::nullopt, std::nullopt},
    {"setup-1.2.exe", std::nullopt, std::nullopt},
    {"CONSOLE", std::nullopt, std::nullopt},
    {"com10", std::nullopt, std::nullopt},
    {"COM0", std::nullopt, std::nullopt},
    {"lpt", std::nullopt, std::nullopt},
    {"my con.txt", std::nullopt, std::nullopt},
    {"x.nul", std::nullopt, std::nullopt},
    {" leading space", std::nullopt, std::nullopt},
    {"\xc3\xa4rger", std::nullopt, std::nullopt},
    // Refused on both, in the same words.
    {"", "it is empty", "it is empty"},
    {".", "it names a folder, not an entry of one", "it names a folder, not an entry of one"},
    {"..", "it names a folder, not an entry of one", "it names a folder, not an entry of one"},
    {"a/b", kSeparator, kSeparator},
    {"a\\b", kSeparator, kSeparator},
    {std::string("a\0b", 3), "it holds a NUL byte", "it holds a NUL byte"},
    // Names on Linux that Windows refuses.
    {"notes.txt:secret", std::nullopt, kStream},
    {"C:", std::nullopt, kStream},
    {"a<b", std::nullopt, "it holds \"<\", which no file name may hold"},
    {"a>b", std::nullopt, "it holds \">\", which no file name may hold"},
    {"say \"hi\"", std::nullopt, "it holds \"\"\", which no file name may hold"},
    {"a|b", std::nullopt, "it holds \"|\", which no file name may hold"},
    {"why?", std::nullopt, "it holds \"?\", which no file name may hold"},
    {"*.log", std::nullopt, "it holds \"*\", which no file name may hold"},
    {"tab\there", std::nullopt, kControl},
    {"line\n", std::nullopt, kControl},
    {"\x1f", std::nullopt, kControl},
    {"report.", std::nullopt, kEnd},
    {"report ", std::nullopt, kEnd},
    {"...", std::nullopt, kEnd},
    {"CON", std::nullopt, kDevice},
    {"con", std::nullopt, kDevice},
    {"Prn.txt", std::nullopt, kDevice},
    {"aux.tar.gz", std::nullopt, kDevice},
    {"NUL", std::nullopt, kDevice},
    {"nul .txt", std::nullopt, kDevice},
    {"COM1", std::nullopt, kDevice},
    {"com9.log", std::nullopt, kDevice},
    {"LPT1", std::nullopt, kDevice},
    {"lpt9.bin", std::nullopt, kDevice},
    {"COM\xc2\xb9", std::nullopt, kDevice},
    {"lpt\xc2\xb3.txt", std::nullopt, kDevice},
    {"CONIN$", std::nullopt, kDevice},
    {"conout$ .log", std::nullopt, kDevice},
};

TEST(NameRules, EachSystemRefusesItsOwnFormsInWords) {
  for (const NameCase& c : kNames) {
    EXPECT_EQ(linux_name_refusal(c.text), c.linux_refusal) << "linux: " << c.text;
    EXPECT_EQ(windows_name_refusal(c.text), c.windows_refusal) << "windows: " << c.text;
  }
}

TEST(NameRules, ANameWithinAFolderIsHeldToTheRuleOfThisSystem) {
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  for (const NameCase& c : kNames) {
    const auto name = Name::of(c.text);
    const std::optional<std::string>& refusal = kWindows ? c.windows_refusal : c.linux_refusal;
    EXPECT_EQ(system_name_refusal(c.text), refusal) << c.text;
    ASSERT_EQ(name.ok(), !refusal.has_value()) << c.text;
    if (name) {
      EXPECT_EQ(name->text(), c.text);
    } else {
      EXPECT_NE(name.error().full_text().find("(" + *refusal + ")"), std::string::npos)
          << name.error().full_text();
    }
  }
}

// What FAT, exFAT and NTFS take in no name, as a refusal names it: each character once, in the
// order it first stands, the control characters as one.
TEST(NameRules, TheCharactersNoDiskNameTakesAreNamedOnce) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"notes.txt", std::nullopt},
      {"a b (1).tar.gz", std::nullopt},
      {"\xc3\xa4rger.txt", std::nullopt},
      {".a:b.txt.12.0123.part", "\":\""},
      {"q?x?y", "\"?\""},
      {"a*b<c>d", "\"*\", \"<\" or \">\""},
      {"say \"hi\"|more\\x", "\"\"\", \"|\" or \"\\\""},
      {"tab\there", "a control character"},
      {"x:\ny", "\":\" or a control character"},
  };
  for (const auto& [name, words] : cases) {
    EXPECT_EQ(characters_no_disk_name_takes(name), words) << name;
  }
}

}  // namespace
}  // namespace korvel::files
