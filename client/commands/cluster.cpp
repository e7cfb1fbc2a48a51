// The commands that look at or change the cluster as the connected node sees it: its status, a
// node's name and the nodes found on the Tailscale network.
#include "client/commands/gen/handlers_cluster.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "client/commands/cluster_tables.h"
#include "client/commands/command_steps.h"
#include "client/node_requests/cluster.h"
#include "client/scope/command_scope.h"
#include "client/scope/terminal_mode.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/cluster.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

namespace asio = boost::asio;

asio::awaitable<Status<>> run(const cli::commands::ClusterStatus&, ConnectedContext& context) {
  log_event(context, LogLevel::info, "requesting cluster status");
  auto reply = co_await node_requests::cluster_status(context);
  if (!reply) {
    log_node_refusal(context, reply.error(), "server returned error on cluster status");
    co_return std::move(reply).error();
  }
  log_event(context, LogLevel::debug, "received cluster status",
            {{"node_id", uuid_text(reply->cluster.node_id)}});
  print_cluster_status(reply->cluster, context.io.out);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::commands::RenameNode& args, ConnectedContext& context) {
  auto id = json::parse_uuid(args.node_id);
  if (!id) co_return Error{"invalid node_id - must be a UUID", id.error().full_text()};
  log_event(context, LogLevel::info, "renaming cluster node",
            {{"node_id", uuid_text(*id)}, {"new_name", args.name}});
  const ClientMessage::RenameNode request{*id, args.name};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await node::ask_or_refused(context.node, request, &context.io.err,
                                                           context.io.reply_timeout));
  if (!reply) {
    const std::string& refused = reply.error().message;
    log_event(context, LogLevel::error, "server returned error renaming node",
              {{"node_id", uuid_text(*id)}, {"error", refused}});
    // The node's refusal is the whole report.
    context.io.out << std::flush;
    context.io.err << node::refusal_error(reply.error()).message << '\n' << std::flush;
    scope::restore_terminal_now();
    std::_Exit(1);
  }
  log_event(context, LogLevel::debug, "rename acknowledged",
            {{"node_id", uuid_text(*id)}, {"new_name", args.name}});
  context.io.out << one_line_text(reply->message) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::commands::Discover&, ConnectedContext& context) {
  log_event(context, LogLevel::info, "discovering nodes");
  const ClientMessage::DiscoverNodes request{};
  auto reply = co_await ask(context, request);
  if (!reply) {
    log_node_refusal(context, reply.error(), "server returned error on discover");
    co_return std::move(reply).error();
  }
  const auto& discovered = *reply;
  log_event(context, LogLevel::debug, "received discovered nodes",
            {{"node_count", std::to_string(discovered.nodes.size())}});
  if (discovered.message) context.io.err << one_line_text(*discovered.message) << '\n';
  std::ostream& out = context.io.out;
  if (discovered.nodes.empty()) {
    out << "No Korvel nodes discovered on the Tailscale network.\n";
    co_return Unit{};
  }
  out << fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} NAME\n", "ADDRESS", "HOSTNAME", "REACHABLE",
                     "KORVELD", "VERSION");
  for (const auto& n : discovered.nodes) {
    out << fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} {}\n", one_line_text(n.address),
                       safe_or_dash(n.hostname), n.reachable ? "yes" : "no",
                       n.is_korvel_daemon ? "yes" : "no", safe_or_dash(n.daemon_version),
                       safe_or_dash(n.display_name));
  }
  co_return Unit{};
}

}  // namespace korvel::commands
