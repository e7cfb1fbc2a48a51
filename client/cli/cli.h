#pragma once

// The invocation of `korvel`: the global connection options and the chosen top-level command,
// read out of a parse of the command tree. The tree, the value of every command and their
// readers are generated from the declarations in client/cli/commands/; the value of a command
// is declared in the header of its declaration file (client/cli/gen/FILE.h).

#include <span>
#include <string>

#include "client/cli/command.h"
#include "client/cli/gen/invocation.h"
#include "client/cli/matches.h"
#include "client/cli/parser.h"
#include "core/result/result.h"

namespace korvel::cli {

// The process environment, where a product variable ("KORVEL_" name) not set falls back to the
// same name with the older prefix "OLMET_".
EnvLookup product_environment();

// Parses a whole command line (program path first) against the constant tree: the invocation,
// or how the program ends instead. A disagreement between tree and reader (status 101) is a
// defect, not a usage error.
Result<Cli, Exit> parse_cli(std::span<const std::string> argv,
                            const EnvLookup& env = product_environment());

}  // namespace korvel::cli
