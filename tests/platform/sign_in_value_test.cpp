// A user's sign-in Run value: its name, and its data as a command line the program splitting it
// gets each word back from; text that would add a word of its own is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service.h"

namespace korvel::platform {
namespace {

// The lookup maps one program name to a display name and hands any other name back unchanged, so
// an unknown program still gets a usable value name.
TEST(SignInValue, TheNodesValueIsKorvelDaemon) {
  EXPECT_EQ(sign_in_value_name("korveld"), "Korvel Daemon");
  EXPECT_EQ(sign_in_value_name("other"), "other");
}

// Backslashes matter to the splitter only when a run of them meets a double quote, so only such
// runs are doubled. The argument `C:\dir\` ends in one backslash and is written with two; with
// one, the closing quote would be read as part of the word. In `a\"b` the backslash becomes two
// and the quote gains one of its own, giving three before the quote.
TEST(SignInValue, EachWordIsInDoubleQuotesJoinedByBlanks) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> arguments;
    std::string data;
  };
  const Case cases[] = {
      {"the program alone", "C:\\K\\korveld.exe", {}, "\"C:\\K\\korveld.exe\""},
      {"with its settings",
       "C:\\Users\\A B\\AppData\\Local\\Programs\\Korvel\\korveld.exe",
       {"--config", "C:\\Users\\A B\\AppData\\Roaming\\tessim\\Korvel\\config\\config.toml"},
       "\"C:\\Users\\A B\\AppData\\Local\\Programs\\Korvel\\korveld.exe\" \"--config\" "
       "\"C:\\Users\\A B\\AppData\\Roaming\\tessim\\Korvel\\config\\config.toml\""},
      {"a single quote is as it is",
       "C:\\O'B\\korveld.exe",
       {"--config", "C:\\O'B\\c.toml"},
       "\"C:\\O'B\\korveld.exe\" \"--config\" \"C:\\O'B\\c.toml\""},
      {"a folder's trailing backslash is doubled before the closing quote",
       "C:\\K\\korveld.exe",
       {"C:\\dir\\"},
       "\"C:\\K\\korveld.exe\" \"C:\\dir\\\\\""},
      {"a quote in an argument is escaped, its backslashes doubled",
       "C:\\K\\korveld.exe",
       {"a\\\"b"},
       "\"C:\\K\\korveld.exe\" \"a\\\\\\\"b\""},
  };
  for (const Case& c : cases) {
    auto data = sign_in_command_line(c.program, c.arguments);
    ASSERT_TRUE(data) << c.what << ": " << data.error().full_text();
    EXPECT_EQ(*data, c.data) << c.what;
  }
}

TEST(SignInValue, ControlCharactersAndAQuotedProgramAreRefused) {
  EXPECT_EQ(sign_in_command_line("C:\\a\nb\\korveld.exe", {}).error().full_text(),
            "a Run value holds a control character (0x0a); refusing to write it");
  EXPECT_EQ(
      sign_in_command_line("C:\\K\\korveld.exe", {"--config", "C:\\x\ry"}).error().full_text(),
      "a Run value holds a control character (0x0d); refusing to write it");
  // The program's word is held to a stricter rule than an argument, whose quote is escaped:
  // Windows splits the first word without honouring backslash escapes, so a quote there could not
  // be read back.
  EXPECT_FALSE(sign_in_command_line("C:\\K\\\"x.exe", {}));
}

}  // namespace
}  // namespace korvel::platform
