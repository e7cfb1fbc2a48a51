#pragma once

// What the tools of the agent's own session and the messaging tools between agents share; each
// sends its requests to the node of the agent's session. Their bodies are declared with their
// rows (client/mcp/gen/agent_context_tools.h).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "client/mcp/gen/agent_context_tools.h"
#include "client/tool_framework/tool_connection.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// KORVEL_AGENT_ID (or its older name) as a UUID; none when unset or not a UUID.
std::optional<json::Uuid> env_uuid(std::string_view suffix);

// "%Y-%m-%d %H:%M UTC".
std::string utc_minutes(const json::Timestamp& at);

// The title trimmed, or why it is refused.
Result<std::string> agent_title_argument(const tool_framework::Checked<std::string>& given);
// A node_id given trimmed as a UUID: none when left out; or why it is refused.
Result<std::optional<json::Uuid>> optional_node_id_argument(
    const std::optional<std::string>& given);

}  // namespace korvel::mcp
