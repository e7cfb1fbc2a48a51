/*
 * Turns one address or tunnel endpoint into a connection and finds words for why that failed. A
 * WebSocket route is screened for refused literal addresses, then dialed and authenticated in one
 * go by handshake_route; when its first dial fails over TLS, a plain HTTP probe tells an older
 * node from something that is no node. A tunnel route is opened first and authenticated afterwards
 * over that open connection. A pairing attempt stops after the dial and returns the connection
 * with the key the node presented.
 */
#include "app/connection/route_attempt.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>

#include "app/connection/runtime.h"
#include "app/connection/tunnel_route.h"
#include "app/log/app_log.h"
#include "core/build_info.h"
#include "core/net/send_address.h"
#include "core/result/result_try.h"
#include "net/name_lookup.h"
#include "protocol/json/value.h"
#include "release/http/http_client.h"

namespace korvel::app::conn {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::client";
// The answer comes from whatever listens at the address, so its size is bounded before it is
// parsed.
constexpr std::size_t kIdentifyBodyLimit = 64 * 1024;

// Accepts exactly three decimal numbers without leading zeros: "1.4.10" gives {1, 4, 10}, while
// "1.4", "1.04.0" and "1.4.1-rc1" give none. At most nine digits a part keeps each value far below
// the range of 64 bits.
std::optional<std::array<std::uint64_t, 3>> read_release(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    // The third part takes all the remaining text, so a suffix or a fourth number stays in it and
    // fails the check that from_chars reached the end.
    const auto dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 9 || (part.size() > 1 && part[0] == '0')) {
      return std::nullopt;
    }
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return parts;
}

// An address written as one of a kind nothing is sent to is refused before any attempt, in the
// send door's words; a name that leads to one is refused by the dial itself.
std::optional<std::string> refused_literal(const NodeAddress& address) {
  boost::system::error_code ec;
  const auto literal = boost::asio::ip::make_address(std::string(address.bare_host()), ec);
  // Text that does not parse as an address is a name, and there is nothing to judge yet.
  if (ec) return std::nullopt;
  auto judged = net::may_send_to(literal, address.port, net::NamedBy::user);
  if (judged) return std::nullopt;
  return std::move(judged).error().message;
}

}  // namespace

std::optional<int> compare_release_versions(std::string_view a, std::string_view b) {
  auto x = read_release(a);
  auto y = read_release(b);
  if (!x || !y) return std::nullopt;
  // The arrays compare number by number from the left, so 1.10.0 is newer than 1.9.3, which a
  // comparison of the texts would get wrong.
  return *x < *y ? -1 : (*x == *y ? 0 : 1);
}

// Blocks its thread until the HTTP exchange ends, which is why connect_ws_route runs it through
// off_loop on the blocking pool.
std::optional<NodeIdentify> fetch_node_identify(const std::string& address) {
  http::HttpClient client(http::HttpClient::Settings{
      http::http_user_agent(true), kIdentifyLimit.count(), kIdentifyLimit.count()});
  auto response = client.send("GET", fmt::format("http://{}/identify", address), std::nullopt, {},
                              kIdentifyBodyLimit);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto body = json::parse_value(response->body);
  if (!body) return std::nullopt;
  return discovery::parse_identify_answer(*body);
}

