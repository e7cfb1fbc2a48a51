// The foreground connection's commands: connect, pair, disconnect, and the checks of whether a
// node or the current connection answers. Each body hands its arguments to the connection layer,
// which does the work on the network thread.

#include "app/commands/gen/connection_commands.h"
#include "app/api/answer_bounds.h"
#include "app/connection/background_connection.h"
#include "app/connection/connect_operation.h"
#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/connection/tunnel_dialer.h"
#include "app/log/app_log.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "protocol/codec/json_io.h"
#include "protocol/tasks.h"

namespace korvel::app {
namespace {

conn::ConnectContext connection_context(WaitingCommand& context,
                                        const handlers::ConnectionOwners& owners) {
  return conn::ConnectContext{
      conn::ConnectOwners{owners.connection, context.scope.application(), owners.sessions,
                          owners.echo, owners.artifact_stream, owners.profiles, owners.background,
                          owners.member_certs, owners.http_services.account, owners.store_locks,
                          *owners.runtime, owners.paths, context.state.named_paths},
      context.shell, context.log, context.scope};
}

// One race takes the routes of both lists, each declared with the figure of what is under way at
// once.
template <std::size_t Addresses, std::size_t Tunnels>
constexpr conn::RoutesAtOnce routes_at_once() {
  static_assert(Addresses == Tunnels, "the routes of one race are declared with one figure");
  return conn::RoutesAtOnce{Addresses};
}

std::vector<proto::IrohNodeArg> tunnels_of(
    const std::optional<std::vector<proto::IrohNodeArg>>& list) {
  return list ? *list : std::vector<proto::IrohNodeArg>{};
}

}  // namespace

namespace handlers {

Answer run(const desktop::ConnectArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  conn::ConnectRequest request{
      args.addresses,
      args.token,
      args.profile_name,
      tunnels_of(args.iroh_nodes),
      std::nullopt,
      std::nullopt,
      routes_at_once<desktop::kConnectAddressesInFlight, desktop::kConnectIrohNodesInFlight>()};
  if (args.preferred_address_count) {
    request.preferred_address_count = args.preferred_address_count->value;
  }
  if (args.preferred_iroh_count) request.preferred_iroh_count = args.preferred_iroh_count->value;
  auto result = conn::connect_node(connection_context(context, owners), std::move(request));
  if (!result) return Answer::error(result.error().message);
  return Answer::json_text(codec::to_json_text(*result));
}

Answer run(const desktop::PairNodeArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  conn::ConnectRequest request{
      args.addresses,
      {},
      args.profile_name,
      tunnels_of(args.iroh_nodes),
      std::nullopt,
      std::nullopt,
      routes_at_once<desktop::kPairNodeAddressesInFlight, desktop::kPairNodeIrohNodesInFlight>()};
  auto result = conn::pair_node(connection_context(context, owners), std::move(request), args.code,
                                args.expected_identity);
  if (!result) return Answer::error(result.error().message);
  return Answer::json_text(codec::to_json_text(*result));
}

Answer run(const desktop::DisconnectArgs&, CommandContext& context,
           const ConnectionOwners& owners) {
  conn::disconnect_command(owners.connection, owners.sessions, context.log);
  return Answer::null();
}

// The machine's network may have changed: the tunnel's connections look for their paths again,
// and the next tunnel connection binds a fresh endpoint.
Answer run(const desktop::NetworkChangedArgs&, CommandContext&, const ConnectionOwners& owners) {
  owners.runtime->tunnel_dialer().notify_network_change();
  return Answer::null();
}

Answer run(const desktop::IsConnectedArgs&, CommandContext&, const ConnectionOwners& owners) {
  return Answer::json_text(owners.connection.connected() ? "true" : "false");
}

Answer run(const desktop::ProbeNodeRoutesArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  conn::ConnectRequest request{args.addresses,
                               args.token,
                               args.profile_name,
                               tunnels_of(args.iroh_nodes),
                               std::nullopt,
                               std::nullopt,
                               routes_at_once<desktop::kProbeNodeRoutesAddressesInFlight,
                                              desktop::kProbeNodeRoutesIrohNodesInFlight>()};
  const bool reachable =
      conn::probe_node_routes(connection_context(context, owners), std::move(request));
  // A probe the end cut short found nothing out.
  if (!reachable && context.scope.waits().ended()) {
    return Answer::error(*context.scope.waits().end_text());
  }
  return Answer::json_text(reachable ? "true" : "false");
}

Answer run(const desktop::ProbeConnectionArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  auto answered = conn::probe_connection(connection_context(context, owners), args.timeout_ms);
  if (!answered) return Answer::error(answered.error().message);
  return Answer::json_text(*answered ? "true" : "false");
}

Answer run(const desktop::ConnectBackgroundProfileArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  conn::BackgroundRequest request{
      {args.addresses, args.token, args.profile_name, tunnels_of(args.iroh_nodes), std::nullopt,
       std::nullopt,
       routes_at_once<desktop::kConnectBackgroundProfileAddressesInFlight,
                      desktop::kConnectBackgroundProfileIrohNodesInFlight>()},
      args.force.value_or(false)};
  if (args.preferred_address_count) {
    request.connect.preferred_address_count = args.preferred_address_count->value;
  }
  if (args.preferred_iroh_count) {
    request.connect.preferred_iroh_count = args.preferred_iroh_count->value;
  }
  auto summary =
      conn::connect_background_profile(connection_context(context, owners), std::move(request));
  if (!summary) return Answer::error(summary.error().message);
  return Answer::json_text(codec::to_json_text(*summary));
}

Answer run(const desktop::ListBackgroundProfilesArgs&, CommandContext&,
           const ConnectionOwners& owners) {
  std::vector<proto::NodeConnectionSummary> listed;
  owners.background.visit([&](const std::string& profile, const BackgroundConnection& connection) {
    listed.push_back({profile, connection.address, connection.daemon_version});
  });
  if (auto past = desktop::past_answer_bound(
          listed.size(), desktop::kListBackgroundProfilesAnswerMaxItems, "background profiles")) {
    return Answer::error(std::move(*past));
  }
  return Answer::json_text(codec::to_json_text(listed));
}

Answer run(const desktop::DisconnectBackgroundProfileArgs& args, CommandContext&,
           const ConnectionOwners& owners) {
  return Answer::json_text(owners.background.close(args.profile_name) ? "true" : "false");
}

Answer run(const desktop::BackgroundProfileNotificationsArgs& args, WaitingCommand& context,
           const ConnectionOwners& owners) {
  const std::shared_ptr<conn::NodeClient> client = owners.background.client_of(args.profile_name);
  if (!client) {
    return Answer::error("profile \"" + args.profile_name +
                         "\" is not connected in the background");
  }
  proto::ClientMessage::GetNotifications request{};
  request.since_ms = args.since_ms;
  if (auto sent = client->send_message(proto::ClientMessage{std::move(request)}, context.scope);
      !sent) {
    return Answer::error(sent.error().message);
  }
  return Answer::null();
}

}  // namespace handlers
}  // namespace korvel::app
