/*
 * Unwraps the checked values of each share call in a fixed order and hands the plain arguments to
 * the share operations on the same connection. The first value that was judged bad ends the call
 * with its error, so the order of the unwrapping decides which error the user sees. Creating,
 * accepting and updating unwrap everything before the node is asked; revoking lists the shares
 * first.
 */
#include "client/factory/node/factory_share_calls.h"

#include <string_view>
#include <utility>

#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"

namespace korvel::factory {

namespace asio = boost::asio;
using tool_framework::judged;

namespace {

struct ScopeLists {
  std::vector<std::string> accounts;
  std::vector<std::string> projects;
};

// "accounts" and "projects"; `none_given` when both are empty.
template <class Values>
Result<ScopeLists> scope_lists(const Values& values, std::string_view none_given) {
  // Both lists are unwrapped before the emptiness test, so a bad value is reported as itself
  // rather than as nothing given. One empty list is fine: accounts of one entry with no projects
  // passes.
  KORVEL_ASSIGN_OR_RETURN(auto accounts, judged(values.accounts));
  KORVEL_ASSIGN_OR_RETURN(auto projects, judged(values.projects));
  if (accounts.empty() && projects.empty()) return Error{std::string(none_given)};
  return ScopeLists{std::move(accounts), std::move(projects)};
}

// With both a bad expiry and a bad label, the expiry's error is returned, because it is unwrapped
// earlier; moving these lines changes the reported error.
Result<factory::ShareCreateArgs> share_create_from(const ShareCreateValues& values) {
  factory::ShareCreateArgs out;
  KORVEL_ASSIGN_OR_RETURN(ScopeLists lists,
                          scope_lists(values, "share something: pass accounts or projects"));
  out.accounts = std::move(lists.accounts);
  out.projects = std::move(lists.projects);
  KORVEL_ASSIGN_OR_RETURN(out.expires_hours, judged(values.expires_hours));
  KORVEL_ASSIGN_OR_RETURN(out.name, judged(values.name));
  KORVEL_ASSIGN_OR_RETURN(out.label, judged(values.label));
  KORVEL_ASSIGN_OR_RETURN(out.partner_users, judged(values.partner_users));
  KORVEL_ASSIGN_OR_RETURN(out.node, judged(values.node));
  return out;
}

Result<factory::ShareUpdateArgs> share_update_from(const ShareUpdateValues& values) {
  factory::ShareUpdateArgs out;
  // The scope comes before the share's own name, so a call that lacks both lists fails on them
  // even when the share text is bad too.
  KORVEL_ASSIGN_OR_RETURN(
      ScopeLists lists,
      scope_lists(values, "the new lists replace the old ones: pass accounts or projects"));
  out.accounts = std::move(lists.accounts);
  out.projects = std::move(lists.projects);
  KORVEL_ASSIGN_OR_RETURN(out.share, judged(values.share));
  // The optional is carried on as it is: none and an empty list mean different things to the
  // update, the first keeping the current partner users and the second sending an empty list.
  KORVEL_ASSIGN_OR_RETURN(out.partner_users, judged(values.partner_users));
  return out;
}

}  // namespace

asio::awaitable<Result<factory::CreatedShare>> create_share(const ShareCreateValues& values,
                                                            node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(factory::ShareCreateArgs share, share_create_from(values));
  co_return co_await factory::create_factory_share(connection, std::move(share));
}

asio::awaitable<Result<std::string>> accept_share(const ShareAcceptValues& values,
                                                  node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(std::string link, judged(values.link));
  KORVEL_CO_ASSIGN_OR_RETURN(std::string label, judged(values.label));
  KORVEL_CO_ASSIGN_OR_RETURN(const auto node, judged(values.node));
  co_return co_await factory::accept_factory_share(connection, std::move(link), std::move(label),
                                                   node);
}

asio::awaitable<Result<std::string>> update_share(const ShareUpdateValues& values,
                                                  node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(factory::ShareUpdateArgs share, share_update_from(values));
  co_return co_await factory::update_factory_share(connection, std::move(share));
}

asio::awaitable<Result<std::string>> revoke_share(const tool_framework::Checked<std::string>& share,
                                                  node::NodeConnection& connection) {
  // The list is fetched before the name is unwrapped, so a failed listing hides a bad name. The
  // vector stays in this coroutine's frame while the revocation reads it through a span.
  KORVEL_CO_ASSIGN_OR_RETURN(const auto shares, co_await factory::fetch_factory_shares(connection));
  KORVEL_CO_ASSIGN_OR_RETURN(const std::string name, judged(share));
  co_return co_await factory::revoke_factory_share(connection, shares, name);
}

}  // namespace korvel::factory
