#pragma once

// What every tool handler is given besides its typed arguments: the call as it came, the node
// the server was started for and the call's scope. A handler opens the connections it needs from
// `endpoint`, and pauses and waits in `scope`, which ends with the call.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::tool_framework {

struct Endpoint;

struct ToolContext {
  // The context of a call on `endpoint`, whose scope is the call's.
  ToolContext(std::string_view name, const json::Value& arguments, const Endpoint& endpoint);

  std::string_view name;         // the tool's name as called
  const json::Value& arguments;  // the call's arguments as sent (any JSON value)
  const Endpoint& endpoint;
  scope::CommandScope& scope;  // the call's: its end ends every wait of the call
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
