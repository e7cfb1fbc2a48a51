// The factory project, factory user and GitHub account tools: each reads what it needs of the
// node (board, cluster status, accounts, workspaces), builds one change with the rules the
// command line shares, and sends it with the call's request id.

#include "client/mcp/families/factory_project.h"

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
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/github.h"
#include "protocol/projects.h"

namespace korvel::mcp::factory_project_tools {

namespace asio = boost::asio;
using codec::to_json_value;
using factory::FactoryProjectToolContext;

namespace {

// The cluster record is moved out of the local reply. A failed request ends the coroutine in the
// macro, so the move only happens on a reply that arrived.
asio::awaitable<Result<proto::ClusterInfo>> fetch_cluster_status(
    const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(endpoint));
  co_return std::move(reply.cluster);
}

asio::awaitable<Result<std::vector<proto::GithubAccountConfig>>> fetch_github_accounts(
    const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::github_accounts(endpoint));
  co_return std::move(reply.accounts);
}

// Asks for the board, the cluster and the accounts one after another on the same endpoint. The
// first failure is returned as it is, so a caller never sees a context with only some of these
// three filled. The workspaces in `projects` are not fetched here; the update tool adds them when
// it needs them.
asio::awaitable<Result<FactoryProjectToolContext>> fetch_factory_project_context(
    const tool_framework::Endpoint& endpoint) {
  FactoryProjectToolContext out;
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(endpoint));
  out.board = std::move(board);
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(endpoint));
  out.cluster = std::move(cluster);
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await fetch_github_accounts(endpoint));
  out.accounts = std::move(accounts);
  co_return out;
}

// The project a typed "project" argument names among the board's.
Result<const proto::FactoryProject*> project_named(
    const tool_framework::Checked<std::string>& project, const proto::FactoryBoard& board) {
  // An argument that failed its check ends here with its own error, before any lookup. The result
  // is a pointer and not a copy, so a caller has to keep its board alive and unmoved for as long
  // as it uses the project.
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(project));
  return factory::resolve_factory_project_by_name(board.projects, text);
}

// The "node" argument's node; the connected one when it is not given.
Result<json::Uuid> chosen_node(const tool_framework::Checked<std::optional<std::string>>& node,
                               const proto::ClusterInfo& cluster) {
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(node));
  // Only an argument that was left out falls back to the connected node. A name that was given
  // goes to the resolver below, so a name it cannot resolve is not quietly replaced by the
  // default.
  if (!text) return cluster.node_id;
  return factory::resolve_cluster_node_by_name(cluster, *text);
}

json::Value github_account_json(const proto::GithubAccountConfig& account) {
  json::Object out;
  // An account with no company repository set is shown as "hq", so the output does not tell an
  // unset value from a stored "hq".
  out.insert("company_repo", json::Value(account.company_repo.value_or("hq")));
  out.insert("company_run_as", to_json_value(account.company_run_as));
  out.insert("host_node_id", json::Value(json::to_string(account.host_node_id)));
  out.insert("id", json::Value(json::to_string(account.id)));
  out.insert("name", json::Value(account.name));
  out.insert("org", to_json_value(account.org));
  // Every kind other than User reads as "organization", so a new owner kind would need its own
  // case here.
  out.insert(
      "owner_kind",
      json::Value(account.owner_kind == proto::GithubOwnerKind::User ? "user" : "organization"));
  out.insert("purpose", to_json_value(account.purpose));
  // The key is written even when the account has no standby nodes; it then holds an empty array.
  json::Array standby;
  for (const auto& id : account.standby_node_ids)
    standby.push_back(json::Value(json::to_string(id)));
  out.insert("standby_node_ids", json::Value(std::move(standby)));
  return json::Value(std::move(out));
}

// The account a typed "account" argument names.
Result<const proto::GithubAccountConfig*> account_named(
    const tool_framework::Checked<std::string>& account,
    const std::vector<proto::GithubAccountConfig>& accounts) {
  // As with project_named, the argument's own error comes first and the result is a pointer, so
  // the fetched accounts must outlive its use.
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(account));
  return factory::find_github_account(accounts, text);
}

// What an install request needs besides the node. The provider stays Claude unless the call names
// another.
struct UserCliArgs {
  std::string user;
  proto::AgentProvider provider = proto::AgentProvider::Claude;
};

// Judges the user first and then the provider, without asking the node anything. When both are
// wrong, the caller hears about the user.
Result<UserCliArgs> user_cli_install_from(const FactoryUserInstallCliArgs& args) {
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(args.user));
  KORVEL_ASSIGN_OR_RETURN(auto user, factory::resolve_factory_user_name(text));
  UserCliArgs out{std::move(user)};
  KORVEL_ASSIGN_OR_RETURN(auto provider_text, tool_framework::judged(args.provider));
  if (provider_text) {
    KORVEL_ASSIGN_OR_RETURN(auto provider, factory::parse_agent_provider(*provider_text));
    // OpenRouter parses as a provider like the others, so it has to be refused by hand here,
    // before an install request is built for it.
    if (provider == proto::AgentProvider::OpenRouter) {
      return Error{
          "OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode"};
    }
    out.provider = provider;
  }
  return out;
}

}  // namespace

