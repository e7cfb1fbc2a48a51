#pragma once

// The built-in agent tool catalogue of `korvel agent mcp`, compiled in from its declarations:
// every entry in catalogue order, and the listing an agent of a kind is offered.

#include <span>
#include <string_view>

#include "client/tool_framework/tool_table.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// All 39 entries, in catalogue order.
std::span<const tool_framework::ToolRow> load_agent_tool_catalog();

// The entry of that name, or none.
const tool_framework::ToolRow* find_agent_tool(std::string_view name);

// The "tools/list" array for an agent: agent-scope entries, plus the assistant's entries for the
// assistant or the messaging entries for any other agent, in catalogue order.
json::Value agent_tool_list_value(bool for_assistant);

// KORVEL_AGENT_KIND (or OLMET_AGENT_KIND) is exactly "assistant"; read at each use.
bool is_assistant_agent();

// The assistant tools that `korvel mcp` also offers (servers.kc names them).
bool is_assistant_tool_name(std::string_view name);

}  // namespace korvel::mcp
