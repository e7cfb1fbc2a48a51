#include "app/discovery/scan.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "app/connection/context_threads.h"
#include "app/connection/route_attempt.h"
#include "app/connection/route_auth.h"
#include "app/connection/runtime.h"
#include "app/discovery/interfaces.h"
#include "app/discovery/listed_addresses.h"
#include "app/discovery/mdns_browse.h"
#include "app/discovery/probes.h"
#include "app/discovery/scan_budget.h"
#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "app/waits/child_run.h"
#include "app/waits/waiting_command_scope.h"
#include "core/asio_helpers.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "platform/child_process.h"
#include "platform/local_boundary/program.h"
#include "platform/machine_places.h"
#include "platform/service.h"
#include "platform/system_words.h"
#include "protocol/cluster.h"
#include "protocol/codec/json_io.h"
#include "tunnel/quic/endpoint.h"

namespace korvel::app::discovery {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::commands::discovery";
// Tailscale's and Docker's command lines answer from local state; one that does not answer in
// this time is taken as absent, so the scan stays within its few seconds.
constexpr std::chrono::seconds kToolLimit{3};
constexpr std::size_t kToolOutputLimit = 16u << 20;

// What the branches share: the scan's scheduler, the pool for blocking work, the command's scope
// (whose end ends the tools under way) and the log.
struct ScanEnv {
  ScanScheduler& scheduler;
  asio::any_io_executor blocking;
  WaitScope& scope;
  AppLog* log;
  conn::ConnectionRuntime* runtime;
  const KnownNodes& known;
  platform::HeldMdnsBrowse::Held mdns;