// Builds the whole project in memory first, then has the repository prepared if one is asked for,
// and saves the project last. Each step returns on failure, so a later step never runs on the
// result of a failed one.
asio::awaitable<Result<std::string>> run(const FactoryProjectCreateArgs& args,
                                         tool_framework::ToolContext& context) {
  // One id serves the whole save: it goes into the message and also to send_factory_tool_action,
  // and the two must stay the same value.
  const std::string request_id = factory::factory_request_id("mcp-");
  KORVEL_CO_ASSIGN_OR_RETURN(auto lookups,
                             co_await fetch_factory_project_context(context.endpoint));
  const factory::ProjectCreateValues values = factory::project_create_values(args);
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::new_factory_project(values, lookups, tool_framework::new_request_id(),
                                                 tool_framework::utc_now()));
  // The repository step gets an id of its own, separate from the save's, because it is a request
  // of its own. An empty `prepare` is a success that means there is nothing to create.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto prepare,
      factory::repository_creation(values, project.source, factory::factory_request_id("mcp-")));
  if (prepare) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node::ask(context.endpoint, *prepare));
    // A reply that arrives can still report a failed creation. Checking it here returns before the
    // save, so no project is stored for a repository that was not made.
    KORVEL_CO_TRY(factory::check_repository_creation_reply(ServerMessage{std::move(reply)}));
  }
  // The project is copied into the message and not moved, because the answer below still reads its
  // id, name and source.
  const ClientMessage save{ClientMessage::SaveFactoryProject{project, request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto message, co_await factory::send_factory_tool_action(context.endpoint, save, request_id));
  co_return fmt::format("{}: project {} \"{}\" ({})", message, json::to_string(project.id),
                        project.name, factory::project_source_text(project.source));
}

asio::awaitable<Result<std::string>> run(const FactoryProjectUpdateArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string request_id = factory::factory_request_id("mcp-");
  KORVEL_CO_ASSIGN_OR_RETURN(auto lookups,
                             co_await fetch_factory_project_context(context.endpoint));
  const factory::ProjectUpdateValues values = factory::project_update_values(args);
  // The workspaces cost one more request, so they are fetched only when the settings name one.
  // This has to come before the patch is built, which looks them up in `lookups.projects`.
  if (factory::names_workspace(values)) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_projects(context.endpoint));
    lookups.projects = std::move(reply.projects);
  }
  // The pointer leads into `lookups.board`, which therefore stays in place until the answer is
  // formatted.
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_named(args.project, lookups.board));
  KORVEL_CO_ASSIGN_OR_RETURN(auto patch, factory::factory_project_patch(
                                             values, *project, lookups.cluster, lookups.projects));
  // Only the project's id and the changed settings are sent, not the whole record as the create
  // and delete tools do.
  const ClientMessage request{
      ClientMessage::PatchFactoryProject{project->id, std::move(patch), request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, request_id));
  co_return fmt::format("{}: {}", message, project->name);
}

// Deleting has no message of its own: the project is saved again with its `removed` flag set,
// through the same SaveFactoryProject message that creates one.
asio::awaitable<Result<std::string>> run(const FactoryProjectDeleteArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string request_id = factory::factory_request_id("mcp-");
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_named(args.project, board));
  // The board's record is const, so the flag is set on a copy. The copy is moved into the request
  // afterwards, which is why the answer takes the name from `project` and not from `removed`.
  proto::FactoryProject removed = *project;
  removed.removed = true;
  removed.updated_at = tool_framework::utc_now();
  const ClientMessage request{ClientMessage::SaveFactoryProject{std::move(removed), request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, request_id));
  co_return fmt::format("{}: {}", message, project->name);
}

// Returns once the request itself is answered and does not wait for the dry run's outcome. The
// text therefore tells the agent where the result will show.
asio::awaitable<Result<std::string>> run(const FactoryProjectDryRunArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string request_id = factory::factory_request_id("mcp-");
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_named(args.project, board));
  const ClientMessage request{ClientMessage::DryRunFactoryProject{project->id, request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, request_id));
  co_return fmt::format("{}. The result shows on {} (korvel factory project show).", message,
                        project->name);
}

