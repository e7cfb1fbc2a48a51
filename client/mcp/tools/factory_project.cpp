// The factory project, factory user and GitHub account tools: each reads what it needs of the
// node (board, cluster status, accounts, workspaces), builds one change with the rules the
// command line shares, and sends it with the call's request id.

#include "client/mcp/tools/factory_project.h"

#include <fmt/format.h>

#include "client/factory/github_accounts.h"
#include "client/factory/names.h"
#include "client/factory/new_project.h"
#include "client/factory/node/factory_requests.h"
#include "client/factory/project_args.h"
#include "client/factory/project_patch.h"
#include "client/factory/project_settings.h"
#include "client/factory/project_summary.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "client/node_requests/cluster.h"
#include "client/node_requests/projects.h"
#include "client/tools/tool_args.h"
#include "client/tools/tool_context.h"
#include "client/tools/tool_request.h"
#include "client/tools/tool_text.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/github.h"
#include "protocol/projects.h"

namespace korvel::mcp::factory_project_tools {

namespace asio = boost::asio;
using M = ServerMessage;
using codec::to_json_value;
using factory::FactoryProjectToolContext;

namespace {

std::optional<std::string> token_of(const ToolContext& context) {
  return context.endpoint.token;
}

asio::awaitable<Result<proto::ClusterInfo>> fetch_cluster_status(const Endpoint& endpoint) {
  auto reply = co_await node_requests::cluster_status(endpoint);
  if (!reply) co_return std::move(reply).error();
  co_return std::move(reply->cluster);
}

asio::awaitable<Result<std::vector<proto::GithubAccountConfig>>> fetch_github_accounts(
    const Endpoint& endpoint) {
  auto reply = co_await node_requests::github_accounts(endpoint);
  if (!reply) co_return std::move(reply).error();
  co_return std::move(reply->accounts);
}

asio::awaitable<Result<FactoryProjectToolContext>> fetch_factory_project_context(
    const Endpoint& endpoint) {
  FactoryProjectToolContext out;
  auto board = co_await fetch_factory_board(endpoint);
  if (!board) co_return std::move(board).error();
  out.board = std::move(*board);
  auto cluster = co_await fetch_cluster_status(endpoint);
  if (!cluster) co_return std::move(cluster).error();
  out.cluster = std::move(*cluster);
  auto accounts = co_await fetch_github_accounts(endpoint);
  if (!accounts) co_return std::move(accounts).error();
  out.accounts = std::move(*accounts);
  co_return out;
}

// The project a typed "project" argument names among the board's.
Result<const proto::FactoryProject*> project_named(const Checked<std::string>& project,
                                                   const proto::FactoryBoard& board) {
  auto text = judged(project);
  if (!text) return std::move(text).error();
  return factory::resolve_factory_project_by_name(board.projects, *text);
}

// The "node" argument's node; the connected one when it is not given.
Result<json::Uuid> chosen_node(const Checked<std::optional<std::string>>& node,
                               const proto::ClusterInfo& cluster) {
  auto text = judged(node);
  if (!text) return std::move(text).error();
  if (!*text) return cluster.node_id;
  return factory::resolve_cluster_node_by_name(cluster, **text);
}

json::Value github_account_json(const proto::GithubAccountConfig& account) {
  json::Object out;
  out.insert("company_repo", json::Value(account.company_repo.value_or("hq")));
  out.insert("company_run_as", to_json_value(account.company_run_as));
  out.insert("host_node_id", json::Value(json::to_string(account.host_node_id)));
  out.insert("id", json::Value(json::to_string(account.id)));
  out.insert("name", json::Value(account.name));
  out.insert("org", to_json_value(account.org));
  out.insert(
      "owner_kind",
      json::Value(account.owner_kind == proto::GithubOwnerKind::User ? "user" : "organization"));
  out.insert("purpose", to_json_value(account.purpose));
  json::Array standby;
  for (const auto& id : account.standby_node_ids)
    standby.push_back(json::Value(json::to_string(id)));
  out.insert("standby_node_ids", json::Value(std::move(standby)));
  return json::Value(std::move(out));
}

// The account a typed "account" argument names.
Result<const proto::GithubAccountConfig*> account_named(
    const Checked<std::string>& account, const std::vector<proto::GithubAccountConfig>& accounts) {
  auto text = judged(account);
  if (!text) return std::move(text).error();
  return factory::find_github_account(accounts, *text);
}

struct UserCliArgs {
  std::string user;
  proto::AgentProvider provider = proto::AgentProvider::Claude;
};

Result<UserCliArgs> user_cli_install_from(const FactoryUserInstallCliArgs& args) {
  auto text = judged(args.user);
  if (!text) return std::move(text).error();
  auto user = factory::resolve_factory_user_name(*text);
  if (!user) return std::move(user).error();
  UserCliArgs out{std::move(*user)};
  auto provider_text = judged(args.provider);
  if (!provider_text) return std::move(provider_text).error();
  if (*provider_text) {
    auto provider = factory::parse_agent_provider(**provider_text);
    if (!provider) return std::move(provider).error();
    if (*provider == proto::AgentProvider::OpenRouter) {
      return Error{
          "OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode"};
    }
    out.provider = *provider;
  }
  return out;
}

}  // namespace

asio::awaitable<Result<std::string>> run(const FactoryProjectCreateArgs& args,
                                         ToolContext& context) {
  const std::string request_id = factory_request_id("mcp-");
  auto lookups = co_await fetch_factory_project_context(context.endpoint);
  if (!lookups) co_return std::move(lookups).error();
  const factory::ProjectCreateValues values = factory::project_create_values(args);
  auto project = factory::new_factory_project(values, *lookups, new_request_id(), utc_now());
  if (!project) co_return std::move(project).error();
  auto prepare = factory::repository_creation(values, project->source, factory_request_id("mcp-"));
  if (!prepare) co_return std::move(prepare).error();
  if (*prepare) {
    const std::string prepare_id = (*prepare)->request_id;
    const connect::Accepts inspection = [prepare_id](const ServerMessage& message) {
      const auto* reply = message.get_if<M::FactoryInspection>();
      return reply != nullptr && reply->request_id == prepare_id;
    };
    const ClientMessage request{std::move(**prepare)};
    auto reply = co_await ask_node(context.endpoint, request, inspection);
    if (!reply) co_return std::move(reply).error();
    auto created = factory::check_repository_creation_reply(*reply);
    if (!created) co_return std::move(created).error();
  }
  const ClientMessage save{ClientMessage::SaveFactoryProject{*project, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, save, request_id);
  if (!message) co_return std::move(message).error();
  co_return fmt::format("{}: project {} \"{}\" ({})", *message, json::to_string(project->id),
                        project->name, factory::project_source_text(project->source));
}

asio::awaitable<Result<std::string>> run(const FactoryProjectUpdateArgs& args,
                                         ToolContext& context) {
  const std::string request_id = factory_request_id("mcp-");
  auto lookups = co_await fetch_factory_project_context(context.endpoint);
  if (!lookups) co_return std::move(lookups).error();
  const factory::ProjectUpdateValues values = factory::project_update_values(args);
  if (factory::names_workspace(values)) {
    auto reply = co_await node_requests::list_projects(context.endpoint);
    if (!reply) co_return std::move(reply).error();
    lookups->projects = std::move(reply->projects);
  }
  auto project = project_named(args.project, lookups->board);
  if (!project) co_return std::move(project).error();
  auto patch =
      factory::factory_project_patch(values, **project, lookups->cluster, lookups->projects);
  if (!patch) co_return std::move(patch).error();
  const ClientMessage request{
      ClientMessage::PatchFactoryProject{(*project)->id, std::move(*patch), request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  co_return fmt::format("{}: {}", *message, (*project)->name);
}

asio::awaitable<Result<std::string>> run(const FactoryProjectDeleteArgs& args,
                                         ToolContext& context) {
  const std::string request_id = factory_request_id("mcp-");
  auto board = co_await fetch_factory_board(context.endpoint);
  if (!board) co_return std::move(board).error();
  auto project = project_named(args.project, *board);
  if (!project) co_return std::move(project).error();
  proto::FactoryProject removed = **project;
  removed.removed = true;
  removed.updated_at = utc_now();
  const ClientMessage request{ClientMessage::SaveFactoryProject{std::move(removed), request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  co_return fmt::format("{}: {}", *message, (*project)->name);
}

asio::awaitable<Result<std::string>> run(const FactoryProjectDryRunArgs& args,
                                         ToolContext& context) {
  const std::string request_id = factory_request_id("mcp-");
  auto board = co_await fetch_factory_board(context.endpoint);
  if (!board) co_return std::move(board).error();
  auto project = project_named(args.project, *board);
  if (!project) co_return std::move(project).error();
  const ClientMessage request{ClientMessage::DryRunFactoryProject{(*project)->id, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  co_return fmt::format("{}. The result shows on {} (korvel factory project show).", *message,
                        (*project)->name);
}

asio::awaitable<Result<std::string>> run(const FactoryUserCreateArgs& args, ToolContext& context) {
  const std::string request_id = factory_request_id("mcp-");
  auto name = judged(args.name);
  if (!name) co_return std::move(name).error();
  auto os_user = factory::factory_user_name_from(*name);
  if (!os_user) {
    co_return Error{fmt::format(
        "'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes", *name)};
  }
  auto cluster = co_await fetch_cluster_status(context.endpoint);
  if (!cluster) co_return std::move(cluster).error();
  auto node = chosen_node(args.node, *cluster);
  if (!node) co_return std::move(node).error();
  const ClientMessage request{ClientMessage::CreateFactoryUser{*node, *name, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  co_return fmt::format(
      "{}. Sign it in as that user: sudo -iu {} claude auth login (Claude Code), codex login "
      "--device-auth (Codex) or opencode auth login (OpenCode, and OpenRouter with the person's "
      "own key); see `korvel factory users sign-in {} --provider <name>`.",
      *message, *os_user, *os_user);
}

asio::awaitable<Result<std::string>> run(const FactoryUserInstallCliArgs& args,
                                         ToolContext& context) {
  const std::string request_id = factory_request_id("mcp-");
  auto install = user_cli_install_from(args);
  if (!install) co_return std::move(install).error();
  auto cluster = co_await fetch_cluster_status(context.endpoint);
  if (!cluster) co_return std::move(cluster).error();
  auto node = chosen_node(args.node, *cluster);
  if (!node) co_return std::move(node).error();
  const ClientMessage request{ClientMessage::InstallFactoryUserCli{*node, std::move(install->user),
                                                                   install->provider, request_id}};
  co_return co_await send_factory_tool_action(context.endpoint, request, request_id);
}

asio::awaitable<Result<std::string>> run(const GithubAccountsArgs&, ToolContext& context) {
  auto accounts = co_await fetch_github_accounts(context.endpoint);
  if (!accounts) co_return std::move(accounts).error();
  json::Array views;
  for (const auto& account : *accounts) views.push_back(github_account_json(account));
  co_return tool_text_from_json_list(std::move(views), token_of(context));
}

asio::awaitable<Result<std::string>> run(const GithubAccountUpdateArgs& args,
                                         ToolContext& context) {
  auto accounts = co_await fetch_github_accounts(context.endpoint);
  if (!accounts) co_return std::move(accounts).error();
  auto account = account_named(args.account, *accounts);
  if (!account) co_return std::move(account).error();
  auto edited =
      factory::github_account_with_settings(**account, factory::github_account_settings(args));
  if (!edited) co_return std::move(edited).error();
  const json::Uuid id = edited->id;
  const connect::Accepts saved = [](const ServerMessage& message) {
    return message.holds<M::GithubAccounts>() || message.holds<M::GithubError>();
  };
  const ClientMessage request{ClientMessage::SaveGithubAccount{std::move(*edited)}};
  auto reply = co_await ask_node(context.endpoint, request, saved);
  if (!reply) co_return std::move(reply).error();
  if (const auto* error = reply->get_if<M::GithubError>()) co_return Error{error->message};
  for (const auto& listed : reply->get_if<M::GithubAccounts>()->accounts) {
    if (listed.id == id) {
      co_return tool_text_from_json_value(github_account_json(listed), kToolStringLimit,
                                          token_of(context));
    }
  }
  co_return Error{"the account is gone"};
}

asio::awaitable<Result<std::string>> run(const GithubAppCheckArgs& args, ToolContext& context) {
  auto accounts = co_await fetch_github_accounts(context.endpoint);
  if (!accounts) co_return std::move(accounts).error();
  auto account = account_named(args.account, *accounts);
  if (!account) co_return std::move(account).error();
  const json::Uuid id = (*account)->id;
  const connect::Accepts checked = [id](const ServerMessage& message) {
    if (message.holds<M::GithubError>()) return true;
    const auto* saved = message.get_if<M::GithubTokenSaved>();
    return saved != nullptr && saved->account_id == id;
  };
  const ClientMessage request{ClientMessage::CheckGithubApp{id}};
  auto reply = co_await ask_node(context.endpoint, request, checked);
  if (!reply) co_return std::move(reply).error();
  if (const auto* error = reply->get_if<M::GithubError>()) co_return Error{error->message};
  co_return tool_text_from_json_value(to_json_value(reply->get_if<M::GithubTokenSaved>()->auth),
                                      kToolStringLimit, token_of(context));
}

}  // namespace korvel::mcp::factory_project_tools

namespace korvel::mcp {

Result<proto::GithubAccountConfig> github_account_settings_from_arguments(
    const json::Value& arguments, const proto::GithubAccountConfig& account) {
  auto args = factory_project_tools::read_github_account_update_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::github_account_with_settings(account, factory::github_account_settings(*args));
}

Result<proto::FactoryProject> factory_project_from_arguments(
    const json::Value& arguments, const factory::FactoryProjectToolContext& context, json::Uuid id,
    json::Timestamp now) {
  auto args = factory_project_tools::read_factory_project_create_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::new_factory_project(factory::project_create_values(*args), context, id, now);
}

Result<std::optional<proto::client_message::InspectFactoryProject>>
repository_creation_from_arguments(const json::Value& arguments,
                                   const proto::FactoryProjectSource& source,
                                   std::string request_id) {
  auto args = factory_project_tools::read_factory_project_create_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::repository_creation(factory::project_create_values(*args), source,
                                      std::move(request_id));
}

Result<proto::FactoryProjectPatch> factory_project_patch_from_arguments(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces) {
  auto args = factory_project_tools::read_factory_project_update_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::factory_project_patch(factory::project_update_values(*args), project, cluster,
                                        workspaces);
}

}  // namespace korvel::mcp
