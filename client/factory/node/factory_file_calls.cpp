/*
 * Unwraps judged argument values and hands them to the file operations on a node connection. Each
 * coroutine runs the checks on its arguments first and only then awaits the call that uses the
 * connection, so an argument mistake is reported before a request goes out. An asio awaitable
 * starts only when it is awaited, so the values and the connection, both passed by reference, must
 * live until it finishes.
 */
#include "client/factory/node/factory_file_calls.h"

#include <utility>

#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"

namespace korvel::factory {

namespace asio = boost::asio;
using tool_framework::judged;

namespace {

// The file a read or write names: settings, project, company, folder_team, path, then overlay.
Result<factory::FileTargetArg> target_of(const FileTargetValues& values) {
  factory::FileTargetOptions options;
  KORVEL_ASSIGN_OR_RETURN(const auto settings, judged(values.settings));
  options.settings = settings.value_or(false);
  KORVEL_ASSIGN_OR_RETURN(options.project, judged(values.project));
  KORVEL_ASSIGN_OR_RETURN(options.company, judged(values.company));
  KORVEL_ASSIGN_OR_RETURN(const auto folder_team, judged(values.folder_team));
  options.folder_team = folder_team.value_or(false);
  KORVEL_ASSIGN_OR_RETURN(options.path, judged(values.path));
  KORVEL_ASSIGN_OR_RETURN(options.overlay, judged(values.overlay));
  // Combinations are checked only after every value is judged, so a malformed path is reported
  // ahead of naming two places at once.
  return factory::factory_file_target(options);
}

}  // namespace

asio::awaitable<Result<factory::FactoryFilesListing>> list_files(const FilesValues& values,
                                                                 node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(const auto project, judged(values.project));
  KORVEL_CO_ASSIGN_OR_RETURN(const auto company, judged(values.company));
  KORVEL_CO_ASSIGN_OR_RETURN(const auto folder_team, judged(values.folder_team));
  KORVEL_CO_ASSIGN_OR_RETURN(
      const factory::FilesScopeArg scope,
      factory::factory_files_scope(project, company, folder_team.value_or(false)));
  // Awaiting here, not returning the inner awaitable, keeps scope alive in this frame while the
  // callee holds a reference to it.
  co_return co_await factory::list_factory_files(scope, connection);
}

asio::awaitable<Result<factory::FactoryFileReadResult>> read_file(
    const FileTargetValues& values, node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(const factory::FileTargetArg target, target_of(values));
  co_return co_await factory::read_factory_file(target, connection);
}

asio::awaitable<Result<std::string>> write_file(const FileWriteValues& values,
                                                node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(const factory::FileTargetArg target, target_of(values.target));
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, judged(values.text));
  KORVEL_CO_ASSIGN_OR_RETURN(const auto remove, judged(values.remove));
  // Comes before revision is judged, so a missing choice is reported ahead of a bad revision.
  KORVEL_CO_TRY(factory::check_file_write_choice(text, remove.value_or(false)));
  KORVEL_CO_ASSIGN_OR_RETURN(auto revision, judged(values.revision));
  // remove is not passed on: after the check above, an absent text means deletion.
  co_return co_await factory::write_factory_file(target, std::move(text), std::move(revision),
                                                 connection);
}

}  // namespace korvel::factory