asio::awaitable<Result<std::string>> run(const FactoryUserCreateArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string request_id = factory::factory_request_id("mcp-");
  KORVEL_CO_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  // Two names are in play from here on: the request carries the name as given, while the derived
  // `os_user` appears only in the sign-in commands of the answer. A name that yields no user name
  // is refused before the node is asked anything.
  auto os_user = factory::factory_user_name_from(name);
  if (!os_user) {
    co_return Error{fmt::format(
        "'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes", name)};
  }
  // The cluster is needed whether or not a node is named: it supplies the connected node's id as
  // the default, and the nodes to search for a given name.
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, chosen_node(args.node, cluster));
  const ClientMessage request{ClientMessage::CreateFactoryUser{node, name, request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, request_id));
  co_return fmt::format(
      "{}. Sign it in as that user: sudo -iu {} claude auth login (Claude Code), codex login "
      "--device-auth (Codex) or opencode auth login (OpenCode, and OpenRouter with the person's "
      "own key); see `korvel factory users sign-in {} --provider <name>`.",
      message, *os_user, *os_user);
}

asio::awaitable<Result<std::string>> run(const FactoryUserInstallCliArgs& args,
                                         tool_framework::ToolContext& context) {
  const std::string request_id = factory::factory_request_id("mcp-");
  // Judged before the cluster is fetched, so a bad user or provider fails without a request.
  KORVEL_CO_ASSIGN_OR_RETURN(auto install, user_cli_install_from(args));
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, chosen_node(args.node, cluster));
  const ClientMessage request{ClientMessage::InstallFactoryUserCli{node, std::move(install.user),
                                                                   install.provider, request_id}};
  co_return co_await factory::send_factory_tool_action(context.endpoint, request, request_id);
}

asio::awaitable<Result<std::string>> run(const GithubAccountsArgs&,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await fetch_github_accounts(context.endpoint));
  // With no accounts the list stays empty and is still returned as a result, not as an error.
  json::Array views;
  for (const auto& account : accounts) views.push_back(github_account_json(account));
  co_return tool_framework::tool_text_from_json_list(std::move(views),
                                                     tool_framework::endpoint_token(context));
}

asio::awaitable<Result<std::string>> run(const GithubAccountUpdateArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await fetch_github_accounts(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto account, account_named(args.account, accounts));
  // Yields an edited account of its own; the fetched one is const and stays as it was. Settings
  // that the rules refuse end the call here, before anything is sent.
  KORVEL_CO_ASSIGN_OR_RETURN(auto edited, factory::github_account_with_settings(
                                              *account, factory::github_account_settings(args)));
  // Taken before `edited` is moved into the request, because the id is needed afterwards to find
  // the account in the reply.
  const json::Uuid id = edited.id;
  const ClientMessage::SaveGithubAccount request{std::move(edited)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context.endpoint, request));
  // The reply is a result inside a result. The macro above unwraps the outer one, and this line
  // passes on the message of an error held in the inner one.
  if (!reply) co_return Error{std::move(reply.error().message)};
  for (const auto& listed : reply->accounts) {
    // The answer shows the account as the node lists it after the save, not the copy that was
    // sent.
    if (listed.id == id) {
      co_return tool_framework::tool_text_from_json_value(github_account_json(listed),
                                                          tool_framework::kToolStringLimit,
                                                          tool_framework::endpoint_token(context));
    }
  }
  // Reached when the save was answered but the returned list no longer holds the id, for example
  // because the list came back empty.
  co_return Error{"the account is gone"};
}

asio::awaitable<Result<std::string>> run(const GithubAppCheckArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await fetch_github_accounts(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto account, account_named(args.account, accounts));
  // Carries only the account's id, so the check concerns the account as the node holds it. As in
  // the update above, the reply has an inner result to test before `auth` is read.
  const ClientMessage::CheckGithubApp request{account->id};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context.endpoint, request));
  if (!reply) co_return Error{std::move(reply.error().message)};
  co_return tool_framework::tool_text_from_json_value(to_json_value(reply->auth),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

}  // namespace korvel::mcp::factory_project_tools

namespace korvel::mcp {

Result<proto::GithubAccountConfig> github_account_settings_from_arguments(
    const json::Value& arguments, const proto::GithubAccountConfig& account) {
  // Uses the generated reader for the tool's arguments, then the same two rule calls as the tool's
  // run, but on an account the caller supplies. Nothing is fetched or saved.
  auto args = factory_project_tools::read_github_account_update_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::github_account_with_settings(account, factory::github_account_settings(*args));
}

// The caller supplies the context, the id and the time that the create tool would fetch or make
// itself, so this needs no connection.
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
  // A success can hold an empty optional, which means that no repository has to be created; an
  // error means that the arguments could not be read or were refused.
  auto args = factory_project_tools::read_factory_project_create_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::repository_creation(factory::project_create_values(*args), source,
                                      std::move(request_id));
}

// The project comes in already resolved. The caller also passes the workspaces itself, where the
// update tool lists them only if the settings name one.
Result<proto::FactoryProjectPatch> factory_project_patch_from_arguments(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces) {
  auto args = factory_project_tools::read_factory_project_update_args(arguments);
  if (!args) return Error{std::move(args.error().message)};
  return factory::factory_project_patch(factory::project_update_values(*args), project, cluster,
                                        workspaces);
}

}  // namespace korvel::mcp
