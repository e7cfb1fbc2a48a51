// `korvel factory users list`: the factory users of the cluster's nodes, a table row each, asked
// node by node within one deadline.

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/connect_again.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/cli_print.h"
#include "client/factory/names.h"
#include "client/factory/node_selection.h"
#include "client/factory/node_walk.h"
#include "client/scope/command_scope.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/factory.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;

namespace {

using factory::table_cell;
using factory::TableColumn;
constexpr TableColumn kNodeCell{24, 22};
constexpr TableColumn kUserCell{28, 26};
constexpr TableColumn kClaudeCell{32, 30};
constexpr TableColumn kCodexCell{32, 30};
constexpr TableColumn kOpenCodeCell{24, 22};

// Where the nodes after a silent one are asked: a wait that runs out closes the connection it
// waited on, so they are asked on a connection of the command's own, opened anew.
struct AskingAgain {
  std::optional<node::NodeConnection> connection;
  std::optional<ConnectedContext> context;
};

// Opens that connection within what is left of the listing's deadline; when it cannot be, the
// nodes after are asked where they were, and their lines say why they got no answer.
asio::awaitable<void> ask_again_on_a_new_connection(ConnectedContext& context,
                                                    const factory::NodeWalkDeadline& deadline,
                                                    AskingAgain& again) {
  if (!context.reached.connect_again) co_return;
  auto first = co_await connect_again_within(context, deadline.time_left());
  if (!first || !*first) co_return;
  again.context.reset();
  again.connection.emplace(std::move(**first));
  again.context.emplace(context.io, *again.connection, context.reached, context.log);
}

}  // namespace

asio::awaitable<Status<>> run(const f::UsersList& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto nodes, factory::resolve_named_node_or_all(cluster, args.node));
  const std::size_t left_out = factory::keep_nodes_asked(nodes);
  if (left_out > 0) {
    log_event(context, LogLevel::warn, "listing the factory users of the first nodes only",
              {{"nodes", std::to_string(nodes.size() + left_out)},
               {"asked", std::to_string(nodes.size())}});
  }
  const factory::NodeWalkDeadline deadline(context.io.reply_timeout);
  std::ostream& out = context.io.out;
  out << table_cell("NODE", kNodeCell) << ' ' << table_cell("USER", kUserCell) << ' '
      << table_cell("CLAUDE", kClaudeCell) << ' ' << table_cell("CODEX", kCodexCell) << ' '
      << table_cell("OPENCODE", kOpenCodeCell) << " OPENROUTER\n";
  AskingAgain again;
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& [id, name] = nodes[at];
    const auto asked_at = std::chrono::steady_clock::now();
    const std::chrono::milliseconds wait = deadline.next_wait(nodes.size() - at, asked_at);
    if (wait.count() == 0) {
      out << table_cell(name, kNodeCell) << ' '
          << fmt::format("not asked: the listing's {} s had passed",
                         std::chrono::ceil<std::chrono::seconds>(deadline.whole()).count())
          << '\n';
      continue;
    }
    auto users = co_await fetch_factory_users(again.context ? *again.context : context, id, wait);
    if (!users) {
      out << table_cell(name, kNodeCell) << ' ' << one_line_text(users.error().full_text()) << '\n';
      const bool silent = std::chrono::steady_clock::now() - asked_at >= wait;
      if (silent && at + 1 < nodes.size()) {
        co_await ask_again_on_a_new_connection(context, deadline, again);
      }
      continue;
    }
    if (users->empty()) {
      out << table_cell(name, kNodeCell) << " (no factory users)\n";
      continue;
    }
    for (const auto& user : *users) {
      using P = proto::AgentProvider;
      out << table_cell(name, kNodeCell) << ' ' << table_cell(user.name, kUserCell) << ' '
          << table_cell(factory::factory_user_provider_status(user, P::Claude), kClaudeCell) << ' '
          << table_cell(factory::factory_user_provider_status(user, P::Codex), kCodexCell) << ' '
          << table_cell(factory::factory_user_provider_status(user, P::OpenCode), kOpenCodeCell)
          << ' ' << factory::factory_user_openrouter_status(user) << '\n';
    }
  }
  if (left_out > 0) out << "(" << factory::nodes_not_asked_text(left_out) << ")\n";
  co_return Unit{};
}

}  // namespace korvel::commands