  ProbeTurn turn(ProbeSource source, Lane lane, std::size_t order = 0) const {
    return ProbeTurn{&scheduler, source, lane, order};
  }
  // A candidate of a list the network chose: in the known lane when a saved profile knows it.
  ProbeTurn listed_turn(ProbeSource source, std::size_t order, bool known_node) const {
    return turn(source, known_node ? Lane::known : Lane::rest, order);
  }
};

void debug(AppLog* log, std::string_view message, std::initializer_list<LogField> fields = {}) {
  if (log) log->log(LogLevel::debug, kTarget, message, fields);
}

// What a tool printed when it ran and exited with 0 within its time.
std::optional<std::string> tool_output(const platform::local_boundary::Program& program,
                                       const std::vector<std::string>& arguments,
                                       WaitScope& scope) {
  platform::RunOptions options;
  options.deadline = kToolLimit;
  options.max_output_bytes = kToolOutputLimit;
  auto ran = run_program_in_scope(scope, program, arguments, options);
  if (!ran || !ran->success()) return std::nullopt;
  return std::move(ran->out);
}

std::optional<json::Value> tool_json(const platform::local_boundary::Program& program,
                                     const std::vector<std::string>& arguments, WaitScope& scope) {
  auto out = tool_output(program, arguments, scope);
  if (!out) return std::nullopt;
  auto value = json::parse_value(*out);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// One line for all of a list's addresses that the send door refused.
void log_left_out(AppLog* log, std::string_view list, const LeftOutAddresses& left_out) {
  if (left_out.count == 0 || !log) return;
  log->log(LogLevel::info, kTarget,
           "discovery: listed addresses of a kind nothing is sent to were left out",
           {{"list", std::string(list)},
            {"left_out", std::to_string(left_out.count)},
            {"first", left_out.first}});
}

template <class F>
auto blocking(const ScanEnv& env, F work) {
  return conn::off_loop(env.blocking, std::move(work));
}

// ---- Tailscale ----

asio::awaitable<std::vector<DiscoveredNode>> sweep_tailscale_host(std::string host,
                                                                  std::optional<std::string> name,
                                                                  ProbeTurn turn) {
  std::string source = "tailscale";
  co_return co_await sweep_host_ports(std::move(host), std::move(source), std::move(name), turn);
}

asio::awaitable<void> tailscale_branch(const ScanEnv& env, DiscoveryResults& out) {
  // Its command line found on PATH, else where its installer puts it; the first that answers a
  // document tells.
  auto read_status = [&scope = env.scope]() -> std::optional<json::Value> {
    std::vector<platform::local_boundary::Program> candidates{
        platform::local_boundary::Program::on_path("tailscale")};
    for (const fs::path& place : platform::tailscale_program_places()) {
      candidates.push_back(platform::local_boundary::Program::recorded(files::path_utf8(place)));
    }
    for (const auto& candidate : candidates) {
      if (auto status = tool_json(candidate, {"status", "--json"}, scope)) return status;
      if (scope.end_text()) break;
    }
    return std::nullopt;
  };
  auto status_json = co_await blocking(env, std::move(read_status));
  if (!status_json) {
    debug(env.log, "Tailscale not detected");
    co_return;
  }
  TailscaleStatus status = read_tailscale_status(*status_json);
  LeftOutAddresses refused;
  status.peers = sweepable_peers(std::move(status.peers), refused);
  log_left_out(env.log, kTailscalePeers.name, refused);
  if (status.self_ip) {
    const ProbeTurn own_turn = env.turn(ProbeSource::tailscale, Lane::known);
    std::array<asio::awaitable<std::vector<DiscoveredNode>>, 2> own{
        sweep_tailscale_host("127.0.0.1", status.self_host_name, own_turn),
        sweep_tailscale_host(*status.self_ip, status.self_host_name, own_turn)};
    auto scans = co_await gather_fixed(std::move(own));
    if (scans.size() == 2) {
      auto [nodes, ports] =
          merge_self_scan(*status.self_ip, std::move(scans[0]), std::move(scans[1]));
      out.tailscale = std::move(nodes);
      out.tailscale_daemon_ports = std::move(ports);
    }
  }
  // A few peers are swept at once, so what a tailnet of thousands holds while the scan runs is
  // their findings, not their sockets' waits; those not reached by the scan's deadline are not
  // found.
  const std::function<asio::awaitable<std::vector<DiscoveredNode>>(std::size_t)> sweep_peer =
      [&](std::size_t at) {
        const TailscalePeer& peer = status.peers[at];
        return sweep_tailscale_host(
            peer.ip, peer.name,
            env.listed_turn(ProbeSource::tailscale, at, env.known.knows_address(peer.ip)));
      };
  const std::size_t peers = env.scheduler.admit(kTailscalePeers, status.peers.size());
  auto found = co_await gather_at_most(kHostsSweptAtOnce, peers, sweep_peer);
  for (auto& list : found) {
    std::move(list.begin(), list.end(), std::back_inserter(out.tailscale));
  }
}

// ---- multicast DNS ----

// From `from` to `to`, negative where `to` came first.
long long milliseconds_between(std::chrono::steady_clock::time_point to,
                               std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// What each address a browse announced answered, each probed once however many services name
// it: while the browse runs, as its services resolve, and at its end what is left.
struct MdnsAddressProbes {
  std::map<std::string, AddressProbe> answered;
  // Addresses that may still be probed, and the place in turn of the next.
  std::size_t left = kMdnsAddresses.cap;
  std::size_t next_order = 0;
};

std::vector<MdnsNode> mdns_nodes(const std::vector<MdnsService>& services) {
  std::vector<MdnsNode> nodes;
  for (const auto& service : services) {
    if (auto node = mdns_service_to_node(service)) nodes.push_back(std::move(*node));
  }
  // In the order they were announced.
  return merge_mdns_nodes(std::move(nodes));
}

// Probes the addresses of `nodes` not probed yet, in their order, as many at once as the scan's
// sockets allow.
asio::awaitable<void> probe_new_addresses(const ScanEnv& env, const std::vector<MdnsNode>& nodes,
                                          MdnsAddressProbes& probes) {
  struct Fresh {
    std::string address;
    ProbeTurn turn;
  };
  std::vector<Fresh> fresh;
  std::set<std::string> queued;
  for (const auto& node : nodes) {
    const bool known =
        (node.node_id && env.known.ids.contains(*node.node_id)) ||
        std::any_of(node.addresses.begin(), node.addresses.end(),
                    [&](const std::string& address) { return env.known.knows_address(address); });
    for (const auto& address : node.addresses) {
      if (probes.answered.contains(address) || !queued.insert(address).second) continue;
      fresh.push_back({address, env.listed_turn(ProbeSource::mdns, probes.next_order++, known)});
    }
  }
  const std::size_t count =
      env.scheduler.admit(ListCap{kMdnsAddresses.name, probes.left}, fresh.size());
  probes.left -= count;
  using Answer = std::pair<std::string, AddressProbe>;
  const std::function<asio::awaitable<Answer>(std::size_t)> probe =
      [&](std::size_t at) -> asio::awaitable<Answer> {
    co_return Answer{fresh[at].address,
                     co_await probe_node_address(fresh[at].address, fresh[at].turn)};
  };
  for (auto& [address, answer] : co_await gather_at_most(kSocketsInFlight, count, probe)) {
    probes.answered.emplace(std::move(address), std::move(answer));
  }
}

asio::awaitable<void> mdns_branch(const ScanEnv& env, DiscoveryResults& out) {
  constexpr std::chrono::milliseconds kLook{50};
  // At the scan's deadline every wait here ends rather than throws, so that what was probed by
  // then is still listed.
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!env.mdns.browse) {
    debug(env.log, "multicast DNS: no browse could be started");
    co_return;
  }
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + mdns_read_limit(env.mdns.started);
  // The browse is looked at, never waited for: the deadline or the scan's end ends this wait
  // whatever the bus does. What has resolved is probed meanwhile, so that a node that answers is
  // known by the browse's end.
  MdnsAddressProbes probes;
  platform::MdnsView seen;
  asio::steady_timer look(co_await asio::this_coro::executor);
  for (;;) {
    seen = env.mdns.browse->look();
    const MdnsRead step =
        mdns_read_step(seen, env.mdns.started, began, std::chrono::steady_clock::now());
    if (step != MdnsRead::look_again) break;
    if (seen.daemon == platform::MdnsDaemon::answered) {
      co_await probe_new_addresses(env, mdns_nodes(node_services(seen.records)), probes);
    }
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) break;
    look.expires_after(std::min<std::chrono::steady_clock::duration>(
        kLook, deadline - std::chrono::steady_clock::now()));
    auto [waited] = co_await look.async_wait(kNoThrow);
    if (waited == asio::error::operation_aborted) break;
  }
  if (seen.daemon != platform::MdnsDaemon::answered) {
    debug(
        env.log,
        fmt::format("multicast DNS: no {} answered", platform::system_words().mdns_resolver),
        {{"error", seen.failure.empty() ? std::string("it is still being asked") : seen.failure}});
    co_return;
  }
  const std::size_t resolved = seen.records.size();
  const std::vector<MdnsService> services = node_services(std::move(seen.records));
  std::vector<MdnsNode> merged = mdns_nodes(services);
  merged.resize(env.scheduler.admit(kMdnsServicesProbed, merged.size()));
  co_await probe_new_addresses(env, merged, probes);
  debug(env.log, "multicast DNS: the browse was read",
        {{"resolved", std::to_string(resolved)},
         {"listed_all", seen.listed ? "yes" : "no"},
         {"resolving", seen.resolving ? "yes" : "no"},
         {"browsing_ms", std::to_string(milliseconds_between(seen.browsing_since, began))},
         {"read_ms", std::to_string(milliseconds_between(std::chrono::steady_clock::now(), began))},
         {"addresses_probed", std::to_string(probes.answered.size())}});
  std::vector<std::vector<DiscoveredNode>> found;
  for (auto& node : merged) {
    std::vector<DiscoveredNode> records;
    for (const auto& address : node.addresses) {
      const auto probe = probes.answered.find(address);
      if (probe == probes.answered.end()) continue;
      const auto by = node.announced_by.find(address);
      records.push_back(discovered_node_from_probe(
          probe->second, address, by == node.announced_by.end() ? node.hostname : by->second,
          "lan"));
    }
    if (!records.empty()) found.push_back(lan_findings(std::move(records)));
  }
  // A service that answered as a node outranks any that only announced one.
  std::stable_partition(found.begin(), found.end(), [](const std::vector<DiscoveredNode>& nodes) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [](const DiscoveredNode& node) { return node.is_korvel_daemon; });
  });
  if (found.size() > kMdnsNodes.cap) {
    if (env.log) {
      env.log->log(LogLevel::info, kTarget, "discovery: a list past its cap was cut",
                   {{"list", std::string(kMdnsNodes.name)},
                    {"listed", std::to_string(found.size())},
                    {"probed", std::to_string(kMdnsNodes.cap)}});
    }
    found.resize(kMdnsNodes.cap);
  }
  for (auto& nodes_found : found) {
    std::move(nodes_found.begin(), nodes_found.end(), std::back_inserter(out.lan));
  }
}

