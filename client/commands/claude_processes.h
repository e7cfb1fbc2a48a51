#pragma once

// Finding the Claude agent processes of this machine and letting the user choose one, for
// `adopt` without --pid.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "util/result.h"

namespace korvel::commands {

struct ClaudeProcess {
  std::uint32_t pid = 0;
  std::string command_line;  // the arguments joined by blanks, for the user to recognise it

  bool operator==(const ClaudeProcess&) const = default;
};

// The running processes, other than this one, whose program is named "claude", in process id
// order. Read from /proc; processes that end or hide while being read are left out.
std::vector<ClaudeProcess> list_claude_processes();

// Shows the processes as a numbered list on `out`, asks "Enter number to adopt (1-{count}): " on
// `err` and reads one line of `in`. Errors: no processes ("no running Claude processes found;
// use --pid to specify one manually"), and an answer that is not a number of the list ("invalid
// selection").
Result<std::uint32_t> pick_claude_process(const std::vector<ClaudeProcess>& processes,
                                          std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace korvel::commands
