#include "app/discovery/probes.h"
#include "app/discovery/mdns_browse.h"
#include "core/asio_helpers.h"
#include "net/cloexec_socket.h"
#include "net/send_address.h"
#include "platform/local_boundary/socket_owner_async.h"
#include "platform/local_boundary/socket_rule.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <set>

namespace korvel::app::discovery {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kIdentifyHeaderLimit = 16 * 1024;

// The endpoint of "ip:port" or "[ip]:port"; discovery only ever probes numeric addresses.
std::optional<tcp::endpoint> endpoint_of(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = read_port_text(address.substr(colon + 1));
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec || !port) return std::nullopt;
  // What this machine's tools and networks name: a group address or none holds no node.
  if (!net::may_send_to(ip, *port, net::NamedBy::network)) return std::nullopt;
  return tcp::endpoint(ip, *port);
}

// The address as the authority of a URL: an IPv6 host must be in brackets.
bool usable_in_url(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = address.substr(0, colon);
  return host.find(':') == std::string_view::npos || host.starts_with('[');
}

// The address as the request's Host names it: a zone names an interface of this machine only,
// so it is left out.
std::string host_header(std::string_view address) {
  const auto zone = address.find('%');
  const auto close = address.find(']');
  if (zone == std::string_view::npos || close == std::string_view::npos || close < zone) {
    return std::string(address);
  }
  return std::string(address.substr(0, zone)) + std::string(address.substr(close));
}

asio::awaitable<std::optional<beast::tcp_stream>> connect_within(
    const tcp::endpoint& endpoint, std::chrono::steady_clock::time_point deadline) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_at(deadline);
  if (co_await net::connect_cloexec(stream, endpoint)) co_return std::nullopt;
  co_return std::move(stream);
}

// Port checks of one host's sweep under way or waiting for their turn at once.
constexpr std::size_t kPortChecksAtOnce = 16;

// What one sweep of a host has heard so far, shared by its port checks and its watch.
struct SweepWatch {
  explicit SweepWatch(asio::any_io_executor executor)
      : first_check(executor, asio::steady_timer::time_point::max()) {}
  // Woken when the first port check of the sweep has its place.
  asio::steady_timer first_check;
  bool started = false;
  // Whether any port took or refused a connection: the host is there.
  bool heard = false;
  std::vector<std::uint16_t> open;
};

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Whether the port took a connection; what it answered goes to the sweep's watch.
asio::awaitable<bool> check_swept_port(std::string host, std::uint16_t port, ProbeTurn turn,
                                       SweepWatch& watch) {
  const auto endpoint = endpoint_of(address_with_port(host, port));
  if (!endpoint) co_return false;
  auto slot = co_await turn.acquire();
  if (!slot) co_return false;
  if (!watch.started) {
    watch.started = true;
    watch.first_check.cancel();
  }
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(kPortCheckLimit);
  const boost::system::error_code failed = co_await net::connect_cloexec(stream, *endpoint);
  if (!failed) watch.open.push_back(port);
  if (!watch.heard && (!failed || failed == asio::error::connection_refused)) {
    // The host is there: its checks made before now, still waiting in the turns of hosts not
    // heard from (where the first ports of hosts swept later go before them), go on at once.
    watch.heard = true;
    turn.scheduler->answered(turn.source, turn.candidate);
  }
  co_return !failed;
}

// Ends once the sweep has held its checks for the silent host's share without a port answering;
// otherwise waits until it is cancelled (the sweep's end).
asio::awaitable<void> end_if_silent(SweepWatch& watch) {
  while (!watch.started) {
    co_await watch.first_check.async_wait(kNoThrow);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  }
  asio::steady_timer share(co_await asio::this_coro::executor, kSilentHostShare);
  co_await share.async_wait(kNoThrow);
  if (cancelled(co_await asio::this_coro::cancellation_state) || !watch.heard) co_return;
  share.expires_at(asio::steady_timer::time_point::max());
  co_await share.async_wait(kNoThrow);
}

asio::awaitable<DiscoveredNode> identify_swept_port(std::string address,
                                                    std::optional<std::string> host_name,
                                                    std::string source, ProbeTurn turn) {
  auto probe = co_await probe_node_address(address, turn);
  co_return discovered_node_from_probe(probe, std::move(address), std::move(host_name),
                                       std::move(source));
}

asio::awaitable<DiscoveredNode> probe_listed_address(std::string address, std::string name,
                                                     ProbeTurn turn) {
  std::string source = "docker";
  co_return co_await identify_swept_port(std::move(address), std::move(name), std::move(source),
                                         turn);
}

}  // namespace

asio::awaitable<std::optional<IdentifyAnswer>> fetch_identify(std::string address, ProbeTurn turn) {
  const auto endpoint = endpoint_of(address);
  if (!endpoint || !usable_in_url(address)) co_return std::nullopt;
  auto slot = co_await turn.answered().acquire();
  if (!slot) co_return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kIdentifyLimit;
  auto stream = co_await connect_within(*endpoint, deadline);
  if (!stream) co_return std::nullopt;
  // On this machine any account may hold the port while the node is down: an answer from a
  // listener of another account's would be taken for the node's, so nothing is asked of it.
  if (endpoint->address().is_loopback()) {
    namespace boundary = platform::local_boundary;
    const auto owner = co_await boundary::async_peer_socket_owner(stream->socket());
    if (!owner || !boundary::socket_owner_passes(boundary::SocketUse::dial, *owner)) {
      co_return std::nullopt;
    }
  }
  http::request<http::empty_body> request(http::verb::get, "/identify", 11);
  request.set(http::field::host, host_header(address));
  request.set(http::field::connection, "close");
  auto [wrote, written] = co_await http::async_write(*stream, request, kNoThrow);
  if (wrote) co_return std::nullopt;
  beast::flat_buffer buffer(kIdentifyHeaderLimit + kIdentifyBodyLimit);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kIdentifyHeaderLimit);
  parser.body_limit(kIdentifyBodyLimit);
  auto [read, count] = co_await http::async_read(*stream, buffer, parser, kNoThrow);
  if (read) co_return std::nullopt;
  const auto& response = parser.get();
  if (response.result_int() < 200 || response.result_int() > 299) co_return std::nullopt;
  auto body = json::parse_value(response.body());
  if (!body) co_return std::nullopt;
  co_return parse_identify_answer(*body);
}

