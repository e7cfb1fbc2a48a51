#pragma once

// The Claude agent processes of this machine: listed by `ps`, and offered to choose from by
// `adopt` without --pid.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::commands {

struct ClaudeProcess {
  std::uint32_t pid = 0;
  // The line it was started with (on Linux its arguments joined by blanks); none when it
  // cannot be read.
  std::optional<std::string> cmdline;
  std::optional<std::string> working_dir;  // the folder of the program file, not the cwd

  bool operator==(const ClaudeProcess&) const = default;
};

// The running processes, other than this one, whose program name begins with "claude", in
// process id order. Read through the platform's process list; processes that end or hide while
// being read are left out.
std::vector<ClaudeProcess> list_claude_processes();

// At most 28 characters: a longer folder keeps its last 25 behind "...".
std::string shorten_working_dir(const std::string& text);

// The `ps` table, or "No running Claude processes found.".
void print_claude_processes(const std::vector<ClaudeProcess>& processes, std::ostream& out);

// Shows the processes as a numbered table on `out`, asks "Enter number to adopt (1-{count}): "
// and reads one line of `in`. Errors: no processes ("no running Claude processes found; use --pid
// to specify one manually"), and an answer that is not a number of the list ("invalid
// selection").
Result<std::uint32_t> pick_claude_process(const std::vector<ClaudeProcess>& processes,
                                          std::istream& in, std::ostream& out);

}  // namespace korvel::commands
