#pragma once

// What every tool handler is given besides its typed arguments: the call as it came and the node
// the server was started for. A handler opens the connections it needs from `endpoint`.

#include <string_view>

#include "protocol/json/value.h"

namespace korvel::mcp {

struct Endpoint;

struct ToolContext {
  std::string_view name;         // the tool's name as called
  const json::Value& arguments;  // the call's arguments as sent (any JSON value)
  const Endpoint& endpoint;
};

}  // namespace korvel::mcp
