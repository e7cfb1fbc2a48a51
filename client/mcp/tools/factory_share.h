#pragma once

// The factory share tools' steps on an open node connection, from the arguments of a call: a new
// share with its invite link, joining a partner's share, changing what a share covers and
// stopping one. `korvel factory share` hands its options to them as the same arguments.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/factory/node/factory_share_ops.h"
#include "core/result.h"
#include "node/node_connection.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

boost::asio::awaitable<Result<CreatedShare>> factory_share_create_tool(
    connect::NodeConnection& connection, const json::Value& arguments);
boost::asio::awaitable<Result<std::string>> factory_share_accept_tool(
    connect::NodeConnection& connection, const json::Value& arguments);
boost::asio::awaitable<Result<std::string>> factory_share_update_tool(
    connect::NodeConnection& connection, const json::Value& arguments);
boost::asio::awaitable<Result<std::string>> factory_share_revoke_tool(
    connect::NodeConnection& connection, const json::Value& arguments);

}  // namespace korvel::mcp
