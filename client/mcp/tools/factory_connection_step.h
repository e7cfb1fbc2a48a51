#pragma once

// The step every factory file and share tool takes: its own node connection, the operation the
// command line shares, and the text of what the operation gives.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tools/tool_connection.h"
#include "client/tools/tool_context.h"
#include "core/result/result.h"
#include "protocol/json/pretty_text.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

inline std::string pretty(const json::Value& value) {
  return json::to_pretty(value);
}

// Connects, runs `operation` on the connection and renders what it gives.
template <class Operation, class Render>
boost::asio::awaitable<Result<std::string>> on_connection(ToolContext& context, Operation operation,
                                                          Render render) {
  auto connection = co_await connect_daemon_with_context(context.endpoint);
  if (!connection) co_return std::move(connection).error();
  auto result = co_await operation(*connection);
  if (!result) co_return std::move(result).error();
  co_return render(*result);
}

inline std::string as_is(const std::string& text) {
  return text;
}

}  // namespace korvel::mcp
