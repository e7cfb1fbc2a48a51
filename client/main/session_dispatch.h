#pragma once

// The session commands (new, ls, send, attach, kill, adopt, open, tag, export): connected
// commands whose work lives with the session command handlers.

#include <boost/asio/awaitable.hpp>

#include "client/main/context.h"
#include "client/main/error_report.h"
#include "client/cli/cli.h"

namespace korvel::entry {

bool is_session_command(const cli::CliCommand& command);

boost::asio::awaitable<Outcome> dispatch_session_command(const cli::Cli& cli, AppContext& context);

}  // namespace korvel::entry
