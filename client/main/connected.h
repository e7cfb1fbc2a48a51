#pragma once

// The reach of every command that needs a node: start the release check, resolve the node and the
// token, connect, announce the node, run the command on the connection, and after a success wait
// briefly for the release check.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"
#include "node/node_connection.h"

namespace korvel::entry {

using commands::ReachedNode;

// A command's work on an open, authenticated connection. A status other than 0 counts as a
// failure: it ends the command at once, without the release notice.
using ConnectedCommand =
    std::function<boost::asio::awaitable<Outcome>(node::NodeConnection&, const ReachedNode&)>;

// Where the token comes from: the options, the profile and the node of this machine; or, for a
// command that needs the node's admin token, the options, the profile and then the node's own
// config file, which also gives the address the node listens on.
enum class TokenSource { Command, Admin };

// Ends with status 1 after three lines on standard error when no token can be found; every other
// failure (settings, connection, the command) is an error for the entry to report.
boost::asio::awaitable<Outcome> run_connected(const cli::Cli& cli, AppContext& context,
                                              ConnectedCommand command,
                                              TokenSource source = TokenSource::Command);

}  // namespace korvel::entry
