#pragma once

// The thirteen team tools of a team session's agents (`korvel team mcp`).

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tool_framework/tool_connection.h"

namespace korvel::mcp {

// One team tool call: context first, then the connection, then the tool.
boost::asio::awaitable<Result<std::string>> dispatch_team_tool_call(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
