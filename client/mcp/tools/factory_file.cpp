// The factory file tools: each opens its own node connection, judges its typed arguments in the
// order the tools always took them, runs the file operation and turns a record into JSON text.

#include "client/mcp/tools/factory_file.h"

#include "client/mcp/gen/factory_file_tools.h"
#include "client/mcp/tools/connection_step.h"
#include "client/tools/tool_args.h"
#include "client/tools/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace factory_file_tools {

namespace {

// The file a read or write names: settings, project, company, folder_team, path, then overlay.
template <class Args>
Result<FileTargetArg> target_of(const Args& args) {
  FileTargetOptions options;
  auto settings = judged(args.settings);
  if (!settings) return std::move(settings).error();
  options.settings = settings->value_or(false);
  auto project = judged(args.project);
  if (!project) return std::move(project).error();
  options.project = std::move(*project);
  auto company = judged(args.company);
  if (!company) return std::move(company).error();
  options.company = std::move(*company);
  auto folder_team = judged(args.folder_team);
  if (!folder_team) return std::move(folder_team).error();
  options.folder_team = folder_team->value_or(false);
  auto path = judged(args.path);
  if (!path) return std::move(path).error();
  options.path = std::move(*path);
  auto overlay = judged(args.overlay);
  if (!overlay) return std::move(overlay).error();
  options.overlay = std::move(*overlay);
  return factory_file_target(options);
}

}  // namespace

asio::awaitable<Result<FactoryFilesListing>> list_files(const FactoryFilesArgs& args,
                                                        connect::NodeConnection& connection) {
  auto project = judged(args.project);
  if (!project) co_return std::move(project).error();
  auto company = judged(args.company);
  if (!company) co_return std::move(company).error();
  auto folder_team = judged(args.folder_team);
  if (!folder_team) co_return std::move(folder_team).error();
  auto scope = factory_files_scope(*project, *company, folder_team->value_or(false));
  if (!scope) co_return std::move(scope).error();
  co_return co_await list_factory_files(*scope, connection);
}

asio::awaitable<Result<FactoryFileReadResult>> read_file(const FactoryFileReadArgs& args,
                                                         connect::NodeConnection& connection) {
  auto target = target_of(args);
  if (!target) co_return std::move(target).error();
  co_return co_await read_factory_file(*target, connection);
}

asio::awaitable<Result<std::string>> write_file(const FactoryFileWriteArgs& args,
                                                connect::NodeConnection& connection) {
  auto target = target_of(args);
  if (!target) co_return std::move(target).error();
  auto text = judged(args.text);
  if (!text) co_return std::move(text).error();
  auto remove = judged(args.delete_);
  if (!remove) co_return std::move(remove).error();
  if (auto choice = check_file_write_choice(*text, remove->value_or(false)); !choice) {
    co_return std::move(choice).error();
  }
  auto revision = judged(args.revision);
  if (!revision) co_return std::move(revision).error();
  co_return co_await write_factory_file(*target, std::move(*text), std::move(*revision),
                                        connection);
}

}  // namespace factory_file_tools

// The answers of the file tools' records: their JSON, indented.
std::string tool_answer(const FactoryFilesListing& listing) {
  return json::to_pretty(factory_file_list_to_json(listing));
}

std::string tool_answer(const FactoryFileReadResult& file) {
  return json::to_pretty(factory_file_read_to_json(file));
}

}  // namespace korvel::mcp

#include "client/mcp/gen/factory_file_binders.inc"
