// The factory share tools: each opens its own node connection, judges its typed arguments in the
// order the tools always took them, runs the share operation and turns a record into JSON text.
// A share's invite link is returned to the agent once, in the create result, and nowhere else.

#include "client/mcp/tools/factory_share.h"

#include "client/mcp/gen/factory_share_tools.h"
#include "client/mcp/tools/connection_step.h"
#include "client/tools/tool_args.h"
#include "client/tools/tool_context.h"
#include "protocol/codec/json_io.h"
#include "protocol/codec/write.h"
#include "protocol/json/pretty_text.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace factory_share_tools {

namespace {

struct ScopeLists {
  std::vector<std::string> accounts;
  std::vector<std::string> projects;
};

// "accounts" and "projects"; `none_given` when both are empty.
template <class Args>
Result<ScopeLists> scope_lists(const Args& args, std::string_view none_given) {
  auto accounts = judged(args.accounts);
  if (!accounts) return std::move(accounts).error();
  auto projects = judged(args.projects);
  if (!projects) return std::move(projects).error();
  if (accounts->empty() && projects->empty()) return Error{std::string(none_given)};
  return ScopeLists{std::move(*accounts), std::move(*projects)};
}

Result<ShareCreateArgs> share_create_from(const FactoryShareCreateArgs& args) {
  ShareCreateArgs out;
  auto lists = scope_lists(args, "share something: pass accounts or projects");
  if (!lists) return std::move(lists).error();
  out.accounts = std::move(lists->accounts);
  out.projects = std::move(lists->projects);
  auto hours = judged(args.expires_hours);
  if (!hours) return std::move(hours).error();
  out.expires_hours = *hours;
  auto name = judged(args.name);
  if (!name) return std::move(name).error();
  out.name = std::move(*name);
  auto label = judged(args.label);
  if (!label) return std::move(label).error();
  out.label = std::move(*label);
  auto partners = judged(args.partner_users);
  if (!partners) return std::move(partners).error();
  out.partner_users = std::move(*partners);
  auto node = judged(args.node);
  if (!node) return std::move(node).error();
  out.node = std::move(*node);
  return out;
}

Result<ShareUpdateArgs> share_update_from(const FactoryShareUpdateArgs& args) {
  ShareUpdateArgs out;
  auto lists = scope_lists(args, "the new lists replace the old ones: pass accounts or projects");
  if (!lists) return std::move(lists).error();
  out.accounts = std::move(lists->accounts);
  out.projects = std::move(lists->projects);
  auto share = judged(args.share);
  if (!share) return std::move(share).error();
  out.share = std::move(*share);
  auto partners = judged(args.partner_users);
  if (!partners) return std::move(partners).error();
  out.partner_users = std::move(*partners);
  return out;
}

}  // namespace

asio::awaitable<Result<CreatedShare>> create_share(const FactoryShareCreateArgs& args,
                                                   connect::NodeConnection& connection) {
  auto share = share_create_from(args);
  if (!share) co_return std::move(share).error();
  co_return co_await create_factory_share(connection, std::move(*share));
}

asio::awaitable<Result<std::string>> accept_share(const FactoryShareAcceptArgs& args,
                                                  connect::NodeConnection& connection) {
  auto link = judged(args.link);
  if (!link) co_return std::move(link).error();
  auto label = judged(args.label);
  if (!label) co_return std::move(label).error();
  auto node = judged(args.node);
  if (!node) co_return std::move(node).error();
  co_return co_await accept_factory_share(connection, std::move(*link), std::move(*label), *node);
}

asio::awaitable<Result<std::string>> update_share(const FactoryShareUpdateArgs& args,
                                                  connect::NodeConnection& connection) {
  auto share = share_update_from(args);
  if (!share) co_return std::move(share).error();
  co_return co_await update_factory_share(connection, std::move(*share));
}

asio::awaitable<Result<std::string>> revoke_share(const FactoryShareRevokeArgs& args,
                                                  connect::NodeConnection& connection) {
  auto shares = co_await fetch_factory_shares(connection);
  if (!shares) co_return std::move(shares).error();
  auto share = judged(args.share);
  if (!share) co_return std::move(share).error();
  co_return co_await revoke_factory_share(connection, *shares, *share);
}

asio::awaitable<Result<std::string>> list_shares(const FactorySharesArgs&,
                                                 connect::NodeConnection& connection) {
  auto shares = co_await fetch_factory_shares(connection);
  if (!shares) co_return std::move(shares).error();
  // The records in their own field order, as the node wrote them.
  std::string text;
  codec::append_json_text(text, *shares);
  co_return json::reindent_pretty(text);
}

}  // namespace factory_share_tools

// The answer of a new share: its JSON, indented, with the invite link.
std::string tool_answer(const CreatedShare& created) {
  return json::to_pretty(share_created_to_json(created));
}

}  // namespace korvel::mcp

#include "client/mcp/gen/factory_share_binders.inc"