// ---- loopback ----

asio::awaitable<void> loopback_branch(const ScanEnv& env, DiscoveryResults& out) {
  std::string host = "127.0.0.1";
  std::string source = "localhost";
  std::optional<std::string> name = "localhost";
  out.loopback = co_await sweep_host_ports(std::move(host), std::move(source), std::move(name),
                                           env.turn(ProbeSource::loopback, Lane::known));
}

// ---- Docker ----

asio::awaitable<void> docker_branch(const ScanEnv& env, DiscoveryResults& out) {
  auto list = [&scope = env.scope] {
    return tool_output(platform::local_boundary::Program::on_path("docker"), {"ps", "-q"}, scope);
  };
  auto listed = co_await blocking(env, std::move(list));
  if (!listed) co_return;
  auto listed_ids = docker_container_ids(*listed, kDockerContainers.cap);
  if (listed_ids.dropped != 0 && env.log) {
    env.log->log(LogLevel::info, kTarget,
                 "discovery: lines of docker ps that are no container id were left out",
                 {{"list", std::string(kDockerContainers.name)},
                  {"left_out", std::to_string(listed_ids.dropped)}});
  }
  if (listed_ids.ids.empty()) co_return;
  auto inspect = [arguments = docker_inspect_arguments(listed_ids.ids), &scope = env.scope] {
    return tool_json(platform::local_boundary::Program::on_path("docker"), arguments, scope);
  };
  auto inspected = co_await blocking(env, std::move(inspect));
  if (!inspected || inspected->kind() != json::Kind::Array) co_return;
  // As tailnet peers are: a few containers at once, each probe made when its sweep starts.
  std::vector<DockerContainer> containers = read_docker_inspect(*inspected);
  LeftOutAddresses refused;
  judge_container_addresses(containers, refused);
  log_left_out(env.log, kDockerContainers.name, refused);
  const std::function<asio::awaitable<std::vector<DiscoveredNode>>(std::size_t)> sweep_container =
      [&](std::size_t at) {
        DockerContainer& container = containers[at];
        const bool known =
            container.network_address && env.known.knows_address(*container.network_address);
        return probe_docker_container(std::move(container.candidates), std::move(container.name),
                                      std::move(container.network_address),
                                      env.listed_turn(ProbeSource::docker, at, known));
      };
  const std::size_t count = env.scheduler.admit(kDockerContainers, containers.size());
  auto found = co_await gather_at_most(kHostsSweptAtOnce, count, sweep_container);
  for (auto& nodes : found) std::move(nodes.begin(), nodes.end(), std::back_inserter(out.docker));
}

