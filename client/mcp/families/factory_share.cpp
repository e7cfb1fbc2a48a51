// The factory share tools: each opens its own node connection, runs the factory's share call with
// the tool's judged arguments and turns a record into JSON text.
// A share's invite link is returned to the agent once, in the create result, and nowhere else.

#include "client/factory/node/factory_share_calls.h"
#include "client/mcp/families/connection_step.h"
#include "client/mcp/gen/factory_share_tools.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result_try.h"
#include "protocol/codec/json_io.h"
#include "protocol/codec/write.h"
#include "protocol/json/pretty_text.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace factory_share_tools {

asio::awaitable<Result<factory::CreatedShare>> create_share(const FactoryShareCreateArgs& args,
                                                            node::NodeConnection& connection) {
  const factory::ShareCreateValues values = factory::share_create_values(args);
  co_return co_await factory::create_share(values, connection);
}

asio::awaitable<Result<std::string>> accept_share(const FactoryShareAcceptArgs& args,
                                                  node::NodeConnection& connection) {
  const factory::ShareAcceptValues values = factory::share_accept_values(args);
  co_return co_await factory::accept_share(values, connection);
}

asio::awaitable<Result<std::string>> update_share(const FactoryShareUpdateArgs& args,
                                                  node::NodeConnection& connection) {
  const factory::ShareUpdateValues values = factory::share_update_values(args);
  co_return co_await factory::update_share(values, connection);
}

asio::awaitable<Result<std::string>> revoke_share(const FactoryShareRevokeArgs& args,
                                                  node::NodeConnection& connection) {
  co_return co_await factory::revoke_share(args.share, connection);
}

asio::awaitable<Result<std::string>> list_shares(const FactorySharesArgs&,
                                                 node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto shares, co_await factory::fetch_factory_shares(connection));
  // The records in their own field order, as the node wrote them.
  std::string text;
  codec::append_json_text(text, shares);
  co_return json::reindent_pretty(text);
}

}  // namespace factory_share_tools

}  // namespace korvel::mcp

namespace korvel::factory {

// The answer of a new share: its JSON, indented, with the invite link.
std::string tool_answer(const factory::CreatedShare& created) {
  return json::to_pretty(factory::share_created_to_json(created));
}

}  // namespace korvel::factory

#include "client/mcp/gen/factory_share_binders.inc"
