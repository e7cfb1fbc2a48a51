// The golden cases of the protocol code: every case file under tests/protocol/cases, each case
// read on every road it applies to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

}  // namespace
}  // namespace korvel::testing
