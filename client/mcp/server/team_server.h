#pragma once

// `korvel team mcp`, "korvel-team": the thirteen team tools of a team session's agents.

#include "client/mcp/server/stdio_server.h"
#include "client/tool_framework/tool_connection.h"

namespace korvel::mcp {

ToolServer team_server(const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
