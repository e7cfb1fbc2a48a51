#pragma once

// The commands that serve tools to agents over standard input and output (`korvel agent mcp`,
// `korvel team mcp`, `korvel report mcp`) and the report commands, each on the endpoint resolved
// once before it starts.

#include <boost/asio/awaitable.hpp>

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"

namespace korvel::entry {

// Whether this build serves the command here.
bool is_tool_server_command(const cli::CliCommand& command);

boost::asio::awaitable<Outcome> dispatch_tool_server_command(const cli::Cli& cli,
                                                             AppContext& context);

}  // namespace korvel::entry
