// The factory file and share tools: each opens its own node connection, runs the operation the
// command line shares, and turns a record into JSON text. A share's invite link is returned to
// the agent once, in the create result, and nowhere else.

#include "client/mcp/factory_file_ops.h"
#include "client/mcp/factory_share_ops.h"
#include "client/mcp/gen/factory_file_tools.h"
#include "client/mcp/gen/factory_share_tools.h"
#include "client/mcp/tool_connection.h"
#include "client/tools/tool_context.h"
#include "protocol/codec/write.h"
#include "protocol/json/pretty_text.h"
#include "protocol/json_io.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

std::string pretty(const json::Value& value) {
  return json::to_pretty(value);
}

// Connects, runs `operation` on the connection and renders what it gives.
template <class Operation, class Render>
asio::awaitable<Result<std::string>> on_connection(ToolContext& context, Operation operation,
                                                   Render render) {
  auto connection = co_await connect_daemon_with_context(context.endpoint);
  if (!connection) co_return std::move(connection).error();
  auto result = co_await operation(*connection);
  if (!result) co_return std::move(result).error();
  co_return render(*result);
}

std::string as_is(const std::string& text) {
  return text;
}

}  // namespace

namespace factory_file_tools {

asio::awaitable<Result<std::string>> run(const FactoryFilesArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_files_list_tool(context.arguments, c); },
      [](const FactoryFilesListing& l) { return pretty(factory_file_list_to_json(l)); });
}

asio::awaitable<Result<std::string>> run(const FactoryFileReadArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_file_read_tool(context.arguments, c); },
      [](const FactoryFileReadResult& r) { return pretty(factory_file_read_to_json(r)); });
}

asio::awaitable<Result<std::string>> run(const FactoryFileWriteArgs&, ToolContext& context) {
  co_return co_await on_connection(
      context,
      [&](connect::NodeConnection& c) { return factory_file_write_tool(context.arguments, c); },
      as_is);
}

}  // namespace factory_file_tools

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
