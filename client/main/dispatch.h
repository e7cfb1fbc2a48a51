#pragma once

// Runs the parsed command along the reach its declaration names (client/main/reaches.h): on this
// machine alone, or on a connection to a node; commands not in this build say so and end with
// status 1. Defined by the command compiler (client/main/gen/dispatch.cpp).

#include <boost/asio/awaitable.hpp>

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"

namespace korvel::entry {

boost::asio::awaitable<Outcome> dispatch_command(const cli::Cli& cli, AppContext& context);

}  // namespace korvel::entry
