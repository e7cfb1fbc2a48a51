#include "app/connection/connect_operation.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "app/api/app_events.h"
#include "app/api/event_sink.h"
#include "app/connection/event_loop.h"
#include "app/connection/liveness.h"
#include "app/connection/node_client.h"
#include "app/connection/pairing.h"
#include "app/connection/runtime.h"
#include "app/connection/tunnel_dialer.h"
#include "app/log/app_log.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/state/member_cert.h"
#include "app/state/saved_profiles.h"
#include "app/state/session_cache.h"
#include "app/state/store_locks.h"
#include "app/update/stream_download.h"
#include "app/waits/task_wait.h"
#include "protocol/cluster.h"
#include "protocol/json/text_writer.h"

namespace korvel::app::conn {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::commands::connection";
// The longest a probe waits, whatever the front end asks: a deadline past it would overflow.
constexpr std::chrono::milliseconds kProbeLimit = std::chrono::minutes(10);

std::int64_t wall_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Host (any case) and port equal: how the route list compares a profile's addresses.
bool same_place(const std::optional<NodeAddress>& x, const std::optional<NodeAddress>& y) {
  if (!x || !y || x->port != y->port || x->host.size() != y->host.size()) return false;
  for (std::size_t i = 0; i < x->host.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(x->host[i])) !=
        std::tolower(static_cast<unsigned char>(y->host[i]))) {
      return false;
    }
  }
  return true;
}

// How many of the profile's nodes list `address` (`profile`: their addresses, read once).
std::size_t sharing_count(const std::optional<NodeAddress>& address,
                          const std::vector<std::vector<std::optional<NodeAddress>>>& profile) {
  std::size_t count = 0;
  for (const auto& entry : profile) {
    bool listed = false;
    for (const std::optional<NodeAddress>& other : entry) {
      listed = listed || same_place(other, address);
    }
    count += listed ? 1 : 0;
  }
  return count;
}

std::optional<std::string> profile_relay(const std::optional<ConnectionProfile>& profile,
                                         std::string_view endpoint) {
  if (!profile) return std::nullopt;
  for (const NodeEntry& entry : profile->nodes) {
    if (entry.iroh_endpoint_id && *entry.iroh_endpoint_id == endpoint) return entry.iroh_relay_url;
  }
  return std::nullopt;
}

std::optional<ConnectionProfile> find_profile(SavedProfiles& saved,
                                              const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return saved.find(*name);
}

AttemptEnv attempt_env(const ConnectContext& context) {
  ConnectionRuntime& runtime = context.owners.runtime;
  auto& dialer = runtime.tunnel_dialer();
  dialer.set_log(&context.log);
  return AttemptEnv{&context.log, runtime.blocking_executor(), &dialer,
                    runtime.key_derivation_executor()};
}

std::vector<CandidateRoute> routes_of(const ConnectContext& context, const ConnectRequest& request,
                                      const std::optional<ConnectionProfile>& profile) {
  return build_candidate_routes(request.addresses, request.iroh_nodes,
                                request.preferred_address_count.value_or(request.addresses.size()),
                                request.preferred_iroh_count.value_or(request.iroh_nodes.size()),
                                profile, context.owners.profiles, &context.log);
}

Result<RaceWin, RaceError> race_closing(std::string text) {
  return RaceError{false, std::move(text)};
}

// The race, and once more with the node token when the saved cluster token was refused.
Result<RaceWin, RaceError> race(const ConnectContext& context, const ConnectRequest& request,
                                const std::optional<ConnectionProfile>& profile,
                                const std::vector<CandidateRoute>& routes) {
  const std::string credential =
      profile && profile->cluster_token ? *profile->cluster_token : request.token;
  ConnectionRuntime& runtime = context.owners.runtime;
  const AttemptEnv env = attempt_env(context);
  auto won = runtime.run_in_scope(context.command,
                                  connect_with_route_race(env, request.profile_name, routes,
                                                          credential, request.routes_at_once),
                                  race_closing);
  if (!won && won.error().token_refused && !request.token.empty() && credential != request.token) {
    context.log.log(LogLevel::warn, kTarget,
                    "connect: the saved cluster token was refused - retrying with the node token");
    won = runtime.run_in_scope(context.command,
                               connect_with_route_race(env, request.profile_name, routes,
                                                       request.token, request.routes_at_once),
                               race_closing);
  }
  return won;
}

}  // namespace

