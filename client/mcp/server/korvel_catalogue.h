#pragma once

// The catalogue of `korvel mcp`, composed from its tool families, and the one dispatcher its
// calls, `korvel tool call` and the shell commands over one tool all go through.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// The catalogue, built afresh for every listing.
json::Value tool_catalogue_with_agent_cli_tools();

// Runs the tool of that name; "unknown tool: {name}" for one it does not serve.
boost::asio::awaitable<Result<std::string>> dispatch_agent_cli_tool_call(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
