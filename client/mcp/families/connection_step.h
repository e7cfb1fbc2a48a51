#pragma once

// The step of the tools that run on a node connection of their own (the report, factory file and
// factory share tools): it connects, runs the tool's body with its arguments on the connection,
// and answers with the text of what the body gives.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tool_framework/tool_connection.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result.h"
#include "core/result/result_try.h"

namespace korvel::mcp {

// A body's text is its answer as it is; a family whose bodies give a record declares the text of
// that record beside them, in this namespace.
inline std::string tool_answer(std::string text) {
  return text;
}

template <class Args, class Value>
boost::asio::awaitable<Result<std::string>> on_connection(
    tool_framework::ToolContext& context, const Args& args,
    boost::asio::awaitable<Result<Value>> (*body)(const Args&, node::NodeConnection&)) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto result, co_await body(args, connection));
  co_return tool_answer(std::move(result));
}

// The same for a body that waits in the call's scope too (a call on a path the caller names).
template <class Args, class Value>
boost::asio::awaitable<Result<std::string>> on_connection(
    tool_framework::ToolContext& context, const Args& args,
    boost::asio::awaitable<Result<Value>> (*body)(const Args&, node::NodeConnection&,
                                                  scope::CommandScope&)) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto result, co_await body(args, connection, context.scope));
  co_return tool_answer(std::move(result));
}

}  // namespace korvel::mcp
