// The factory file tools: each opens its own node connection, runs the factory's file call with
// the tool's judged arguments and turns a record into JSON text.

#include "client/factory/node/factory_file_calls.h"
#include "client/mcp/families/connection_step.h"
#include "client/mcp/gen/factory_file_tools.h"
#include "client/tool_framework/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace factory_file_tools {

asio::awaitable<Result<factory::FactoryFilesListing>> list_files(const FactoryFilesArgs& args,
                                                                 node::NodeConnection& connection) {
  const factory::FilesValues values = factory::files_values(args);
  co_return co_await factory::list_files(values, connection);
}

asio::awaitable<Result<factory::FactoryFileReadResult>> read_file(
    const FactoryFileReadArgs& args, node::NodeConnection& connection) {
  const factory::FileTargetValues values = factory::file_target_values(args);
  co_return co_await factory::read_file(values, connection);
}

asio::awaitable<Result<std::string>> write_file(const FactoryFileWriteArgs& args,
                                                node::NodeConnection& connection) {
  const factory::FileWriteValues values = factory::file_write_values(args);
  co_return co_await factory::write_file(values, connection);
}

}  // namespace factory_file_tools

}  // namespace korvel::mcp

namespace korvel::factory {

// The answers of the file tools' records: their JSON, indented.
std::string tool_answer(const factory::FactoryFilesListing& listing) {
  return json::to_pretty(factory::factory_file_list_to_json(listing));
}

std::string tool_answer(const factory::FactoryFileReadResult& file) {
  return json::to_pretty(factory::factory_file_read_to_json(file));
}

}  // namespace korvel::factory

#include "client/mcp/gen/factory_file_binders.inc"
