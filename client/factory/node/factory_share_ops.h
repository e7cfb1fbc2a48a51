#pragma once

// Factory shares asked of the node on one open connection: the list, a new share with its
// single-use invite link, joining a partner's share, changing what a share covers and stopping
// one. The tools and `korvel factory share` build the same argument object. The invite link is a
// credential: it is passed through as it stands, returned only in the create result, never
// logged or kept.

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "node/node_connection.h"
#include "protocol/factory_share_records.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

inline constexpr std::uint64_t kMaxShareInviteHours = 720;
inline constexpr std::string_view kShareLinkNote =
    "Single-use invite link, shown once. Give it to the user to send to the partner; never store "
    "it in a card, note, commit or log.";

struct CreatedShare {
  proto::FactoryShare share;
  std::string link;  // a secret
};

boost::asio::awaitable<Result<std::vector<proto::FactoryShare>>> fetch_factory_shares(
    connect::NodeConnection& connection);
boost::asio::awaitable<Result<CreatedShare>> factory_share_create_tool(
    connect::NodeConnection& connection, const json::Value& arguments);
boost::asio::awaitable<Result<std::string>> factory_share_accept_tool(
    connect::NodeConnection& connection, const json::Value& arguments);
boost::asio::awaitable<Result<std::string>> factory_share_update_tool(
    connect::NodeConnection& connection, const json::Value& arguments);
boost::asio::awaitable<Result<std::string>> factory_share_revoke_tool(
    connect::NodeConnection& connection, const json::Value& arguments);

// {"link", "note", "share"}.
json::Value share_created_to_json(const CreatedShare& created);

// A unique prefix of a share id, at any length; the text is trimmed and lowercased.
Result<json::Uuid> resolve_factory_share_by_prefix(std::span<const proto::FactoryShare> shares,
                                                   std::string_view text);

}  // namespace korvel::mcp
