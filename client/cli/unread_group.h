#pragma once

// Groups whose subcommands this build accepts without reading them: each named subcommand
// takes every further word as typed, for the code that reads that group later.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/command.h"
#include "client/cli/matches.h"

namespace korvel::cli {

// The subcommand's name and every word after it, as typed.
struct UnreadGroupCommand {
  std::string subcommand;
  std::vector<std::string> args;
};

// The arguments of every unread subcommand: all further words, and the help flag.
inline constexpr Arg kUnreadArgs[] = {Arg{.id = "args",
                                          .value_name = "ARGS",
                                          .action = ArgAction::Append,
                                          .positional = true,
                                          .multiple = true,
                                          .raw_trailing = true,
                                          .min_values = 0,
                                          .hidden = true,
                                          .position = 1},
                                      kHelpFlag};

ReadResult<UnreadGroupCommand> read_unread_group(Matches& m);

}  // namespace korvel::cli
