// The commands that look at or change the cluster as the connected node sees it: its status, a
// node's name, nodes found on the Tailscale network, the connected clients, and the account link
// of a node.
#include "client/cli/gen/handlers_cluster.h"
#include "client/cli/gen/handlers_local_node.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "client/main/cluster_tables.h"
#include "client/main/command_steps.h"
#include "client/main/node_link.h"
#include "core/product.h"
#include "core/terminal_text.h"
#include "protocol/cluster.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

namespace asio = boost::asio;
using connect::holds;
using M = ServerMessage;

asio::awaitable<Status<>> run(const cli::commands::ClusterStatus&, ConnectedContext& context) {
  log_event(context, entry::LogLevel::info, "requesting cluster status");
  const ClientMessage request{ClientMessage::ClusterStatus{}};
  const connect::Accepts status = holds<M::ClusterStatus>;
  auto reply = co_await ask_node(context, request, status);
  if (!reply) {
    log_node_refusal(context, reply.error(), "server returned error on cluster status");
    co_return std::move(reply).error();
  }
  log_event(context, entry::LogLevel::debug, "received cluster status",
            {{"node_id", uuid_text(reply->get<M::ClusterStatus>().cluster.node_id)}});
  print_cluster_status(reply->get<M::ClusterStatus>().cluster, context.io.out);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::commands::RenameNode& args, ConnectedContext& context) {
  auto id = json::parse_uuid(args.node_id);
  if (!id) co_return Error{"invalid node_id - must be a UUID", id.error().full_text()};
  log_event(context, entry::LogLevel::info, "renaming cluster node",
            {{"node_id", uuid_text(*id)}, {"new_name", args.name}});
  const ClientMessage request{ClientMessage::RenameNode{*id, args.name}};
  auto sent = co_await context.node.send(request);
  if (!sent) co_return std::move(sent).error();
  const connect::Accepts acked = holds<M::ClusterActionAck>;
  auto reply = co_await connect::wait_for_reply(context.node, acked, context.io.err,
                                                context.io.reply_timeout);
  if (!reply) co_return std::move(reply).error();
  if (const auto* refused = reply->get_if<M::Error>()) {
    log_event(context, entry::LogLevel::error, "server returned error renaming node",
              {{"node_id", uuid_text(*id)}, {"error", refused->message}});
    // The node's refusal is the whole report.
    context.io.out << std::flush;
    context.io.err << "error: " << terminal_safe_text(refused->message) << '\n' << std::flush;
    std::_Exit(1);
  }
  log_event(context, entry::LogLevel::debug, "rename acknowledged",
            {{"node_id", uuid_text(*id)}, {"new_name", args.name}});
  context.io.out << terminal_safe_text(reply->get<M::ClusterActionAck>().message) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::commands::Discover&, ConnectedContext& context) {
  log_event(context, entry::LogLevel::info, "discovering nodes");
  const ClientMessage request{ClientMessage::DiscoverNodes{}};
  const connect::Accepts found = holds<M::DiscoveredNodes>;
  auto reply = co_await ask_node(context, request, found);
  if (!reply) {
    log_node_refusal(context, reply.error(), "server returned error on discover");
    co_return std::move(reply).error();
  }
  const auto& discovered = reply->get<M::DiscoveredNodes>();
  log_event(context, entry::LogLevel::debug, "received discovered nodes",
            {{"node_count", std::to_string(discovered.nodes.size())}});
  if (discovered.message) context.io.err << terminal_safe_text(*discovered.message) << '\n';
  std::ostream& out = context.io.out;
  if (discovered.nodes.empty()) {
    out << "No Korvel nodes discovered on the Tailscale network.\n";
    co_return Unit{};
  }
  out << fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} NAME\n", "ADDRESS", "HOSTNAME", "REACHABLE",
                     "KORVELD", "VERSION");
  for (const auto& n : discovered.nodes) {
    out << fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} {}\n", terminal_safe_text(n.address),
                       safe_or_dash(n.hostname), n.reachable ? "yes" : "no",
                       n.is_korvel_daemon ? "yes" : "no", safe_or_dash(n.daemon_version),
                       safe_or_dash(n.display_name));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::clients::Ls& args, ConnectedContext& context) {
  const ClientMessage status_request{ClientMessage::ClusterStatus{}};
  const connect::Accepts status = holds<M::ClusterStatus>;
  auto reply = co_await ask_node(context, status_request, status);
  if (!reply) co_return std::move(reply).error();
  const proto::ClusterInfo cluster = reply->get<M::ClusterStatus>().cluster;
  std::vector<json::Uuid> nodes;
  if (args.all) {
    nodes = connected_node_ids(cluster);
  } else {
    nodes.push_back(args.node.value_or(cluster.node_id));
  }
  std::ostream& out = context.io.out;
  out << "Connected Clients\n=================\n";
  out << fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} NAME\n", "CONNECTION_ID", "NODE", "KIND",
                     "PLATFORM", "PEER");
  std::size_t printed = 0;
  for (const auto& node : nodes) {
    const std::string label = terminal_safe_text(cluster_node_label(cluster, node));
    const ClientMessage request{ClientMessage::ListConnectedClients{node}};
    auto sent = co_await context.node.send(request);
    if (!sent) co_return std::move(sent).error();
    // A node's refusal is reported and the other nodes are still listed; a request the node does
    // not know, or a lost connection, ends the listing.
    const connect::Accepts listed = holds<M::ClientList>;
    auto clients = co_await connect::wait_for_reply(context.node, listed, context.io.err,
                                                    context.io.reply_timeout);
    if (!clients) co_return std::move(clients).error();
    if (const auto* refused = clients->get_if<M::Error>()) {
      out << std::flush;
      context.io.err << label << " (" << uuid_text(node)
                     << "): " << terminal_safe_text(refused->message) << '\n';
      continue;
    }
    for (const auto& c : clients->get<M::ClientList>().clients) {
      std::string kind = "?";
      std::string platform;
      if (c.kind) {
        if (const auto* app = std::get_if<proto::ClientKind::App>(&c.kind->value)) {
          kind = "app";
          platform = safe_or_dash(app->platform);
          if (!app->platform) platform.clear();
        } else if (const auto* cli = std::get_if<proto::ClientKind::Cli>(&c.kind->value)) {
          kind = "cli";
          if (cli->platform) platform = terminal_safe_text(*cli->platform);
        }
      }
      out << fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} {}\n",
                         terminal_safe_text(c.connection_id), label, kind, platform,
                         terminal_safe_text(c.peer),
                         c.name ? terminal_safe_text(*c.name) : std::string());
      ++printed;
    }
  }
  if (printed == 0) out << "No identified clients are connected.\n";
  if (args.all) {
    out << "\nRead an app's log with `korvel logs app --client <id> --node <node id>`; node ids "
           "are under Cluster Nodes.\n";
  }
  print_cluster_nodes(cluster, out);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::daemon::Link& args, ConnectedContext& context) {
  // The connection is open before the address is looked at, as the node must answer first.
  auto base = validate_cloud_base_url(args.cloud, product::kCloudBaseUrl);
  if (!base) co_return std::move(base).error();
  const ClientMessage request{ClientMessage::SignNodeClaim{"*", args.node}};
  const connect::Accepts claimed = holds<M::NodeClaim>;
  auto reply = co_await ask_node(context, request, claimed);
  if (!reply) co_return std::move(reply).error();
  const auto& claim = reply->get<M::NodeClaim>();
  if (claim.account != "*") {
    co_return Error{"the node signed a claim for another account; refusing to print it"};
  }
  context.io.out << build_node_link_url(*base, claim) << '\n' << std::flush;
  const std::string short_id = claim.endpoint_id.substr(0, 12);
  context.io.err << "Open this link in a browser signed in to your Korvel account to link node "
                 << terminal_safe_text(claim.node_name) << " (" << terminal_safe_text(short_id)
                 << ") for web access.\n"
                 << "It expires in 10 minutes. Anyone holding it can link this node to their "
                    "account for web relay access, so treat it like a password.\n";
  co_return Unit{};
}

}  // namespace korvel::commands
