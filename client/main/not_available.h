#pragma once

// Commands whose handlers are not part of this build end here, before any node is contacted.

#include <string>
#include <string_view>

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"

namespace korvel::entry {

// "korvel {command}: not available in this build"
std::string not_available_text(std::string_view command);

// Prints that line to standard error; the status is 1.
Outcome not_available(const cli::CliCommand& command, AppContext& context);

}  // namespace korvel::entry
