// The factory share tools: each opens its own node connection, runs the operation the command
// line shares, and turns a record into JSON text. A share's invite link is returned to the agent
// once, in the create result, and nowhere else.

#include "client/factory/node/factory_share_ops.h"
#include "client/mcp/gen/factory_share_tools.h"
#include "client/mcp/tools/factory_connection_step.h"
#include "client/tools/tool_context.h"
#include "protocol/codec/write.h"
#include "protocol/json/pretty_text.h"
#include "protocol/json_io.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace factory_share_tools {

asio::awaitable<Result<std::string>> run(const FactorySharesArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context, [](connect::NodeConnection& c) { return fetch_factory_shares(c); },
      [](const std::vector<proto::FactoryShare>& shares) {
        // The records in their own field order, as the node wrote them.
        std::string text;
        codec::append_json_text(text, shares);
        return json::reindent_pretty(text);
      });
}

asio::awaitable<Result<std::string>> run(const FactoryShareCreateArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_share_create_tool(c, context.arguments); },
      [](const CreatedShare& created) { return pretty(share_created_to_json(created)); });
}

asio::awaitable<Result<std::string>> run(const FactoryShareAcceptArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_share_accept_tool(c, context.arguments); },
      as_is);
}

asio::awaitable<Result<std::string>> run(const FactoryShareUpdateArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_share_update_tool(c, context.arguments); },
      as_is);
}

asio::awaitable<Result<std::string>> run(const FactoryShareRevokeArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_share_revoke_tool(c, context.arguments); },
      as_is);
}

}  // namespace factory_share_tools

}  // namespace korvel::mcp