// ---- subnets ----

asio::awaitable<void> subnet_branch(const ScanEnv& env, DiscoveryResults& out) {
  const InterfaceAddresses own = list_ipv4_addresses();
  if (own.error) co_return;
  std::vector<std::string> hosts = subnet_host_addresses(own.addresses);
  const std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> probe =
      [&](std::size_t at) {
        const bool known = env.known.knows_address(hosts[at]);
        return probe_subnet_host(std::move(hosts[at]),
                                 env.listed_turn(ProbeSource::subnet, at, known));
      };
  const std::size_t count = env.scheduler.admit(kSubnetHosts, hosts.size());
  auto found = co_await gather_at_most(kSocketsInFlight, count, probe);
  for (auto& node : found) {
    if (node) out.subnets.push_back(std::move(*node));
  }
}

// ---- tunnel ----

// A saved endpoint has the whole scan; one a node listed for a peer has its share (scan_budget.h).
constexpr std::chrono::seconds kTunnelProbeLimit = kScanLimit;

// Connects through the tunnel, authenticates with the target's credential (only an endpoint
// whose key is its id gets it) and reads the node's cluster status; none when any step fails.
asio::awaitable<std::optional<TunnelProbeResult>> reach_tunnel_endpoint(
    TunnelTarget target, conn::AttemptEnv env, std::chrono::seconds limit) {
  auto connected = co_await conn::connect_tunnel_route_attempt(
      env, target.endpoint_id, target.relay_url, std::nullopt, target.token, std::nullopt,
      target.relay_named_by);
  if (!connected) co_return std::nullopt;
  conn::RawConnection& connection = connected->connection;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const proto::ClientMessage request{proto::ClientMessage::ClusterStatus{}};
  std::optional<proto::ClusterInfo> info;
  if (auto sent = co_await conn::send_handshake_message(connection, request, deadline); sent) {
    for (;;) {
      auto reply = co_await conn::receive_handshake_message(connection, deadline);
      if (!reply) break;
      if (auto* status = reply->get_if<proto::ServerMessage::ClusterStatus>()) {
        info = std::move(status->cluster);
        break;
      }
    }
  }
  connection.socket->close_now();
  if (!info) co_return std::nullopt;
  TunnelProbeResult result;
  result.node.address = "iroh:" + target.endpoint_id;
  result.node.hostname = target.display_name;
  result.node.daemon_version =
      connected->daemon_version ? connected->daemon_version : info->version;
  result.node.display_name = info->display_name;
  result.node.identity = connected->identity;
  result.node.reachable = true;
  result.node.is_korvel_daemon = true;
  result.node.source = "tunnel";
  result.addresses = info->addresses;
  const std::string credential = connected->cluster_token.value_or(target.token);
  for (const auto& peer : info->peers) {
    if (!peer.tunnel_endpoint_id || peer.tunnel_endpoint_id->empty()) continue;
    result.peers.push_back(TunnelTarget{*peer.tunnel_endpoint_id, credential, peer.tunnel_relay_url,
                                        peer.display_name, net::NamedBy::peer});
  }
  co_return result;
}