std::optional<ConnectionProfile> saved_profile(SavedProfiles& saved,
                                               const std::optional<std::string>& name) {
  return find_profile(saved, name);
}

std::vector<CandidateRoute> request_routes(const ConnectContext& context,
                                           const ConnectRequest& request,
                                           const std::optional<ConnectionProfile>& profile) {
  return routes_of(context, request, profile);
}

Result<RaceWin, RaceError> race_routes(const ConnectContext& context, const ConnectRequest& request,
                                       const std::optional<ConnectionProfile>& profile,
                                       const std::vector<CandidateRoute>& routes) {
  return race(context, request, profile, routes);
}

std::vector<CandidateRoute> build_candidate_routes(const std::vector<std::string>& addresses,
                                                   const std::vector<proto::IrohNodeArg>& tunnels,
                                                   std::uint64_t preferred_addresses,
                                                   std::uint64_t preferred_tunnels,
                                                   const std::optional<ConnectionProfile>& profile,
                                                   SavedProfiles& saved, AppLog* log) {
  const std::vector<NodeEntry>* entries = profile ? &profile->nodes : nullptr;
  const auto profile_addresses = profile ? profile_node_addresses(profile->nodes)
                                         : std::vector<std::vector<std::optional<NodeAddress>>>{};
  std::vector<std::optional<NodeAddress>> read;
  for (const std::string& address : addresses) {
    read.push_back(parse_node_url(address));
  }
  bool keepable = false;
  for (const std::optional<NodeAddress>& address : read) {
    keepable = keepable || !profile || sharing_count(address, profile_addresses) < 2;
  }
  const bool may_drop = keepable || !tunnels.empty();
  std::vector<CandidateRoute> routes;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    if (may_drop && profile && !profile->nodes.empty() &&
        sharing_count(read[i], profile_addresses) >= 2) {
      if (log) {
        log->log(LogLevel::info, kTarget,
                 "connect: skipping an address several profile nodes share",
                 {{"address", address}});
      }
      continue;
    }
    CandidateRoute route;
    route.pinned = i < preferred_addresses;
    const auto endpoint = tunnel_route_endpoint(address);
    route.identity_pin = node_identity_for_route(entries, endpoint, read[i]);
    if (endpoint) {
      route.tunnel = true;
      route.endpoint_id = *endpoint;
      route.relay_url = saved.relay_url_for_endpoint(*endpoint, std::nullopt);
      if (!route.relay_url) route.relay_url = profile_relay(profile, *endpoint);
    } else {
      route.address = address;
      route.node = read[i];
      route.tls = (profile && profile->use_tls) || address_asks_tls(address);
    }
    routes.push_back(std::move(route));
  }
  for (std::size_t j = 0; j < tunnels.size(); ++j) {
    CandidateRoute route;
    route.tunnel = true;
    route.endpoint_id = tunnels[j].id;
    route.relay_url =
        tunnels[j].relay_url ? tunnels[j].relay_url : profile_relay(profile, tunnels[j].id);
    std::optional<std::string> tunnel_endpoint;
    if (!tunnels[j].id.empty()) tunnel_endpoint = tunnels[j].id;
    route.identity_pin = node_identity_for_route(entries, tunnel_endpoint, std::nullopt);
    route.pinned = j < preferred_tunnels;
    routes.push_back(std::move(route));
  }
  return routes;
}