asio::awaitable<bool> tcp_accepts(std::string address, std::chrono::milliseconds limit,
                                  ProbeTurn turn) {
  const auto endpoint = endpoint_of(address);
  if (!endpoint) co_return false;
  auto slot = co_await turn.acquire();
  if (!slot) co_return false;
  auto stream = co_await connect_within(*endpoint, std::chrono::steady_clock::now() + limit);
  co_return stream.has_value();
}

asio::awaitable<AddressProbe> probe_node_address(std::string address, ProbeTurn turn) {
  if (!co_await tcp_accepts(address, kAddressProbeLimit, turn)) co_return AddressProbe{};
  auto identify = co_await fetch_identify(std::move(address), turn);
  co_return AddressProbe{std::move(identify), true};
}

DiscoveredNode discovered_node_from_probe(const AddressProbe& probe, std::string address,
                                          std::optional<std::string> host_name,
                                          std::string source) {
  DiscoveredNode node;
  node.address = std::move(address);
  node.hostname = std::move(host_name);
  node.reachable = probe.reachable;
  node.is_korvel_daemon = probe.identify.has_value();
  if (probe.identify) {
    node.daemon_version = probe.identify->version;
    node.display_name = probe.identify->name;
    node.identity = probe.identify->identity;
  }
  node.source = std::move(source);
  return node;
}

asio::awaitable<std::vector<DiscoveredNode>> sweep_host_ports(std::string host, std::string source,
                                                              std::optional<std::string> host_name,
                                                              ProbeTurn turn) {
  using namespace asio::experimental::awaitable_operators;
  SweepWatch watch(co_await asio::this_coro::executor);
  turn.candidate = turn.scheduler->new_candidate();
  auto check_all = [](std::string h, ProbeTurn t, SweepWatch& w) -> asio::awaitable<void> {
    // Each check takes its turn when it is made. Until the host is heard from, the hosts swept at
    // once take turns port by port (each one's first port before any one's second), so a host
    // listed late is heard from within its share; a host heard from is there, and its other
    // ports go in the lane of those that answered.
    const std::function<asio::awaitable<bool>(std::size_t)> check = [&](std::size_t at) {
      ProbeTurn port_turn = w.heard ? t.answered() : t;
      if (!w.heard) port_turn.order = at * kProbesInAll + t.order;
      return check_swept_port(h, static_cast<std::uint16_t>(kSweptPortFirst + at), port_turn, w);
    };
    co_await gather_at_most(kPortChecksAtOnce, kSweptPorts, check);
  };
  // A host none of whose ports answers within its share gives its places back.
  co_await (check_all(host, turn, watch) || end_if_silent(watch));
  std::vector<std::uint16_t> open = std::move(watch.open);
  std::sort(open.begin(), open.end());
  // As many ports as the host chose to open, each asked in the answered lane.
  const std::function<asio::awaitable<DiscoveredNode>(std::size_t)> identify = [&](std::size_t at) {
    return identify_swept_port(address_with_port(host, open[at]), host_name, source,
                               turn.answered());
  };
  co_return co_await gather_at_most(kSocketsInFlight, open.size(), identify);
}

std::vector<DiscoveredNode> lan_findings(std::vector<DiscoveredNode> probed) {
  std::vector<DiscoveredNode> identified;
  std::optional<DiscoveredNode> other;
  for (auto& record : probed) {
    if (record.is_korvel_daemon && record.identity) {
      const bool known = std::any_of(identified.begin(), identified.end(), [&](const auto& kept) {
        return kept.identity == record.identity;
      });
      if (!known) identified.push_back(std::move(record));
    } else if (!other || !other->reachable) {
      other = std::move(record);
    }
  }
  if (identified.empty() && other) identified.push_back(std::move(*other));
  return identified;
}

asio::awaitable<std::vector<DiscoveredNode>> probe_docker_container(
    std::vector<std::string> candidates, std::string name,
    std::optional<std::string> network_address, ProbeTurn turn) {
  std::set<std::string> listed(candidates.begin(), candidates.end());
  std::vector<DiscoveredNode> out;
  for (auto& address : candidates) {
    out.push_back(co_await probe_listed_address(std::move(address), name, turn));
  }
  if (network_address) {
    std::string source = "docker";
    auto swept = co_await sweep_host_ports(*network_address, std::move(source), name, turn);
    for (auto& node : swept) {
      if (!listed.contains(node.address)) out.push_back(std::move(node));
    }
  }
  co_return out;
}

asio::awaitable<std::optional<DiscoveredNode>> probe_subnet_host(std::string address,
                                                                 ProbeTurn turn) {
  if (!co_await tcp_accepts(address, kSubnetCheckLimit, turn)) co_return std::nullopt;
  auto probe = co_await probe_node_address(address, turn.answered());
  co_return discovered_node_from_probe(probe, std::move(address), std::nullopt, "subnet");
}

}  // namespace korvel::app::discovery
