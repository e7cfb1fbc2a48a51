#pragma once

// Factory shares asked of the node on one open connection: the list, a new share with its
// single-use invite link, joining a partner's share, changing what a share covers and stopping
// one, from arguments the share tools have checked. The invite link is a credential: it is
// passed through as it stands, returned only in the create result, never logged or kept.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/factory_share_records.h"
#include "protocol/json/value.h"

namespace korvel::factory {

inline constexpr std::string_view kShareLinkNote =
    "Single-use invite link, shown once. Give it to the user to send to the partner; never store "
    "it in a card, note, commit or log.";

struct CreatedShare {
  proto::FactoryShare share;
  std::string link;  // a secret
};

boost::asio::awaitable<Result<std::vector<proto::FactoryShare>>> fetch_factory_shares(
    node::NodeConnection& connection);
struct ShareCreateArgs {
  std::vector<std::string> accounts;
  std::vector<std::string> projects;
  std::optional<std::uint64_t> expires_hours;
  std::string name;
  std::string label;
  std::vector<std::string> partner_users;
  std::optional<std::string> node;
};
boost::asio::awaitable<Result<CreatedShare>> create_factory_share(node::NodeConnection& connection,
                                                                  ShareCreateArgs args);

boost::asio::awaitable<Result<std::string>> accept_factory_share(
    node::NodeConnection& connection, std::string link, std::string label,
    const std::optional<std::string>& node);

// `partner_users` none keeps the share's partner users.
struct ShareUpdateArgs {
  std::vector<std::string> accounts;
  std::vector<std::string> projects;
  std::string share;
  std::optional<std::vector<std::string>> partner_users;
};
boost::asio::awaitable<Result<std::string>> update_factory_share(node::NodeConnection& connection,
                                                                 ShareUpdateArgs args);

// Stops the one of the listed shares that `share` names by an id prefix.
boost::asio::awaitable<Result<std::string>> revoke_factory_share(
    node::NodeConnection& connection, std::span<const proto::FactoryShare> shares,
    std::string_view share);

// {"link", "note", "share"}.
json::Value share_created_to_json(const CreatedShare& created);

// A unique prefix of a share id, at any length; the text is trimmed and lowercased.
Result<json::Uuid> resolve_factory_share_by_prefix(std::span<const proto::FactoryShare> shares,
                                                   std::string_view text);

}  // namespace korvel::factory
