#pragma once

// korvel_factory_users: the factory users of every node of the cluster, or of one, each node
// asked on a connection of its own; a node that fails gets its error in its row.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/mcp/gen/agent_context_tools.h"
#include "client/tools/tool_connection.h"
#include "core/result/result.h"

namespace korvel::mcp {

boost::asio::awaitable<Result<std::string>> run_factory_users_tool(
    const agent_context_tools::FactoryUsersArgs& args, const Endpoint& endpoint);

}  // namespace korvel::mcp