void close_unused_connection(WaitScope& scope, ConnectionRuntime& runtime,
                             RawConnection connection) {
  std::shared_ptr<net::WebSocket> socket = std::move(connection.socket);
  connection = RawConnection{};
  runtime.run_in_scope(
      scope,
      [](std::shared_ptr<net::WebSocket> s) -> asio::awaitable<bool> {
        co_await s->close(std::chrono::seconds(2));
        co_return true;
      }(std::move(socket)),
      [](const std::string&) { return false; });
}

namespace {

// The attempt `generation` after the connection it replaces was ended: its race and, once won,
// its connection installed.
Result<proto::ConnectResult> connect_routes(const ConnectContext& context, ConnectRequest request,
                                            const std::optional<ConnectionProfile>& profile,
                                            const std::vector<CandidateRoute>& routes,
                                            std::uint64_t generation) {
  const ConnectOwners& owners = context.owners;
  AppLog& log = context.log;
  // A team member's profile holds no token: the account service vouches for the member.
  if (profile && profile->team_license_id && request.token.empty()) {
    auto cert = owners.member_certs.get(context.command, owners.paths, owners.store_locks,
                                        owners.account_service, log, *profile->team_license_id,
                                        wall_ms() / 1000);
    if (!cert) return std::move(cert.error());
    request.token = cert->token;
  }
  auto won = race(context, request, profile, routes);
  if (!won) {
    log.log(LogLevel::warn, kTarget, "connect: connection failed",
            {{"error", won.error().message}});
    return Error{won.error().message};
  }
  ConnectedRoute& route = won->route;
  log.log(LogLevel::info, kTarget, "connect: connected",
          {{"address", won->label},
           {"route", std::string(route_kind_log_name(route.route))},
           {"identity_changed", route.identity_changed ? "true" : "false"}});

  auto [client, writer] = NodeClient::start(route.connection.socket, &log);
  auto scope = std::make_shared<ConnectionScope>(owners.application);
  const EventLoopEnv env{.events = &context.events,
                         .log = PeerLog(&log),
                         .connection = &owners.connection,
                         .pending_replies = scope->shared_replies(),
                         .sessions = &owners.sessions,
                         .terminal_echo_probe = &owners.echo,
                         .connection_scope = scope,
                         .client = client,
                         .artifact_stream = &owners.artifact_stream,
                         .runtime = &owners.runtime};
  auto socket = route.connection.socket;
  auto record = std::make_shared<NodeConnection>();
  record->address = won->label;
  record->token = request.token;
  record->identity = route.identity;
  record->cluster_token = route.cluster_token;
  record->profile_name = request.profile_name;
  record->daemon_version = route.daemon_version;
  record->platform = route.platform;
  record->connection_id = route.connection_id;
  record->route = std::string(route_kind_name(route.route));
  record->relay_url = won->relay_url;
  record->generation = generation;
  record->client = client;
  record->scope = std::move(scope);
  auto liveness = start_keep_alive_task(env, std::move(socket), client, route.connection_id);
  record->abort_reader = start_reader_task(env, std::move(route.connection), client,
                                           request.profile_name, generation, liveness)
                             .abort;
  record->abort_keep_alive = [liveness] { liveness->stop(); };
  record->abort_writer = writer.abort;
  record->end_streams = [stream = &owners.artifact_stream, events = &context.events, generation] {
    end_artifact_stream(generation, *stream, events);
  };
  // A writer that has ended is a connection lost, whatever the send was waiting for.
  record->send = [weak = std::weak_ptr<NodeClient>(client)](std::string text,
                                                            TaskClock::time_point deadline,
                                                            WaitScope& scope) -> Status<> {
    auto alive = weak.lock();
    if (!alive) return connection_lost_error();
    auto sent = alive->send_text(std::move(text), deadline, scope);
    if (!sent && sent.error().is(SendFailure::writer_gone)) return connection_lost_error();
    return sent;
  };
  record->reserve = [weak = std::weak_ptr<NodeClient>(client)](
                        std::size_t bytes, TaskClock::time_point deadline,
                        WaitScope& scope) -> Result<SendRoom> {
    auto alive = weak.lock();
    if (!alive) return connection_lost_error();
    auto room = alive->reserve_room(bytes, deadline, scope);
    if (!room && room.error().is(SendFailure::writer_gone)) return connection_lost_error();
    return room;
  };
  record->send_in_room = [weak = std::weak_ptr<NodeClient>(client)](
                             std::string text, TaskClock::time_point deadline, WaitScope& scope,
                             SendRoom& room) -> Status<> {
    auto alive = weak.lock();
    if (!alive) return connection_lost_error();
    auto sent = alive->send_text(std::move(text), deadline, scope, room);
    if (!sent && sent.error().is(SendFailure::writer_gone)) return connection_lost_error();
    return sent;
  };
  std::optional<std::string> closed_during_setup;
  if (!owners.connection.install(record, &closed_during_setup)) {
    record.reset();
    if (closed_during_setup) {
      log.log(LogLevel::warn, kTarget, "connect: socket closed during setup",
              {{"address", won->label}, {"reason", *closed_during_setup}});
      return Error{"connection closed during setup: " + *closed_during_setup};
    }
    log.log(LogLevel::info, kTarget, "connect: superseded by a newer attempt - dropping socket",
            {{"address", won->label}});
    return Error{"connection attempt superseded"};
  }
  owners.connection.set_active_profile(request.profile_name);
  if (request.profile_name && route.cluster_token) {
    const std::vector<ConnectionProfile> saved = owners.profiles.list();
    const bool changed = std::any_of(saved.begin(), saved.end(), [&](auto& p) {
      return p.name == *request.profile_name && p.cluster_token != route.cluster_token;
    });
    // Owns what it captures: the file's change runs on a call's own thread.
    auto take_token = [name = *request.profile_name,
                       token = route.cluster_token](std::vector<ConnectionProfile>& list) {
      for (ConnectionProfile& p : list) {
        if (p.name == name) {
          p.cluster_token = token;
          break;
        }
      }
    };
    if (changed) {
      // The wait for the folder's lock holds no lock of this program's.
      auto written = update_profiles_file(
          context.command, owners.named_paths, owners.paths.profiles_file(),
          [take_token](std::vector<ConnectionProfile>& list) -> Status<> {
            take_token(list);
            return Unit{};
          },
          owners.store_locks.folder_turns(),
          [&](const std::vector<ConnectionProfile>& list,
              const std::optional<StoreFileStamp>& stamp) {
            owners.profiles.replace(list, stamp);
          });
      if (!written) {
        log.log(LogLevel::warn, kTarget, "connect: could not persist the cluster token",
                {{"error", written.error().full_text()}});
        owners.profiles.change(take_token);
      }
    }
  }
  owners.connection.set_connection_id(route.connection_id);
  (void)client->try_send_text(
      write_client_message_json(ClientMessage{ClientMessage::ClusterStatus{}}));
  (void)client->try_send_text(
      write_client_message_json(ClientMessage{ClientMessage::GetClusterConfig{}}));
  const std::optional<std::string> connection_id = owners.connection.connection_id();
  context.events.emit(app_events::connected, "*", "null");
  proto::ConnectResult result;
  result.address = won->label;
  result.daemon_version = route.daemon_version;
  result.platform = route.platform;
  result.cluster_token = route.cluster_token;
  result.connection_id = connection_id;
  result.identity = route.identity;
  result.identity_changed = route.identity_changed;
  result.route = route.route == RouteKind::plain ? proto::ConnectionRoute::Plain
                 : route.route == RouteKind::tls ? proto::ConnectionRoute::Tls
                                                 : proto::ConnectionRoute::Tunnel;
  if (route.identity_refusal) result.identity_refusal = route.identity_refusal->text();
  return result;
}

}  // namespace

