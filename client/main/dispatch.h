#pragma once

// Runs the parsed command along its road: on this machine alone, or on a connection to a node.
// Commands whose handlers are not in this build say so and end with status 1.

#include <boost/asio/awaitable.hpp>

#include "client/main/context.h"
#include "client/main/error_report.h"
#include "client/cli/cli.h"

namespace korvel::entry {

boost::asio::awaitable<Outcome> dispatch_command(const cli::Cli& cli, AppContext& context);

}  // namespace korvel::entry
