// The golden cases of the protocol code: every case file under tests/protocol/cases, each case
// read on every road it applies to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/protocol/case_file.h"
#include "tests/protocol/case_roads.h"

namespace korvel::testing {
namespace {

std::vector<std::filesystem::path> case_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(KORVEL_CASES_DIR)) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GoldenCases, EveryCaseOnEveryRoad) {
  const auto files = case_files();
  ASSERT_FALSE(files.empty()) << "no case files in " << KORVEL_CASES_DIR;
  for (const auto& path : files) {
    auto cases = read_case_file(path);
    if (!cases) {
      ADD_FAILURE() << cases.error().message;
      continue;
    }
    for (const GoldenCase& c : *cases) {
      for (const RoadOutcome& got : run_case(c)) {
        if (got.text == c.expected) continue;
        ADD_FAILURE_AT(c.file.c_str(), c.line)
            << got.road << " of " << c.input << "\n  gives: " << got.text
            << "\n  expected: " << c.expected;
      }
    }
  }
}

// The case files' own form: what a case holds once its file is read.
TEST(GoldenCases, FileFormReadsMarksEscapesAndContinuedLines) {
  const auto cases = read_case_text("t.cases", R"(# a comment
mark $AB <$A$A>
mark $A a
in: [$AB]
out: [<aa>]

read Thing from value
no marks
in (escaped): \x20$A\n\xff\t\\
error: bad
| second line
|

mark $B b
in: $B
debug lines: x
|   $B
)");
  ASSERT_TRUE(cases) << cases.error().message;
  ASSERT_EQ(cases->size(), 3u);
  const GoldenCase& first = (*cases)[0];
  EXPECT_EQ(first.line, 4);
  EXPECT_EQ(first.road, CaseRoad::Message);
  EXPECT_EQ(first.input, "[<aa>]");
  EXPECT_EQ(first.outcome, CaseOutcome::Out);
  EXPECT_EQ(first.expected, "[<aa>]");
  const GoldenCase& second = (*cases)[1];
  EXPECT_EQ(second.road, CaseRoad::TypeFromValue);
  EXPECT_EQ(second.type, "Thing");
  EXPECT_EQ(second.input, " $A\n\xff\t\\");
  EXPECT_EQ(second.outcome, CaseOutcome::Error);
  EXPECT_EQ(second.expected, "error: bad\nsecond line\n");
  const GoldenCase& third = (*cases)[2];
  EXPECT_EQ(third.input, "b");
  EXPECT_EQ(third.outcome, CaseOutcome::DebugLines);
  EXPECT_EQ(third.expected, "x\n  b");
}

TEST(GoldenCases, FileFormNamesTheLineItCannotTake) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"in: a\nin: b\n", "t.cases:2: the case before has no outcome"},
      {"out: a\n", "t.cases:1: an outcome without its input"},
      {"in: a\nresult: b\n", "t.cases:2: unknown key `result`"},
      {"| a\n", "t.cases:1: nothing to continue"},
      {"in: a\n", "t.cases:1: a case without an outcome"},
      {"in (escaped): \\q\n", "t.cases:1: unknown escape \\q"},
      {"in (escaped): \\x4\n", "t.cases:1: \\x takes two hexadecimal digits"},
      {"read two words\n",
       "t.cases:1: read names a message, a client message or one declared type"},
      {"in:a\n", "t.cases:1: a key is followed by \": \""},
  };
  for (const auto& [text, error] : cases) {
    const auto read = read_case_text("t.cases", text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, error) << text;
  }
}

}  // namespace
}  // namespace korvel::testing
