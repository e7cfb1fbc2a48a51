/*
 * Turns the user's texts for nodes, accounts, projects and shares into ids with lookups on the
 * open connection, then sends one change request. The lookups come first, so a text that doesn't
 * resolve ends the call before any change is sent. Creating a share gets a typed answer that holds
 * the share and its link; accepting, updating and revoking wait for the action result with their
 * request id and return its message. Updating and revoking find their share by id prefix in a
 * fetched list.
 */
#include "client/factory/node/factory_share_ops.h"

#include <fmt/format.h>

#include "client/factory/github_accounts.h"
#include "client/factory/names.h"
#include "client/factory/node/factory_requests.h"
#include "client/node_requests/cluster.h"
#include "client/node_requests/projects.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "node/ask.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/factory_share_records.h"
#include "protocol/github.h"

namespace korvel::factory {

namespace asio = boost::asio;
using M = ServerMessage;
using codec::to_json_value;

namespace {

std::string share_request_id() {
  return factory_request_id("share-");
}

// None without a node text: the node the connection reaches holds the share.
asio::awaitable<Result<std::optional<json::Uuid>>> resolve_share_node_id(
    node::NodeConnection& connection, const std::optional<std::string>& node) {
  if (!node) co_return std::optional<json::Uuid>{};
  // The cluster is asked for only when a node text was given, since the text is resolved against
  // the cluster's nodes.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(
                                             connection, nullptr, node::reply_timeout()));
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, factory::resolve_cluster_node_by_name(reply.cluster, *node));
  co_return std::optional<json::Uuid>{id};
}

struct ScopeIds {
  std::vector<json::Uuid> accounts;
  std::vector<json::Uuid> projects;
};

// Account names need the account list and project names the board; ids are taken as they are.
asio::awaitable<Result<ScopeIds>> resolve_share_scope_ids(
    node::NodeConnection& connection, const std::vector<std::string>& accounts,
    const std::vector<std::string>& projects) {
  std::vector<proto::GithubAccountConfig> known_accounts;
  // One entry that isn't a UUID is enough to need the account list; an empty list or one of ids
  // alone saves the round trip. Entries are trimmed for this test, so an id with spaces around it
  // still counts as an id.
  const bool names_an_account = std::any_of(accounts.begin(), accounts.end(), [](const auto& a) {
    return !json::parse_uuid(trim_white_space(a));
  });
  if (names_an_account) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::github_accounts(
                                               connection, nullptr, node::reply_timeout()));
    known_accounts = std::move(reply.accounts);
  }
  std::vector<proto::FactoryProject> known_projects;
  // Unlike accounts, any project entry needs the board, an id included, because each one is
  // resolved against the board's projects.
  if (!projects.empty()) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await fetch_factory_board(connection));
    known_projects = std::move(board.projects);
  }
  ScopeIds ids;
  // When every entry was an id, the known accounts are empty here and the resolver works from the
  // ids alone.
  KORVEL_CO_ASSIGN_OR_RETURN(auto account_ids,
                             factory::resolve_account_ids(known_accounts, accounts));
  ids.accounts = std::move(account_ids);
  // Project ids keep the order of the entries, and the first entry that doesn't resolve fails the
  // whole scope rather than being left out.
  for (const std::string& entry : projects) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto project,
                               factory::resolve_factory_project_by_name(known_projects, entry));
    ids.projects.push_back(project->id);
  }
  co_return ids;
}

}  // namespace

Result<json::Uuid> resolve_factory_share_by_prefix(std::span<const proto::FactoryShare> shares,
                                                   std::string_view text) {
  // The share ids are compared in their text form, so the typed text is brought to the same shape
  // first. With shares starting 3f1a and 3f9c, "3F" matches both and is refused as ambiguous,
  // while " 3F1 " becomes "3f1" and names the first.
  const std::string prefix = unicode_lower(trim_white_space(text));
  std::vector<const proto::FactoryShare*> found;
  for (const auto& share : shares) {
    if (json::to_string(share.id).starts_with(prefix)) found.push_back(&share);
  }
  if (found.size() == 1) return found.front()->id;
  if (found.empty()) return Error{fmt::format("no factory share matches '{}'", prefix)};
  return Error{fmt::format("'{}' matches more than one share; give more of its id", prefix)};
}

