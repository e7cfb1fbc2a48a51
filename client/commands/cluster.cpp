// The commands that look at or change the cluster as the connected node sees it: its status, a
// node's name, nodes found on the Tailscale network and the connected clients; and the updates,
// `korvel update` on this machine and `korvel update-node` over the node connection.
#include "client/commands/gen/handlers_cluster.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "client/commands/cluster_tables.h"
#include "client/commands/command_steps.h"
#include "client/factory/node_walk.h"
#include "client/node_requests/cluster.h"
#include "client/scope/command_scope.h"
#include "client/settings/update_settings.h"
#include "client/update/node_update.h"
#include "client/update/self_update.h"
#include "client/update/update_source.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/cluster.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

namespace asio = boost::asio;
using node::holds;
using M = ServerMessage;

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

namespace {

// "node3 (<id>)": a node as the lines of a listing across the cluster name it.
std::string node_named(const ClusterNodeNames& names, const json::Uuid& node) {
  return one_line_text(names.label(node)) + " (" + uuid_text(node) + ")";
}

// Where a listing across the cluster stopped and why, and the nodes it did not reach.
Error stopped_at(const ClusterNodeNames& names, const std::vector<json::Uuid>& nodes,
                 std::size_t at, const std::string& why) {
  std::string text = "stopped at " + node_named(names, nodes[at]) + ": " + why;
  for (std::size_t next = at + 1; next < nodes.size(); ++next) {
    text += next == at + 1 ? "; not reached: " : ", ";
    text += node_named(names, nodes[next]);
  }
  return Error{std::move(text)};
}

// "the listing's 60 s had passed before it was asked".
std::string listing_time_passed(const factory::NodeWalkDeadline& deadline) {
  return fmt::format("the listing's {} s had passed before it was asked",
                     std::chrono::ceil<std::chrono::seconds>(deadline.whole()).count());
}

// "no answer within 2 s".
std::string no_answer_within(std::chrono::milliseconds limit) {
  return fmt::format("no answer within {} s",
                     std::chrono::ceil<std::chrono::seconds>(limit).count());
}

void print_clients(const M::ClientList& list, const std::string& label, std::ostream& out) {
  for (const auto& c : list.clients) {
    std::string kind = "?";
    std::string platform;
    if (c.kind) {
      if (const auto* app = std::get_if<proto::ClientKind::App>(&c.kind->value)) {
        kind = "app";
        platform = safe_or_dash(app->platform);
        if (!app->platform) platform.clear();
      } else if (const auto* cli = std::get_if<proto::ClientKind::Cli>(&c.kind->value)) {
        kind = "cli";
        if (cli->platform) platform = one_line_text(*cli->platform);
      }
    }
    out << fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} {}\n", one_line_text(c.connection_id),
                       label, kind, platform, one_line_text(c.peer),
                       c.name ? one_line_text(*c.name) : std::string());
  }
}

}  // namespace

