#pragma once

// `korvel team mcp`, "korvel-team": the thirteen team tools of a team session's agents.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "client/mcp/stdio_server.h"
#include "client/mcp/tool_connection.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {

// Who calls a team tool, from the session's environment, read anew for every call.
struct TeamContext {
  std::string role;  // KORVEL_TEAM_ROLE, else "worker"
  json::Uuid team_id;
  json::Uuid session_id;
};
Result<TeamContext> read_team_context();

// A session-id list argument: none when absent or null; the ids; or why it is refused.
Result<std::optional<std::vector<json::Uuid>>> optional_session_ids_argument(
    const json::Value& arguments, std::string_view name);

// One team tool call: context first, then the connection, then the tool.
boost::asio::awaitable<Result<std::string>> dispatch_team_tool_call(const std::string& name,
                                                                    const json::Value& arguments,
                                                                    const Endpoint& endpoint);

ToolServer team_server(const Endpoint& endpoint);

}  // namespace korvel::mcp
