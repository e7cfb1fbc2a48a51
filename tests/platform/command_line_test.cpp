// A child's words put in one command line and split back as Microsoft's C runtime splits one:
// every word comes back as it was given, and the line is the one the rules call for. No system
// header here: the rules are text alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/local_boundary/command_line.h"

namespace korvel::platform::local_boundary {
namespace {

// The runtime's split of the arguments after the program's word (the rules since 2008): 2n
// backslashes before a quote give n and the quote opens or closes; 2n+1 give n and a quote; a
// quote inside quotes that a quote follows gives a quote; otherwise backslashes are taken as
// they are; spaces and tabs outside quotes end a word.
std::vector<std::string> runtime_split(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // The program's word: up to the next quote when it starts with one.
  if (i < line.size() && line[i] == '"') {
    i = line.find('"', 1);
    i = i == std::string_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return words;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      word.append(backslashes, '\\');
      if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
        word.push_back(line[i++]);
    }
    words.push_back(std::move(word));
  }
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
