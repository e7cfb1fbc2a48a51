#include "app/connection/one_shot_query.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "app/connection/address_forms.h"
#include "app/connection/connect_operation.h"
#include "app/connection/route_attempt.h"
#include "app/connection/route_auth.h"
#include "app/connection/runtime.h"
#include "app/log/app_log.h"
#include "app/log/peer_log.h"
#include "app/state/connection_slot.h"
#include "app/state/saved_profiles.h"
#include "app/waits/waiting_command_scope.h"
#include "node/refusal_text.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::commands::session";
constexpr std::string_view kTimedOutText = "timed out waiting for the node's answer";

asio::awaitable<Result<ConnectedRoute, RouteError>> connect(
    AttemptEnv env, OneShotRoute route, std::optional<std::string> client_name) {
  if (auto endpoint = tunnel_route_endpoint(route.address)) {
    co_return co_await connect_tunnel_route_attempt(
        env, *endpoint, route.relay_url, route.identity_pin, route.token, std::move(client_name));
  }
  if (!route.node) co_return RouteError::plain(fmt::format("invalid address: {}", route.address));
  co_return co_await connect_ws_route(env, *route.node, route.identity_pin, route.token,
                                      std::move(client_name), route.tls);
}

// The connection, or nothing once the deadline has come first (the attempt then cancelled).
asio::awaitable<std::optional<Result<ConnectedRoute, RouteError>>> connect_by(
    AttemptEnv env, OneShotRoute route, std::optional<std::string> client_name,
    Clock::time_point deadline) {
  asio::steady_timer due(co_await asio::this_coro::executor, deadline);
  auto first = co_await (connect(env, std::move(route), std::move(client_name)) ||
                         due.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// The whole question, its connection included, ends by `deadline`: the time the call was asked
// and the one-shot limit, however long other connections made this one wait.
asio::awaitable<Result<ServerMessage>> ask(AttemptEnv env, OneShotRoute route,
                                           std::optional<std::string> client_name,
                                           ClientMessage request, std::string awaited,
                                           std::string closed_text, Clock::time_point deadline) {
  auto connected = co_await connect_by(env, std::move(route), std::move(client_name), deadline);
  if (!connected) co_return Error{std::string(kTimedOutText)};
  if (!*connected) co_return Error{connected->error().full_text()};
  RawConnection& connection = (*connected)->connection;
  if (auto sent = co_await send_handshake_message(connection, request, deadline); !sent) {
    co_return Error{sent.error().message};
  }
  for (;;) {
    auto reply = co_await receive_handshake_message(connection, deadline);
    if (!reply) {
      switch (reply.error().kind) {
        case FrameReadFailure::Kind::closed:
          co_return Error{closed_text};
        case FrameReadFailure::Kind::timed_out:
          co_return Error{std::string(kTimedOutText)};
        case FrameReadFailure::Kind::invalid:
          co_return Error{"invalid server message"};
        case FrameReadFailure::Kind::transport:
          co_return Error{"websocket error: " + reply.error().detail};
      }
    }
    if (server_message_tag_name(*reply) == awaited) co_return std::move(*reply);
    if (const auto* error = reply->get_if<ServerMessage::Error>()) {
      co_return Error{node::refusal_text(error->message)};
    }
    PeerLog(env.log).log(LogLevel::debug, kTarget, "recv_response: skipping unsolicited push");
  }
}

}  // namespace

Result<OneShotRoute> one_shot_route(WaitingCommandScope& command, const OneShotOwners& owners,
                                    const std::optional<std::string>& node_address) {
  auto current = owners.connection.held(command);
  if (!current) return std::move(current.error());
  const NodeConnection& connection = **current;
  OneShotRoute route;
  route.address = node_address.value_or(connection.address);
  route.node = parse_node_url(route.address);
  route.token =
      node_address && connection.cluster_token ? *connection.cluster_token : connection.token;
  const bool same_node = route.address == connection.address;
  if (same_node && connection.identity) route.identity_pin = connection.identity;
  const auto profile = saved_profile(owners.profiles, connection.profile_name);
  const auto endpoint = tunnel_route_endpoint(route.address);
  const NodeEntry* known =
      profile ? node_for_route(&profile->nodes, endpoint, route.node) : nullptr;
  if (!same_node && known == nullptr) {
    return Error{"not a node of the current cluster: " + route.address};
  }
  if (!route.identity_pin && known) route.identity_pin = known->identity;
  route.tls = (same_node && connection.route == "tls") || (profile && profile->use_tls) ||
              address_asks_tls(route.address);
  // The connection's own node goes by the relay the connection went by.
  if (same_node && connection.relay_url) route.relay_url = connection.relay_url;
  if (endpoint && !route.relay_url) {
    route.relay_url = owners.profiles.relay_url_for_endpoint(*endpoint, connection.profile_name);
  }
  return route;
}

Result<ServerMessage> one_shot_query(WaitingCommandScope& scope, const OneShotOwners& owners,
                                     AppLog& log, const std::optional<std::string>& node_address,
                                     const ClientMessage& request, std::string_view awaited_tag,
                                     std::string_view closed_text) {
  const auto deadline = Clock::now() + kOneShotLimit;
  auto route = one_shot_route(scope, owners, node_address);
  if (!route) return std::move(route.error());
  std::optional<std::string> client_name;
  if (auto held = owners.connection.held(scope); held) client_name = (*held)->profile_name;
  ConnectionRuntime& runtime = owners.runtime;
  const AttemptEnv env{&log, runtime.blocking_executor(), &runtime.tunnel_dialer(),
                       runtime.key_derivation_executor()};
  auto answer = runtime.run_in_scope(
      scope.waits(),
      ask(env, std::move(*route), std::move(client_name), request, std::string(awaited_tag),
          std::string(closed_text), deadline),
      [](std::string text) { return Result<ServerMessage>(Error{std::move(text)}); });
  // A question the end cut short says so, as every other wait does, rather than with the
  // socket's own text for the cancellation. The application's end may reach the question's own
  // work (on the network thread) before the command's scope has ended with it.
  if (!answer) {
    for (WaitScope* ended : {&scope.waits(), &scope.application()}) {
      if (auto text = ended->end_text()) return Error{std::move(*text)};
    }
  }
  return answer;
}

}  // namespace korvel::app::conn
