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
  tool_framework::Checked<std::string> name;
  tool_framework::Checked<std::string> label;
  tool_framework::Checked<std::vector<std::string>> accounts;
  tool_framework::Checked<std::vector<std::string>> projects;
  tool_framework::Checked<std::vector<std::string>> partner_users;
  tool_framework::Checked<std::optional<std::uint64_t>> expires_hours;
  tool_framework::Checked<std::optional<std::string>> node;
};
struct ShareAcceptValues {
  tool_framework::Checked<std::string> link;
  tool_framework::Checked<std::string> label;
  tool_framework::Checked<std::optional<std::string>> node;
};
// `partner_users` none keeps the share's partner users.
struct ShareUpdateValues {
  tool_framework::Checked<std::string> share;
  tool_framework::Checked<std::vector<std::string>> accounts;
  tool_framework::Checked<std::vector<std::string>> projects;
  tool_framework::Checked<std::optional<std::vector<std::string>>> partner_users;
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

boost::asio::awaitable<Result<factory::CreatedShare>> create_share(
    const ShareCreateValues& values, node::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> accept_share(const ShareAcceptValues& values,
                                                         node::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> update_share(const ShareUpdateValues& values,
                                                         node::NodeConnection& connection);
// The share is named only after the node's shares are listed.
boost::asio::awaitable<Result<std::string>> revoke_share(
    const tool_framework::Checked<std::string>& share, node::NodeConnection& connection);

}  // namespace korvel::factory