asio::awaitable<Result<std::vector<proto::FactoryShare>>> fetch_factory_shares(
    node::NodeConnection& connection) {
  const ClientMessage::ListFactoryShares request;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto answer, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  if (!answer) co_return Error{std::move(answer.error().message)};
  co_return std::move(answer->shares);
}

asio::awaitable<Result<CreatedShare>> create_factory_share(node::NodeConnection& connection,
                                                           ShareCreateArgs args) {
  // The node and scope are resolved before the request is built, because the fields of args are
  // moved into it from there on.
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await resolve_share_node_id(connection, args.node));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto ids, co_await resolve_share_scope_ids(connection, args.accounts, args.projects));
  std::optional<std::uint64_t> expires_secs;
  // The caller counts in hours and the request in seconds: 24 becomes 86400. Without an expiry the
  // field stays none, which is not the same as zero.
  if (args.expires_hours) expires_secs = *args.expires_hours * 3600;
  ClientMessage::CreateFactoryShare request{.name = std::move(args.name),
                                            .label = std::move(args.label),
                                            .account_ids = std::move(ids.accounts),
                                            .project_ids = std::move(ids.projects),
                                            .partner_users = std::move(args.partner_users),
                                            .expires_secs = expires_secs,
                                            .node_id = node,
                                            .request_id = share_request_id()};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto answer, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  // Whatever its flag says, a result in place of the share means the share was not made.
  if (!answer) co_return Error{std::move(answer.error().message)};
  co_return CreatedShare{std::move(answer->share), std::move(answer->link)};
}

asio::awaitable<Result<std::string>> accept_factory_share(
    node::NodeConnection& connection, std::string link, std::string label,
    const std::optional<std::string>& node_text) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await resolve_share_node_id(connection, node_text));
  // The id is copied into the message and only then moved to the sender, which uses it to
  // recognise the result. Moving it into the message would leave the sender waiting for the wrong
  // id.
  std::string request_id = share_request_id();
  const ClientMessage request{
      ClientMessage::AcceptFactoryShare{std::move(link), std::move(label), node, request_id}};
  co_return co_await send_factory_tool_action(connection, request, std::move(request_id));
}

asio::awaitable<Result<std::string>> update_factory_share(node::NodeConnection& connection,
                                                          ShareUpdateArgs args) {
  // The list serves twice: it turns the prefix into an id and supplies the present partner users
  // when none are given.
  KORVEL_CO_ASSIGN_OR_RETURN(auto shares, co_await fetch_factory_shares(connection));
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, resolve_factory_share_by_prefix(shares, args.share));
  std::vector<std::string> partners;
  // The request has no way here to say "unchanged", so it carries a full partner list each time:
  // the given one, even when empty, or the one just listed.
  if (args.partner_users) {
    partners = std::move(*args.partner_users);
  } else {
    const auto listed = std::find_if(shares.begin(), shares.end(),
                                     [&](const proto::FactoryShare& s) { return s.id == id; });
    if (listed == shares.end()) co_return Error{"the share is no longer listed"};
    partners = listed->partner_users;
  }
  // Both scope lists are sent as given and nothing is merged in from the listed share. Passing
  // only accounts therefore sends an empty project list.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto ids, co_await resolve_share_scope_ids(connection, args.accounts, args.projects));
  std::string request_id = share_request_id();
  const ClientMessage request{ClientMessage::UpdateFactoryShare{
      id, std::move(ids.accounts), std::move(ids.projects), std::move(partners), request_id}};
  co_return co_await send_factory_tool_action(connection, request, std::move(request_id));
}

asio::awaitable<Result<std::string>> revoke_factory_share(
    node::NodeConnection& connection, std::span<const proto::FactoryShare> shares,
    std::string_view share) {
  // The prefix is matched only against the list the caller passes, with no new fetch. The span and
  // the text are views, so what they refer to must live until this call has finished.
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, resolve_factory_share_by_prefix(shares, share));
  std::string request_id = share_request_id();
  const ClientMessage request{ClientMessage::RevokeFactoryShare{id, request_id}};
  co_return co_await send_factory_tool_action(connection, request, std::move(request_id));
}

json::Value share_created_to_json(const CreatedShare& created) {
  json::Object out;
  out.insert("link", json::Value(created.link));
  // The note travels beside the link in each result, so whoever reads the JSON is told how to
  // handle the link.
  out.insert("note", json::Value(kShareLinkNote));
  out.insert("share", to_json_value(created.share));
  return json::Value(std::move(out));
}

}  // namespace korvel::factory