asio::awaitable<std::optional<TunnelProbeResult>> probe_tunnel_endpoint(TunnelTarget target,
                                                                        const ScanEnv& scan,
                                                                        ProbeTurn turn) {
  const std::string endpoint = target.endpoint_id;
  conn::ConnectionRuntime* runtime = scan.runtime;
  // A peer a node listed holds its place for its share of the deadline; a saved one for all of it.
  const auto limit = turn.lane == Lane::known ? kTunnelProbeLimit : kSilentPeerShare;
  std::optional<TunnelProbeResult> result;
  if (runtime != nullptr) {
    auto slot = co_await turn.acquire();
    if (!slot) co_return std::nullopt;
    const conn::AttemptEnv env{scan.log, runtime->blocking_executor(), &runtime->tunnel_dialer(),
                               runtime->key_derivation_executor()};
    // The dialer and its endpoint live on the connections' network thread: the probe runs there,
    // bounded as a whole.
    auto bounded =
        [](TunnelTarget t, conn::AttemptEnv e,
           std::chrono::seconds within) -> asio::awaitable<std::optional<TunnelProbeResult>> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer(co_await asio::this_coro::executor, within);
      auto raced = co_await (reach_tunnel_endpoint(std::move(t), e, within) ||
                             timer.async_wait(asio::use_awaitable));
      if (raced.index() == 0) co_return std::move(std::get<0>(raced));
      co_return std::nullopt;
    };
    result = co_await asio::co_spawn(runtime->executor(), bounded(std::move(target), env, limit),
                                     asio::use_awaitable);
  }
  if (!result) debug(scan.log, "tunnel probe gave no answer", {{"endpoint", endpoint}});
  co_return result;
}

