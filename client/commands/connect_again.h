#pragma once

// The node a command reached, asked again on a connection of the command's own: for a listing
// that goes on after a wait that ran out closed the connection it waited on.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include "client/commands/context.h"

namespace korvel::commands {

// A connection opened anew through `context.reached.connect_again` (which must be set) within
// `limit`: none when the limit passes (or the command's scope ends) first, else the connection or
// why it could not be opened.
boost::asio::awaitable<std::optional<Result<node::NodeConnection>>> connect_again_within(
    ConnectedContext& context, std::chrono::milliseconds limit);

}  // namespace korvel::commands
