// `korvel factory project add`: the options are handed as the project tools' typed values, judged
// by the tools' own checks and turned into the new project by the factory's rules the tools run
// too, so a setting means the same from a terminal and from an agent; its repository is created
// first where the options ask for one.

#include <boost/asio/awaitable.hpp>

#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/card_text.h"
#include "client/factory/names.h"
#include "client/factory/new_project.h"
#include "client/factory/project_args.h"
#include "client/factory/project_settings.h"
#include "client/factory/project_summary.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "client/node_requests/projects.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/reply_wait.h"
#include "protocol/factory.h"
#include "protocol/github.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;
using C = ClientMessage;

namespace {

// Moves the list out of the reply, which is a local of this coroutine and is not used again.
asio::awaitable<Result<std::vector<proto::GithubAccountConfig>>> fetch_github_accounts(
    ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::github_accounts(context));
  co_return std::move(reply.accounts);
}

// Gives the one word the summary line shows for the project's state. The order of the tests
// decides it: a project both lite and paused reads "lite", and a paused one reads "paused"
// whatever its autonomy. FullAuto is spelled here as "full-auto"; the other levels print their
// wire name.
std::string autonomy_of(const proto::FactoryProject& project) {
  if (project.lite) return "lite";
  if (project.paused) return "paused";
  return project.autonomy == proto::FactoryAutonomy::FullAuto
             ? "full-auto"
             : std::string(proto::wire_name(project.autonomy));
}

}  // namespace

// The board, cluster status and GitHub accounts are fetched first, one after another, because the
// project rules below look things up in them. The options are judged after that, and a step that
// fails ends the command at once, so a bad option or a failed lookup is reported before a
// repository is asked for or a project saved.
asio::awaitable<Status<>> run(const f::ProjectAdd& args, ConnectedContext& context) {
  factory::FactoryProjectToolContext lookups;
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  lookups.board = std::move(board);
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context));
  lookups.cluster = std::move(cluster);
  KORVEL_CO_ASSIGN_OR_RETURN(auto accounts, co_await fetch_github_accounts(context));
  lookups.accounts = std::move(accounts);

  mcp::factory_project_tools::FactoryProjectCreateInput input;
  put_project_settings(args.settings, input);
  input.repo = args.repo;
  input.account = args.account;
  input.folder = args.folder;
  input.node = args.node;
  input.subdir = args.subdir;
  input.create_repo = args.create_repo;
  input.description = args.description;
  // A rejected value ends the command with the tool's own message, so the wording is the same as
  // an agent would get.
  auto tool_args = mcp::factory_project_tools::check_factory_project_create_input(input);
  if (!tool_args) co_return Error{std::move(tool_args.error().message)};

  const factory::ProjectCreateValues values = factory::project_create_values(*tool_args);
  // The rules get the new id and the time as arguments. The id made here is the one saved and
  // printed below.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::new_factory_project(
                        values, lookups, json::Uuid{crypto::random_uuid_bytes()}, utc_now()));
  // Empty when the values ask for no new repository, in which case the project is saved directly.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto prepare, factory::repository_creation(values, project.source, new_cli_request_id()));
  // The repository step must succeed before the project is saved: a failed exchange or a reply
  // that the check rejects returns here, and no project is saved for a repository that was
  // refused.
  if (prepare) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node::ask(context, *prepare));
    if (auto created = factory::check_repository_creation_reply(ServerMessage{std::move(reply)});
        !created) {
      co_return Error{one_line_text(created.error().message)};
    }
  }
  // The request id placed here is what send_factory_action reads back to recognise the result of
  // this save among other messages.
  const ClientMessage save{C::SaveFactoryProject{project, new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, save));
  // The node's message, the name and the source and account texts go through one_line_text, so the
  // summary stays on one line whatever they contain.
  context.io.out << one_line_text(message) << ": " << json::to_string(project.id) << ' '
                 << one_line_text(project.name) << " ("
                 << one_line_text(factory::project_source_text(project.source)) << "), "
                 << autonomy_of(project) << ", runs as "
                 << one_line_text(factory::project_runs_as_text(project)) << '\n';
  co_return Unit{};
}

}  // namespace korvel::commands
