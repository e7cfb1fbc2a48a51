#pragma once

// The report tools (`korvel report mcp`): post, update, attach to and list reports from an agent.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tool_framework/tool_connection.h"

namespace korvel::mcp {

boost::asio::awaitable<Result<std::string>> call_report_tool(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
