// A child's words put in one command line and split back as Microsoft's C runtime splits one:
// every word comes back as it was given, and the line is the one the rules call for. No system
// header here: the rules are text alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line_words.h"
#include "platform/local_boundary/command_line.h"

namespace korvel::platform::local_boundary {
namespace {

// The runtime's split of the arguments after the program's word (command_line_words, whose own
// table holds it to the runtime's rules).
std::vector<std::string> runtime_split(std::string_view line) {
  std::vector<std::string> words = command_line_words(line);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

TEST(CommandLine, EachWordComesBackAsItWasGiven) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"back\\\\slashes", "back\\\\slashes"},
      {"\\\"", "\"\\\\\\\"\""},
      {"ends in \\\\", "\"ends in \\\\\\\\\""},
      {"%PATH% ^&|<>", "\"%PATH% ^&|<>\""},
      {"Grüße aus Köln", "\"Grüße aus Köln\""},
      {"日本語", "日本語"},
  };
  std::vector<std::string> words;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(quoted_argument(c.word), c.quoted);
    words.emplace_back(c.word);
  }
  const auto line = command_line_of("C:\\Tools\\my tool.exe", words);
  ASSERT_TRUE(line) << line.error().full_text();
  EXPECT_TRUE(line->starts_with("\"C:\\Tools\\my tool.exe\" plain \"\" "));
  EXPECT_EQ(runtime_split(*line), words);
}

TEST(CommandLine, WhatNoLineCanCarryIsRefused) {
  EXPECT_EQ(command_line_of("a\"b.exe", {}).error().full_text(),
            "the program's name a\"b.exe holds a quote, which a command line cannot carry in its "
            "first word");
  EXPECT_FALSE(command_line_of("tool.exe", {std::string("a\0b", 3)}));
  EXPECT_FALSE(command_line_of(std::string("to\0ol", 5), {}));
  const auto none = command_line_of("tool.exe", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "\"tool.exe\"");
}

}  // namespace
}  // namespace korvel::platform::local_boundary
