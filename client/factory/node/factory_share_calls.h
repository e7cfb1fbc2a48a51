#pragma once

// What the factory share calls do on an open node connection with their values, each judged in
// the order the calls always took them: a new share with its invite link, joining a partner's
// share, changing what a share covers and stopping one. The share tools and `korvel factory
// share` fill the values from their judged arguments.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/factory/node/factory_share_ops.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::factory {

struct ShareCreateValues {
  mcp::Checked<std::string> name;
  mcp::Checked<std::string> label;
  mcp::Checked<std::vector<std::string>> accounts;
  mcp::Checked<std::vector<std::string>> projects;
  mcp::Checked<std::vector<std::string>> partner_users;
  mcp::Checked<std::optional<std::uint64_t>> expires_hours;
  mcp::Checked<std::optional<std::string>> node;
};
struct ShareAcceptValues {
  mcp::Checked<std::string> link;
  mcp::Checked<std::string> label;
  mcp::Checked<std::optional<std::string>> node;
};
// `partner_users` none keeps the share's partner users.
struct ShareUpdateValues {
  mcp::Checked<std::string> share;
  mcp::Checked<std::vector<std::string>> accounts;
  mcp::Checked<std::vector<std::string>> projects;
  mcp::Checked<std::optional<std::vector<std::string>>> partner_users;
};

// The values of any call's arguments that name them all.
template <class Args>
ShareCreateValues share_create_values(const Args& args) {
  return {.name = args.name,
          .label = args.label,
          .accounts = args.accounts,
          .projects = args.projects,
          .partner_users = args.partner_users,
          .expires_hours = args.expires_hours,
          .node = args.node};
}
template <class Args>
ShareAcceptValues share_accept_values(const Args& args) {
  return {.link = args.link, .label = args.label, .node = args.node};
}
template <class Args>
ShareUpdateValues share_update_values(const Args& args) {
  return {.share = args.share,
          .accounts = args.accounts,
          .projects = args.projects,
          .partner_users = args.partner_users};
}

boost::asio::awaitable<Result<mcp::CreatedShare>> create_share(const ShareCreateValues& values,
                                                               connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> accept_share(const ShareAcceptValues& values,
                                                         connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> update_share(const ShareUpdateValues& values,
                                                         connect::NodeConnection& connection);
// The share is named only after the node's shares are listed.
boost::asio::awaitable<Result<std::string>> revoke_share(const mcp::Checked<std::string>& share,
                                                         connect::NodeConnection& connection);

}  // namespace korvel::factory
