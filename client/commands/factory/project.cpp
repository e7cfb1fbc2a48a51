// `korvel factory project show|add|edit`: the options are handed as the project tools' typed
// values, judged by the tools' own checks and turned into the project or its patch by the
// factory's rules the tools run too, so a setting means the same from a terminal and from an
// agent.

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <ostream>

#include "client/cli/gen/handlers_factory.h"
#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/factory/card_text.h"
#include "client/factory/names.h"
#include "client/factory/new_project.h"
#include "client/factory/project_args.h"
#include "client/factory/project_patch.h"
#include "client/factory/project_settings.h"
#include "client/factory/project_summary.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "core/secure_random.h"
#include "core/terminal_text.h"
#include "node/reply_wait.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/github.h"
#include "protocol/projects.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;
using M = ServerMessage;
using C = ClientMessage;

namespace {

asio::awaitable<Result<std::vector<proto::GithubAccountConfig>>> fetch_github_accounts(
    ConnectedContext& context) {
  const ClientMessage request{C::ListGithubAccounts{}};
  auto reply = co_await factory_request<M::GithubAccounts>(context, request);
  if (!reply) co_return std::move(reply).error();
  co_return std::move(reply->accounts);
}

asio::awaitable<Result<std::vector<proto::Project>>> fetch_workspaces(ConnectedContext& context) {
  const ClientMessage request{C::ListProjects{}};
  auto reply = co_await factory_request<M::ProjectList>(context, request);
  if (!reply) co_return std::move(reply).error();
  co_return std::move(reply->projects);
}

std::string autonomy_of(const proto::FactoryProject& project) {
  if (project.lite) return "lite";
  if (project.paused) return "paused";
  return project.autonomy == proto::FactoryAutonomy::FullAuto
             ? "full-auto"
             : std::string(proto::wire_name(project.autonomy));
}

}  // namespace

asio::awaitable<Status<>> run(const f::ProjectShow& args, ConnectedContext& context) {
  auto board = co_await load_factory_board(context);
  if (!board) co_return std::move(board).error();
  auto project = factory::resolve_factory_project_by_name(board->projects, args.project);
  if (!project) co_return std::move(project).error();
  json::Value view = factory::factory_project_json(**project);
  if ((*project)->korvel_project_id) {
    auto workspaces = co_await fetch_workspaces(context);
    if (!workspaces) co_return std::move(workspaces).error();
    std::string name = "(not found)";
    for (const auto& workspace : *workspaces) {
      if (workspace.id == *(*project)->korvel_project_id) name = workspace.name;
    }
    view.as_object().insert("workspace", name);
  }
  if (const auto* pipeline = factory::find_project_pipeline(*board, (*project)->id)) {
    view.as_object().insert("pipeline", proto::to_json_value(*pipeline));
  }
  context.io.out << json::to_pretty(view) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::ProjectAdd& args, ConnectedContext& context) {
  factory::FactoryProjectToolContext lookups;
  auto board = co_await load_factory_board(context);
  if (!board) co_return std::move(board).error();
  lookups.board = std::move(*board);
  auto cluster = co_await fetch_cluster_status(context);
  if (!cluster) co_return std::move(cluster).error();
  lookups.cluster = std::move(*cluster);
  auto accounts = co_await fetch_github_accounts(context);
  if (!accounts) co_return std::move(accounts).error();
  lookups.accounts = std::move(*accounts);

  mcp::factory_project_tools::FactoryProjectCreateInput input;
  put_project_settings(args.settings, input);
  input.repo = args.repo;
  input.account = args.account;
  input.folder = args.folder;
  input.node = args.node;
  input.subdir = args.subdir;
  input.create_repo = args.create_repo;
  input.description = args.description;
  auto tool_args = mcp::factory_project_tools::check_factory_project_create_input(input);
  if (!tool_args) co_return Error{std::move(tool_args.error().message)};

  const factory::ProjectCreateValues values = factory::project_create_values(*tool_args);
  auto project = factory::new_factory_project(values, lookups,
                                              json::Uuid{crypto::random_uuid_bytes()}, utc_now());
  if (!project) co_return std::move(project).error();
  auto prepare = factory::repository_creation(values, project->source, new_cli_request_id());
  if (!prepare) co_return std::move(prepare).error();
  if (*prepare) {
    const std::string id = (*prepare)->request_id;
    const ClientMessage request{std::move(**prepare)};
    const connect::Accepts inspection = [&id](const ServerMessage& message) {
      const auto* reply = message.get_if<M::FactoryInspection>();
      return reply != nullptr && reply->request_id == id;
    };
    auto reply = co_await factory_request(context, request, inspection);
    if (!reply) co_return std::move(reply).error();
    auto created = factory::check_repository_creation_reply(*reply);
    if (!created) co_return std::move(created).error();
  }
  const ClientMessage save{C::SaveFactoryProject{*project, new_cli_request_id()}};
  auto message = co_await send_factory_action(context, save);
  if (!message) co_return std::move(message).error();
  context.io.out << terminal_safe_text(*message) << ": " << json::to_string(project->id) << ' '
                 << terminal_safe_text(project->name) << " ("
                 << terminal_safe_text(factory::project_source_text(project->source)) << "), "
                 << autonomy_of(*project) << ", runs as "
                 << terminal_safe_text(factory::project_runs_as_text(*project)) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::ProjectEdit& args, ConnectedContext& context) {
  auto board = co_await load_factory_board(context);
  if (!board) co_return std::move(board).error();
  auto cluster = co_await fetch_cluster_status(context);
  if (!cluster) co_return std::move(cluster).error();
  auto project = factory::resolve_factory_project_by_name(board->projects, args.project);
  if (!project) co_return std::move(project).error();

  mcp::factory_project_tools::FactoryProjectUpdateInput input;
  put_project_settings(args.settings, input);
  auto rules = read_settings_file_option(args.rules_file, args.clear_rules);
  if (!rules) co_return std::move(rules).error();
  input.factory_toml = *rules;
  auto risk = read_settings_file_option(args.risk_file, args.clear_risk);
  if (!risk) co_return std::move(risk).error();
  input.risk_toml = *risk;
  input.ops_user = args.ops_user;
  input.workspace = args.workspace;
  std::vector<proto::Project> workspaces;
  if (args.workspace) {
    auto listed = co_await fetch_workspaces(context);
    if (!listed) co_return std::move(listed).error();
    workspaces = std::move(*listed);
  }
  // The project is named on the command line and resolved above; the tool's "project" is not
  // read by the patch.
  auto tool_args = mcp::factory_project_tools::check_factory_project_update_input(input);
  if (!tool_args) co_return Error{std::move(tool_args.error().message)};
  auto patch = factory::factory_project_patch(factory::project_update_values(*tool_args), **project,
                                              *cluster, workspaces);
  if (!patch) co_return std::move(patch).error();
  const ClientMessage request{
      C::PatchFactoryProject{(*project)->id, std::move(*patch), new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, (*project)->name);
}

}  // namespace korvel::commands
