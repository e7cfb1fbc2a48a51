#pragma once

// `korvel identity list | forget ADDRESS`: local commands over "known_nodes.toml", the node
// identities this program verified. `identity show` needs a node connection and is answered on
// the connected path; it has no business here.

#include <filesystem>
#include <ostream>
#include <string>
#include <variant>

#include "util/result.h"

namespace korvel::commands {

struct IdentityList {};
struct IdentityForget {
  std::string address;  // as the program dialed it: "host:port", IPv6 in brackets
};
struct IdentityShow {};

using IdentityCommand = std::variant<IdentityList, IdentityForget, IdentityShow>;

// Runs the subcommand against the file at `known_nodes_file`, printing its results to `out`. The
// error is for the caller to print.
Status<> run_identity_command(const IdentityCommand& command,
                              const std::filesystem::path& known_nodes_file, std::ostream& out);

// The whole command: finds "known_nodes.toml", runs the subcommand, prints "error: {message}" to
// `err` on failure. Gives the exit status (0 or 1).
int identity_command(const IdentityCommand& command, std::ostream& out, std::ostream& err);

}  // namespace korvel::commands