Result<proto::ConnectResult> connect_node(const ConnectContext& context, ConnectRequest request) {
  const ConnectOwners& owners = context.owners;
  context.log.log(LogLevel::info, kTarget, "connect: initiating connection",
                  {{"address_count", std::to_string(request.addresses.size())},
                   {"iroh_count", std::to_string(request.iroh_nodes.size())}});
  if (request.addresses.empty() && request.iroh_nodes.empty()) {
    return Error{"at least one address is required"};
  }
  const auto profile = find_profile(owners.profiles, request.profile_name);
  const auto routes = routes_of(context, request, profile);
  const std::uint64_t generation = owners.connection.begin_attempt();
  const bool ended_current = owners.connection.disconnect();
  owners.sessions.clear();
  auto connected = connect_routes(context, std::move(request), profile, routes, generation);
  // The connection this attempt ended is gone for good when no other takes its place: the front
  // end, which was shown it connected, is told, unless a newer attempt (or a disconnect) is the
  // one that decides what comes next.
  if (!connected && ended_current && owners.connection.newest(generation)) {
    std::string payload = "{\"category\":\"client_close\",\"reason\":";
    json::append_string(
        payload, "connection closed for a connect that failed: " + connected.error().message);
    context.events.emit(app_events::disconnected, "*", payload + "}");
  }
  return connected;
}

