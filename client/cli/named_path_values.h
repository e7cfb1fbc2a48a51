#pragma once

// The paths a command line names (every value of a path argument, from the command line or a
// variable), judged whole before any command runs: a form the system would take for another
// place than the file it spells (a share, a device, a step ending in a dot or a space:
// core/files/named_path_forms.h) ends the program with the refusal's words, as a command that
// opens the path would refuse it, and nothing is made or read for it.

#include <optional>

#include "client/cli/matches.h"
#include "client/cli/parser.h"

namespace korvel::cli {

// "Error: {path} names …" with status 1 for the first path value refused; none when none is.
std::optional<Exit> refused_path_value(const Matches& matches);

}  // namespace korvel::cli
