#pragma once

// How a failed command is reported when the program ends: "Error: " and the outermost message,
// then, when there are causes, a blank line, "Caused by:" and the causes, innermost last.

#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::entry {

// A failure as the program reports it: the outermost message and its causes, outermost first.
struct ErrorChain {
  std::string message;
  std::vector<std::string> causes;
  ErrorKind kind{};  // the outermost failure's

  bool operator==(const ErrorChain&) const = default;
};

// The message and its causes, as the error holds them.
ErrorChain error_chain(const Error& error);

// The report, ending with a line feed. One cause is indented by four spaces; two or more are
// numbered from 0, right-aligned in five columns. Further lines of a multi-line cause line up
// under its first.
std::string error_report(const ErrorChain& chain);

// What the dispatcher gives the program entry: an exit status (0, or the status of a command
// that already printed its own lines), or an error for the entry to report with status 1.
using Outcome = Result<int, ErrorChain>;

inline Outcome failure(const Error& error) {
  return error_chain(error);
}

}  // namespace korvel::entry
