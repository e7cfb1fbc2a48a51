// The factory file tools: each opens its own node connection, runs the operation the command
// line shares, and turns a record into JSON text.

#include "client/factory/node/factory_file_ops.h"
#include "client/mcp/gen/factory_file_tools.h"
#include "client/mcp/tools/factory_connection_step.h"
#include "client/tools/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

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

}  // namespace korvel::mcp
