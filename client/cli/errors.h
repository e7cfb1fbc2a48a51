#pragma once

// Usage errors as the user sees them:
//
//   error: <what went wrong>
//
//     tip: <a similar name, or how to pass the word as a value>
//
//   Usage: <usage line>
//
//   For more information, try '--help'.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

struct ErrorReport {
  std::string message{};                 // the text after "error: ", possibly several lines
  std::optional<std::string> similar{};  // "a similar argument exists: '--host'" and the like
  std::vector<std::string> tips{};       // further tips, each after "tip: "
  std::string usage{};                   // the usage line without its title; empty for none
};

std::string render_error(const ErrorReport& report);

// Candidates that look like `typed`, least likely first (Jaro similarity above 0.7).
std::vector<std::string> similar_names(std::string_view typed,
                                       const std::vector<std::string>& candidates);

// "a similar <what> exists: 'x'" or "some similar <what>s exist: 'x', 'y'".
std::string similar_text(std::string_view what, const std::vector<std::string>& names);

// "\n  [<title>: a, b, c]" for a non-empty list, else nothing.
std::string value_list(std::string_view title, const std::vector<std::string>& values);

}  // namespace korvel::cli
