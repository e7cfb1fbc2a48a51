#pragma once

// The three task reading tools, which both tool servers offer under the same names: every task
// in short, one task in full, and the recent runs of one task with the tail of their output.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tools/tool_context.h"
#include "core/result.h"

namespace korvel::mcp {

boost::asio::awaitable<Result<std::string>> list_tasks_tool(ToolContext& context);
boost::asio::awaitable<Result<std::string>> get_task_tool(ToolContext& context);
boost::asio::awaitable<Result<std::string>> task_runs_tool(ToolContext& context);

}  // namespace korvel::mcp
