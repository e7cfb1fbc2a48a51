#pragma once

// What every tool handler is given besides its typed arguments: the call as it came and the node
// the server was started for. A handler opens the connections it needs from `endpoint`.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::tool_framework {

struct Endpoint;

struct ToolContext {
  std::string_view name;         // the tool's name as called
  const json::Value& arguments;  // the call's arguments as sent (any JSON value)
  const Endpoint& endpoint;
};

// The token the call's node endpoint was given, which the tool's answer text never shows.
std::optional<std::string> endpoint_token(const ToolContext& context);

// The route of that name among `routes`, or none.
const ToolRoute* find_route(std::span<const ToolRoute> routes, std::string_view name);

// Runs the tool of `route` on the call.
boost::asio::awaitable<Result<std::string>> call_route(const ToolRoute& route,
                                                       const std::string& name,
                                                       const json::Value& arguments,
                                                       const Endpoint& endpoint);

// Runs the routed tool of that name; "unknown tool: {name}" when none is routed.
boost::asio::awaitable<Result<std::string>> call_routed(std::span<const ToolRoute> routes,
                                                        const std::string& name,
                                                        const json::Value& arguments,
                                                        const Endpoint& endpoint);

}  // namespace korvel::tool_framework