asio::awaitable<std::vector<TunnelProbeResult>> probe_tunnel_targets(
    std::vector<TunnelTarget> targets, const ScanEnv& env, Lane lane) {
  const std::function<asio::awaitable<std::optional<TunnelProbeResult>>(std::size_t)> probe =
      [&](std::size_t at) {
        return probe_tunnel_endpoint(std::move(targets[at]), env,
                                     env.turn(ProbeSource::tunnel, lane, at));
      };
  auto answered = co_await gather_at_most(kSocketsInFlight, targets.size(), probe);
  std::vector<TunnelProbeResult> out;
  for (auto& result : answered) {
    if (result) out.push_back(std::move(*result));
  }
  co_return out;
}

// The host of a relay URL that is a name, not an address: looking it up takes a thread.
std::optional<std::string> relay_name(const std::optional<std::string>& relay_url) {
  if (!relay_url) return std::nullopt;
  auto url = tunnel::quic::parse_relay_url(*relay_url);
  if (!url) return std::nullopt;
  boost::system::error_code numeric;
  (void)asio::ip::make_address(url->host, numeric);
  if (!numeric) return std::nullopt;
  return url->host;
}

// The listed peers whose relay is an address or one of the first few names; the rest are left
// out with one log line.
std::vector<TunnelTarget> within_relay_names(std::vector<TunnelTarget> peers, AppLog* log) {
  std::set<std::string> names;
  std::size_t left_out = 0;
  std::vector<TunnelTarget> kept;
  for (auto& peer : peers) {
    if (auto name = relay_name(peer.relay_url)) {
      if (!names.contains(*name) && names.size() >= kListedRelayNames.cap) {
        ++left_out;
        continue;
      }
      names.insert(*name);
    }
    kept.push_back(std::move(peer));
  }
  if (left_out > 0 && log) {
    log->log(
        LogLevel::info, kTarget, "discovery: a list past its cap was cut",
        {{"list", std::string(kListedRelayNames.name)}, {"left_out", std::to_string(left_out)}});
  }
  return kept;
}

asio::awaitable<void> tunnel_branch(const ScanEnv& env, std::vector<TunnelTarget> targets,
                                    DiscoveryResults& out) {
  std::set<std::string> known;
  for (const auto& target : targets) known.insert(target.endpoint_id);
  targets.resize(env.scheduler.admit(kSavedTunnelEndpoints, targets.size()));
  out.tunnel = co_await probe_tunnel_targets(std::move(targets), env, Lane::known);
  auto further = within_relay_names(unknown_peer_targets(out.tunnel, known), env.log);
  further.resize(env.scheduler.admit(kListedTunnelPeers, further.size()));
  auto second = co_await probe_tunnel_targets(std::move(further), env, Lane::rest);
  std::move(second.begin(), second.end(), std::back_inserter(out.tunnel));
}

// Runs `work` on the connections' network thread as a wait of the command, with a pool of its
// own for blocking steps, until it and everything it started have ended: the command's end (the
// application's) cancels every probe there at once, and the answer is then the scope's text.
template <class Work>
Status<> run_in_command(WaitingCommandScope& command, conn::ConnectionRuntime* runtime, AppLog* log,
                        Work work) {
  if (!runtime) return Error{"the network thread is not running"};
  conn::ContextThreads pool(4);
  auto scan = [](Work w, asio::any_io_executor blocking, WaitScope& s,
                 AppLog* log) -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    ScanScheduler scheduler(log);
    try {
      // At the scan's deadline every probe still under way ends, and what was found stands.
      asio::steady_timer limit(co_await asio::this_coro::executor, kScanLimit);
      co_await (w(scheduler, std::move(blocking), s) || limit.async_wait(asio::use_awaitable));
    } catch (...) {
      // A source that fails finds nothing; the others' findings stand.
    }
    co_return true;
  };
  (void)runtime->run_in_scope(command.waits(),
                              scan(std::move(work), pool.get_executor(), command.waits(), log),
                              [](const std::string&) { return false; });
  pool.join();
  if (auto ended = command.waits().end_text()) return Error{std::move(*ended)};
  return Unit{};
}

}  // namespace

