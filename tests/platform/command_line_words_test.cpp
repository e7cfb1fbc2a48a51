// A Windows command line comes apart in the words its program is given: quotes, backslashes and
// blanks as Microsoft's C runtime takes them, so that a word is told by what it is, not by how it
// was written.

#include "platform/command_line_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::platform {
namespace {

using Words = std::vector<std::string>;

TEST(CommandLineWords, SplitAsTheRuntimeSplitsThem) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {"korveld.exe", {"korveld.exe"}},
      {"korveld.exe pty-hold", {"korveld.exe", "pty-hold"}},
      {"korveld.exe \"pty-hold\"", {"korveld.exe", "pty-hold"}},
      {"korveld.exe\tpty-hold\t\t--wait", {"korveld.exe", "pty-hold", "--wait"}},
      {"korveld.exe p\"ty-h\"old", {"korveld.exe", "pty-hold"}},
      // The program's word is a path: its quotes go, its backslashes stay, its blanks are its own.
      {"\"C:\\Program Files\\Korvel\\korveld.exe\" --config \"C:\\a b\\config.toml\"",
       {"C:\\Program Files\\Korvel\\korveld.exe", "--config", "C:\\a b\\config.toml"}},
      {"C:\\k\\\"x y\"\\ a", {"C:\\k\\x y\\", "a"}},
      {" pty-hold", {"", "pty-hold"}},
      // Backslashes count only before a quote.
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},
      {"p \"C:\\dir\\\\\" next", {"p", "C:\\dir\\", "next"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\\\\\"b c", {"p", "a\\\\b", "c"}},
      // A quote inside quotes that a quote follows is a quote; an unclosed quote runs to the end.
      {"p \"say \"\"hi\"\"\" x", {"p", "say \"hi\"", "x"}},
      {"p \"\"", {"p", ""}},
      {"p \"open to the end", {"p", "open to the end"}},
      // A word holding the holder's word among others is not that word.
      {"korveld.exe --config \"C:\\x pty-hold y\\c.toml\"",
       {"korveld.exe", "--config", "C:\\x pty-hold y\\c.toml"}},
      {"p \"a\tb\" ", {"p", "a\tb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_line_words(c.line), c.words) << c.line;
  }
}

}  // namespace
}  // namespace korvel::platform
