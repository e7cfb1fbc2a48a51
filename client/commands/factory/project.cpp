// `korvel factory project show|edit`: a project as its board holds it, and its patch from the
// options, handed as the project tools' typed values, judged by the tools' own checks and turned
// into the patch by the factory's rules the tools run too, so a setting means the same from a
// terminal and from an agent.

#include <boost/asio/awaitable.hpp>

#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/names.h"
#include "client/factory/project_args.h"
#include "client/factory/project_patch.h"
#include "client/factory/project_settings.h"
#include "client/factory/project_summary.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "client/node_requests/projects.h"
#include "core/result/result_try.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/projects.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;
using C = ClientMessage;

namespace {

asio::awaitable<Result<std::vector<proto::Project>>> fetch_workspaces(ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_projects(context));
  co_return std::move(reply.projects);
}

}  // namespace

asio::awaitable<Status<>> run(const f::ProjectShow& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, args.project));
  json::Value view = factory::factory_project_json(*project);
  if (project->korvel_project_id) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto workspaces, co_await fetch_workspaces(context));
    std::string name = "(not found)";
    for (const auto& workspace : workspaces) {
      if (workspace.id == *project->korvel_project_id) name = workspace.name;
    }
    view.as_object().insert("workspace", name);
  }
  if (const auto* pipeline = factory::find_project_pipeline(board, project->id)) {
    view.as_object().insert("pipeline", proto::to_json_value(*pipeline));
  }
  context.io.out << json::to_pretty(view) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::ProjectEdit& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, args.project));

  mcp::factory_project_tools::FactoryProjectUpdateInput input;
  put_project_settings(args.settings, input);
  KORVEL_CO_ASSIGN_OR_RETURN(auto rules,
                             read_settings_file_option(args.rules_file, args.clear_rules));
  input.factory_toml = rules;
  KORVEL_CO_ASSIGN_OR_RETURN(auto risk, read_settings_file_option(args.risk_file, args.clear_risk));
  input.risk_toml = risk;
  input.ops_user = args.ops_user;
  input.workspace = args.workspace;
  std::vector<proto::Project> workspaces;
  if (args.workspace) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto listed, co_await fetch_workspaces(context));
    workspaces = std::move(listed);
  }
  // The project is named on the command line and resolved above; the tool's "project" is not
  // read by the patch.
  auto tool_args = mcp::factory_project_tools::check_factory_project_update_input(input);
  if (!tool_args) co_return Error{std::move(tool_args.error().message)};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto patch, factory::factory_project_patch(factory::project_update_values(*tool_args),
                                                 *project, cluster, workspaces));
  const ClientMessage request{
      C::PatchFactoryProject{project->id, std::move(patch), new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, project->name);
}

}  // namespace korvel::commands