Result<DiscoveryResults> scan_for_nodes(WaitingCommandScope& command,
                                        const ScanSettings& settings) {
  DiscoveryResults out;
  auto targets = tunnel_targets_from_profiles(settings.profiles);
  const KnownNodes known = known_nodes_from_profiles(settings.profiles);
  const platform::HeldMdnsBrowse::Held mdns = settings.mdns
                                                  ? settings.mdns->browse(node_service_browse())
                                                  : platform::HeldMdnsBrowse::Held{};
  KORVEL_TRY(run_in_command(
      command, settings.runtime, settings.log,
      [&](ScanScheduler& scheduler, asio::any_io_executor pool,
          WaitScope& scope) -> asio::awaitable<void> {
        const ScanEnv env{scheduler, pool, scope, settings.log, settings.runtime, known, mdns};
        auto done = [](asio::awaitable<void> branch) -> asio::awaitable<bool> {
          co_await std::move(branch);
          co_return true;
        };
        std::array<asio::awaitable<bool>, 6> branches{
            done(tailscale_branch(env, out)), done(mdns_branch(env, out)),
            done(loopback_branch(env, out)),  done(docker_branch(env, out)),
            done(subnet_branch(env, out)),    done(tunnel_branch(env, std::move(targets), out))};
        co_await gather_fixed(std::move(branches));
        debug(settings.log, "discovery scan finished",
              {{"sockets_at_once", std::to_string(scheduler.peak())}});
      }));
  return out;
}

std::optional<std::uint16_t> installed_node_port() {
  std::vector<fs::path> files;
  if (auto folders = project_folders()) files.push_back(folders->config / "config.toml");
  files.push_back(platform::machine_node_settings_file());
  for (const auto& file : files) {
    // The node's settings: another account's, or a FIFO in their place, name no port of ours.
    auto text = files::read_store_text(files::stores::kNodeConfig, file);
    if (!text || !*text) continue;
    return config_port_line(**text);
  }
  return std::nullopt;
}

Result<std::optional<proto::LocalNodeProbe>> probe_local_node(WaitingCommandScope& command,
                                                              conn::ConnectionRuntime* runtime,
                                                              AppLog* log) {
  std::vector<std::uint16_t> ports{product::kDefaultNodePort};
  if (auto installed = installed_node_port();
      installed && *installed != product::kDefaultNodePort) {
    ports.insert(ports.begin(), *installed);
  }
  std::optional<proto::LocalNodeProbe> found;
  KORVEL_TRY(run_in_command(
      command, runtime, log,
      [&](ScanScheduler& scheduler, asio::any_io_executor, WaitScope&) -> asio::awaitable<void> {
        const ProbeTurn turn{&scheduler, ProbeSource::loopback, Lane::known, 0};
        for (std::uint16_t port : ports) {
          std::string address = "127.0.0.1:" + std::to_string(port);
          auto answer = co_await fetch_identify(address, turn);
          if (answer) {
            found =
                proto::LocalNodeProbe{address, answer->identity, answer->name, answer->version, {}};
            co_return;
          }
        }
        std::string host = "127.0.0.1";
        std::string source = "localhost";
        std::optional<std::string> name = "localhost";
        auto swept =
            co_await sweep_host_ports(std::move(host), std::move(source), std::move(name), turn);
        std::erase_if(swept, [](const DiscoveredNode& node) { return !node.daemon_version; });
        std::stable_partition(swept.begin(), swept.end(),
                              [](const DiscoveredNode& node) { return node.identity.has_value(); });
        if (!swept.empty()) {
          const auto& node = swept.front();
          found = proto::LocalNodeProbe{
              node.address, node.identity, node.display_name, *node.daemon_version, {}};
        }
      }));
  if (found) {
    const auto colon = found->address.rfind(':');
    const InterfaceAddresses own = list_ipv4_addresses();
    if (own.error) {
      debug(log, "probe_local_node: could not list interfaces", {{"error", *own.error}});
    }
    found->addresses = reachable_local_addresses(own.addresses, found->address.substr(colon + 1));
  }
  debug(log, "probe_local_node: done",
        {{"found", found ? codec::to_json_text(*found) : std::string("none")}});
  return found;
}

}  // namespace korvel::app::discovery
