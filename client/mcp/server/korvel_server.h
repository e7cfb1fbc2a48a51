#pragma once

// `korvel mcp`, "korvel": the tool server every installed agent program gets, serving the
// catalogue composed from its tool families.

#include "client/mcp/server/stdio_server.h"
#include "client/tool_framework/tool_connection.h"

namespace korvel::mcp {

ToolServer knowledge_server(const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
