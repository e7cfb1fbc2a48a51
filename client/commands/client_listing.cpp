// `korvel clients ls`: the clients connected to the node, or to every node of the cluster, asked
// node by node within one deadline.
#include "client/commands/gen/handlers_cluster.h"

#include <ostream>

#include "client/commands/client_rows.h"
#include "client/commands/cluster_tables.h"
#include "client/commands/command_steps.h"
#include "client/commands/connect_again.h"
#include "client/factory/node_walk.h"
#include "client/node_requests/cluster.h"
#include "client/scope/command_scope.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/cluster.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

namespace asio = boost::asio;
using node::holds;

asio::awaitable<Status<>> run(const cli::clients::Ls& args, ConnectedContext& context) {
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
  print_clients_head(out);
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
      auto first = co_await connect_again_within(context, deadline.time_left());
      if (!first) {
        stopped = stopped_at(names, nodes, at + 1, listing_time_passed(deadline));
        continue;
      }
      auto& fresh = *first;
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

}  // namespace korvel::commands