void disconnect_command(ConnectionSlot& connection, SessionCache& sessions, AppLog& log) {
  log.log(LogLevel::info, kTarget, "disconnect: disconnecting from daemon");
  connection.begin_attempt();
  connection.disconnect();
  sessions.clear();
}

bool probe_node_routes(const ConnectContext& context, ConnectRequest request) {
  if (request.addresses.empty() && request.iroh_nodes.empty()) return false;
  const auto profile = find_profile(context.owners.profiles, request.profile_name);
  const auto routes = routes_of(context, request, profile);
  const std::string credential =
      profile && profile->cluster_token ? *profile->cluster_token : request.token;
  auto won = context.owners.runtime.run_in_scope(
      context.command,
      connect_with_route_race(attempt_env(context), request.profile_name, routes, credential,
                              request.routes_at_once),
      race_closing);
  if (!won) {
    context.log.log(LogLevel::info, kTarget, "probe_node_routes: node unreachable",
                    {{"error", won.error().message}});
    return false;
  }
  context.log.log(LogLevel::info, kTarget, "probe_node_routes: node reachable",
                  {{"address", won->label}});
  close_unused_connection(context.command, context.owners.runtime,
                          std::move(won->route.connection));
  return true;
}

Result<bool> probe_connection(const ConnectContext& context, std::uint64_t timeout_ms) {
  auto connection = context.owners.connection.current();
  if (!connection) return false;
  const std::shared_ptr<NodeConnection> record = std::move(*connection);
  const std::shared_ptr<NodeClient>& client = record->client;
  if (!client || !record->scope) return false;
  // The probe is one of the connection's waits: it ends with it.
  WaitOnConnection waiting(context.command, *record->scope);
  const std::uint64_t noted = client->frames_received.load();
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, kProbeLimit.count()));
  if (auto sent = client->send_priority(WsItem{WsItem::Kind::ping, {}}, deadline, waiting.scope());
      !sent) {
    if (sent.error().is(SendFailure::timed_out) || record->scope->ended()) return false;
    return std::move(sent).error();
  }
  return client->wait_for_frame_after(noted, deadline, waiting.scope());
}

Result<proto::PairNodeResult> pair_node(const ConnectContext& context, ConnectRequest request,
                                        std::string code,
                                        std::optional<std::string> expected_identity) {
  PairingInput input{
      std::move(request.addresses), std::move(request.iroh_nodes),   std::move(code),
      std::move(expected_identity), std::move(request.profile_name), request.routes_at_once};
  return context.owners.runtime.run_in_scope(
      context.command,
      pair_node_flow(attempt_env(context), context.owners.profiles, std::move(input)),
      [](std::string text) { return Result<proto::PairNodeResult>(Error{std::move(text)}); });
}

}  // namespace korvel::app::conn