asio::awaitable<Result<ConnectedRoute, RouteError>> connect_ws_route(
    const AttemptEnv& env, NodeAddress address, std::optional<std::string> pin_text,
    std::string token, std::optional<std::string> client_name, bool force_tls) {
  if (auto refused = refused_literal(address)) co_return RouteError::plain(std::move(*refused));
  AuthInput input;
  // The host is copied, not moved: the label, the TLS check and the diagnosis below still read the
  // address.
  input.dial = RouteDial{address.host, address.port, env.log, force_tls};
  input.token = std::move(token);
  input.client_name = std::move(client_name);
  input.label = node_address_label(address);
  input.expected = parse_identity_pin(pin_text, env.log);
  auto connected = co_await handshake_route(std::move(input));
  if (connected) co_return std::move(*connected);
  RouteError& failure = connected.error().error;
  // Only a failed first dial over TLS is worth a diagnosis. Later failures, such as a refused
  // token, already name their cause, and a plain route has no TLS that an older node could lack.
  if (!connected.error().first_dial || !net::should_use_tls(address.bare_host(), force_tls)) {
    co_return std::move(failure);
  }
  // Its scope ended: the route ends with it, and asks nothing more of the network.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return std::move(failure);
  }
  // A route that does not answer as a node over TLS: an older node, or no node at all.
  const std::string authority = node_address_label(address);
  const std::string unreachable =
      fmt::format("Not a Korvel node or unreachable. ({})", failure.full_text());
  // libcurl's own lookup holds its caller, and the program's end, until getaddrinfo gives up: the
  // name is looked up here first, with the probe's deadline, where nothing waits for it.
  auto found = co_await net::look_up_name(std::string(address.bare_host()), address.port,
                                          std::chrono::steady_clock::now() + kIdentifyLimit);
  // The addresses found are not handed on; the lookup only decides whether the probe, which takes
  // the name itself, is started.
  if (!found || found->empty()) co_return RouteError::plain(unreachable);
  // Named: GCC 12 destroys a temporary with a destructor made inside a co_await twice.
  auto ask = [authority] { return fetch_node_identify(authority); };
  auto identify = co_await off_loop(env.blocking, std::move(ask));
  if (!identify) co_return RouteError::plain(unreachable);
  const std::string older = fmt::format(
      "This node runs Korvel {}, older than this app. Update the node or connect over the "
      "Korvel Tunnel.",
      identify->version);
  // An answer without an identity counts as an older node whatever version it names.
  if (!identify->identity) co_return RouteError::plain(older);
  // Only a version known to be lower blames the node's age: 1.2.0 against an app at 1.3.0 gives
  // -1. An equal or newer version, or one that does not parse, leaves the dial's own failure as
  // the answer.
  auto order = compare_release_versions(identify->version, build_info::kVersion);
  if (order && *order < 0) co_return RouteError::plain(older);
  co_return std::move(failure);
}

asio::awaitable<Result<ConnectedRoute, RouteError>> connect_tunnel_route_attempt(
    const AttemptEnv& env, std::string endpoint_id, std::optional<std::string> relay_url,
    std::optional<std::string> pin_text, std::string token, std::optional<std::string> client_name,
    net::NamedBy relay_named_by) {
  auto id = parse_tunnel_endpoint_id(endpoint_id);
  if (!id) co_return RouteError::plain(id.error().message);
  if (env.tunnel == nullptr) co_return RouteError::plain("tunnel routes are not available here");
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await connect_tunnel_route(*env.tunnel, endpoint_id, std::move(relay_url),
                                                     relay_named_by));
  const auto pin = parse_identity_pin(pin_text, env.log);
  AuthInput input;
  input.connection = std::move(connection);
  input.token = std::move(token);
  input.client_name = std::move(client_name);
  input.label = tunnel_route_label(endpoint_id);
  // The endpoint id doubles as the node's key. Without a pin it is also the expected key, so the
  // two agree; with a pin the handshake is given both and can see them differ.
  input.presented = *id;
  input.expected = pin ? *pin : *id;
  input.route = RouteKind::tunnel;
  auto authenticated = co_await authenticate_route(std::move(input));
  // A tunnel that could not be opened has already returned above, so this concerns failures after
  // the connection stood.
  if (!authenticated) env.tunnel->request_rebind();
  co_return authenticated;
}

asio::awaitable<Result<PairingConnection, RouteError>> pair_ws_route_attempt(
    const AttemptEnv& env, NodeAddress address, std::optional<identity::NodeKey> expected) {
  if (auto refused = refused_literal(address)) co_return RouteError::plain(std::move(*refused));
  // TLS is forced even for a host on this machine, because pairing needs the key the node presents
  // and a plain connection presents none.
  KORVEL_CO_ASSIGN_OR_RETURN(auto dialed, co_await dial_route_websocket(address.host, address.port,
                                                                        true, expected, env.log));
  if (!dialed.presented) co_return RouteError::plain("the node presented no identity key");
  co_return PairingConnection{std::move(dialed.connection), *dialed.presented};
}

}  // namespace korvel::app::conn
