#pragma once

// The factory share tools' steps on an open node connection, from the tools' judged values: a new
// share with its invite link, joining a partner's share, changing what a share covers and
// stopping one. `korvel factory share` hands its options to them as the tools' values.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/factory/node/factory_share_ops.h"
#include "client/mcp/gen/factory_share_tools.h"
#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::mcp {

namespace factory_share_tools {

boost::asio::awaitable<Result<CreatedShare>> create_share(const FactoryShareCreateArgs& args,
                                                          connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> accept_share(const FactoryShareAcceptArgs& args,
                                                         connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> update_share(const FactoryShareUpdateArgs& args,
                                                         connect::NodeConnection& connection);
// The share is named only after the node's shares are listed.
boost::asio::awaitable<Result<std::string>> revoke_share(const FactoryShareRevokeArgs& args,
                                                         connect::NodeConnection& connection);

}  // namespace factory_share_tools

}  // namespace korvel::mcp
