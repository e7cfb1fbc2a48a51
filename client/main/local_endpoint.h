#pragma once

// The node of the user's own session or machine, as `korvel mcp`, `korvel tool`, the commands
// over one of its tools and the doctor resolve it, and the one failure of that resolving that
// its commands print as their own line.

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"

namespace korvel::entry {

// From the options, the session's socket and the local node's access file.
Result<tool_framework::Endpoint> local_settings_endpoint(const cli::Cli& cli, AppContext& context);

// A command's failure for the program to report; the local node's missing token is the one its
// command prints itself, as the line "error: no daemon token: ...", and ends with status 1.
Outcome command_failure(const Error& error, AppContext& context);

}  // namespace korvel::entry
