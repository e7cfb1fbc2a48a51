#pragma once

// The golden cases of the protocol code, kept as text files of cases under
// tests/protocol/cases; cases/README.md describes their form.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result/result.h"

namespace korvel::testing {

enum class CaseRoad : std::uint8_t {
  Message,
  ClientMessage,
  Type,
  TypeFromValue,
  TypeFromValueOnce,
  TypeDocument
};
enum class CaseOutcome : std::uint8_t { Out, Error, Debug, DebugLines, Value };

struct GoldenCase {
  std::string file;
  int line = 0;  // of the case's input
  CaseRoad road = CaseRoad::Message;
  std::string type;  // the declared type, on the roads of types
  std::string input;
  CaseOutcome outcome = CaseOutcome::Out;
  std::string expected;  // for an error, "error: <text>"
};

// Marks ("$T", "$TEAM") that stand for longer pieces of text, so a case shows what differs
// from its neighbours. Replaced in the order given; a longer mark must come before a mark that
// is its prefix.
using Marks = std::span<const std::pair<std::string_view, std::string_view>>;

std::string expand_marks(std::string text, Marks marks);

// The cases of one file, marks replaced; an error names the file and line of a line it cannot
// take.
Result<std::vector<GoldenCase>> read_case_file(const std::filesystem::path& path);

// The same from the text of a file named `name`.
Result<std::vector<GoldenCase>> read_case_text(std::string_view name, std::string_view text);

}  // namespace korvel::testing