asio::awaitable<Status<>> run(const cli::clients::Ls& args, ConnectedContext& context) {
  using namespace asio::experimental::awaitable_operators;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(context));
  const proto::ClusterInfo cluster = reply.cluster;
  std::vector<json::Uuid> nodes;
  if (args.all) {
    nodes = connected_node_ids(cluster);
  } else {
    nodes.push_back(args.node.value_or(cluster.node_id));
  }
  const std::size_t left_out = factory::keep_nodes_asked(nodes);
  if (left_out > 0) {
    log_event(context, LogLevel::warn, "listing the clients of the first nodes only",
              {{"nodes", std::to_string(nodes.size() + left_out)},
               {"asked", std::to_string(nodes.size())}});
  }
  const factory::NodeWalkDeadline deadline(context.io.reply_timeout);
  const ClusterNodeNames names(cluster);
  std::ostream& out = context.io.out;
  out << "Connected Clients\n=================\n";
  out << fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} NAME\n", "CONNECTION_ID", "NODE", "KIND",
                     "PLATFORM", "PEER");
  std::size_t printed = 0;
  std::optional<Error> stopped;
  // A wait that runs out closes the connection it waited on, and a client list names no node:
  // the nodes after a silent one are asked on a connection of their own, where no late answer of
  // the silent node can come.
  std::optional<node::NodeConnection> again;
  node::NodeConnection* asking = &context.node;
  for (std::size_t at = 0; at < nodes.size() && !stopped; ++at) {
    const json::Uuid& node = nodes[at];
    const std::string label = one_line_text(names.label(node));
    const ClientMessage::ListConnectedClients request{node};
    const auto asked_at = std::chrono::steady_clock::now();
    const std::chrono::milliseconds wait = deadline.next_wait(nodes.size() - at, asked_at);
    if (wait.count() == 0) {
      stopped = stopped_at(names, nodes, at, listing_time_passed(deadline));
      continue;
    }
    // A node's refusal, and its silence, are reported and the other nodes are still listed; a
    // request the node does not know, or a lost connection, ends the listing, and a listing
    // across the cluster then names the node it was asking and those it did not reach, after
    // what it has is printed.
    auto clients = co_await node::ask_or_refused(*asking, request, &context.io.err, wait);
    if (!clients && !args.all) co_return std::move(clients).error();
    if (!clients) {
      const bool silent = std::chrono::steady_clock::now() - asked_at >= wait;
      if (!silent || !context.reached.connect_again) {
        stopped =
            stopped_at(names, nodes, at,
                       silent ? no_answer_within(wait) : one_line_text(clients.error().message));
        continue;
      }
      out << std::flush;
      context.io.err << node_named(names, node) << ": " << no_answer_within(wait) << '\n';
      if (at + 1 == nodes.size()) continue;
      auto first = co_await (context.reached.connect_again() ||
                             context.io.scope.pause(deadline.time_left()));
      if (first.index() == 1) {
        stopped = stopped_at(names, nodes, at + 1, listing_time_passed(deadline));
        continue;
      }
      auto& fresh = std::get<0>(first);
      if (!fresh) {
        stopped = stopped_at(names, nodes, at,
                             "no answer within the limit, and the node could not be reached "
                             "again: " +
                                 one_line_text(fresh.error().message));
        continue;
      }
      again.reset();
      again.emplace(std::move(*fresh));
      asking = &*again;
      continue;
    }
    if (!*clients) {
      out << std::flush;
      context.io.err << node_named(names, node) << ": " << one_line_text(clients->error().message)
                     << '\n';
      continue;
    }
    print_clients(**clients, label, out);
    printed += (*clients)->clients.size();
  }
  if (printed == 0) out << "No identified clients are connected.\n";
  if (left_out > 0) out << factory::nodes_not_asked_text(left_out) << ".\n";
  if (args.all) {
    out << "\nRead an app's log with `korvel logs app --client <id> --node <node id>`; node ids "
           "are under Cluster Nodes.\n";
  }
  print_cluster_nodes(cluster, out);
  if (stopped) co_return std::move(*stopped);
  co_return Unit{};
}

namespace {

// Releases take minutes to download and stage on a node.
constexpr std::chrono::minutes kNodeUpdateWait{10};

template <class Args>
update::UpdateSourceOptions source_options(const Args& args) {
  return {args.from, args.channel.has_value(), args.remote_token, args.version};
}

}  // namespace

asio::awaitable<Status<>> run(const cli::commands::Update& args, LocalContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto source,
      update::resolve_update_source(source_options(args),
                                    settings::read_local_node_update_settings(), context.io.err));
  const update::SelfUpdateRequest request{source.manifest_url, source.token, args.dry_run,
                                          std::string(build_info::kVersion), std::nullopt};
  co_return co_await update::run_cli_self_update(request, context.io.out, context.io.scope);
}

asio::awaitable<Status<>> run(const cli::commands::UpdateNode& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto source,
      update::resolve_update_source(source_options(args),
                                    settings::read_local_node_update_settings(), context.io.err));
  const update::NodeUpdateIo io{context.io.out, context.io.err, kNodeUpdateWait,
                                context.io.reply_timeout};
  if (!args.cluster && !args.dry_run) {
    co_return co_await update::request_daemon_self_update(context.node, source,
                                                          args.refresh_artifacts, io);
  }
  const update::ClusterUpdateOptions options{args.cluster, args.dry_run, args.refresh_artifacts,
                                             args.match_node};
  co_return co_await update::run_cluster_update(context.node, source, options, io);
}

}  // namespace korvel::commands
