#include "app/connection/pairing.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <deque>

#include "app/connection/route_limits.h"
#include "app/connection/runtime.h"
#include "app/connection/tunnel_route.h"
#include "app/log/app_log.h"
#include "app/state/saved_profiles.h"
#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"
#include "identity/pairing.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kClientTarget = "korvel_app_lib::ws::client";
constexpr std::string_view kCommandTarget = "korvel_app_lib::commands::connection";

}  // namespace

asio::awaitable<Result<PairingOutcome>> run_pairing_handshake(
    RawConnection& connection, std::string secret, identity::NodeKey server_identity,
    std::optional<std::string> client_name, asio::any_io_executor blocking) {
  RawConnectionLink link(connection);
  auto derive = [blocking](std::string canonical, pairing::Salt salt, std::uint32_t iterations) {
    return off_loop(blocking, [canonical = std::move(canonical), salt, iterations] {
      return pairing::derive_pairing_key(canonical, salt, iterations);
    });
  };
  co_return co_await node::pair_with_node(link, std::move(secret), server_identity,
                                          std::move(client_name), app_client_kind(),
                                          std::move(derive));
}

namespace {

struct PairRoute {
  bool tunnel = false;
  std::string text;  // address or endpoint id
  std::optional<std::string> relay_url;
  std::optional<NodeAddress> address;  // a direct route's text, read once; none when invalid
};

struct PairShared {
  PairShared(asio::any_io_executor executor, RoutesAtOnce at_once)
      : wake(executor, Clock::time_point::max()), places(executor, at_once) {}
  asio::steady_timer wake;
  AttemptPlaces places;
  struct Done {
    std::size_t index;
    bool abnormal;
    Result<PairingConnection, RouteError> outcome;
  };
  std::deque<Done> results;
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  // Attempts started and not yet ended, the pairing's answer waiting for them.
  std::size_t live = 0;
  bool finished = false;
};

asio::awaitable<Result<PairingConnection, RouteError>> pairing_attempt(
    std::shared_ptr<PairShared> shared, AttemptEnv env, PairRoute route,
    std::optional<identity::NodeKey> expected, std::chrono::nanoseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  const auto place = co_await shared->places.take();
  if (!place) co_return RouteError::plain(std::string(kApplicationClosingText));
  if (route.tunnel) {
    auto id = parse_tunnel_endpoint_id(route.text);
    if (!id) co_return RouteError::plain(id.error().message);
    if (expected && *expected != *id) {
      co_return RouteError::plain(fmt::format(
          "node identity changed: expected {}, the node presented {}; the "
          "connection was refused before any credential was sent",
          identity::identity_fingerprint(*expected), identity::identity_fingerprint(*id)));
    }
    if (env.tunnel == nullptr) co_return RouteError::plain("tunnel routes are not available here");
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto connection, co_await connect_tunnel_route(*env.tunnel, route.text, route.relay_url));
    co_return PairingConnection{std::move(connection), *id};
  }
  co_return co_await pair_ws_route_attempt(env, *route.address, expected);
}

}  // namespace

asio::awaitable<Result<proto::PairNodeResult>> pair_node_flow(const AttemptEnv& env,
                                                              SavedProfiles& profiles,
                                                              PairingInput input) {
  const auto log = [&](LogLevel level, std::string_view target, std::string_view message,
                       std::initializer_list<LogField> fields = {}) {
    if (env.log) env.log->log(level, target, message, fields);
  };
  log(LogLevel::info, kCommandTarget, "pair_node: pairing",
      {{"address_count", std::to_string(input.addresses.size())},
       {"iroh_count", std::to_string(input.iroh_nodes.size())},
       {"pinned", input.expected_identity ? "true" : "false"}});
  if (input.addresses.empty() && input.iroh_nodes.empty()) {
    co_return Error{"at least one address is required"};
  }
  std::optional<identity::NodeKey> expected;
  if (input.expected_identity) {
    const std::string trimmed = trim_white_space(*input.expected_identity);
    if (!trimmed.empty()) {
      auto parsed = identity::parse_node_identity_hex(trimmed);
      if (!parsed)
        co_return Error{fmt::format("invalid node identity: {}", parsed.error().message)};
      expected = *parsed;
    }
  }
  const auto failed = [&](std::string text) -> Result<proto::PairNodeResult> {
    log(LogLevel::warn, kCommandTarget, "pair_node: pairing failed", {{"error", text}});
    return Error{std::move(text)};
  };
  std::vector<PairRoute> tunnel_routes, direct_routes;
  for (const std::string& address : input.addresses) {
    if (auto endpoint = tunnel_route_endpoint(address)) {
      tunnel_routes.push_back(PairRoute{
          true, *endpoint, profiles.relay_url_for_endpoint(*endpoint, std::nullopt), std::nullopt});
    } else {
      direct_routes.push_back(PairRoute{false, address, std::nullopt, parse_node_url(address)});
    }
  }
  for (const proto::IrohNodeArg& node : input.iroh_nodes) {
    tunnel_routes.push_back(PairRoute{true, node.id, node.relay_url, std::nullopt});
  }
  std::vector<PairRoute> order = tunnel_routes;
  order.insert(order.end(), direct_routes.begin(), direct_routes.end());
  const std::size_t dropped = order.size() > kRoutesTried ? order.size() - kRoutesTried : 0;
  order.resize(order.size() - dropped);
  if (dropped > 0) {
    log(LogLevel::warn, kCommandTarget, "pair_node: routes past the cap dropped",
        {{"cap", std::to_string(kRoutesTried)}, {"dropped", std::to_string(dropped)}});
  }

  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<PairShared>(executor, input.at_once);
  std::vector<std::string> tried;
  std::vector<std::string> labels(order.size());
  std::size_t running = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const PairRoute& route = order[k];
    if (!route.tunnel) {
      if (!route.address) {
        tried.push_back(fmt::format("{}: invalid address format", route.text));
        continue;
      }
      labels[k] = node_address_label(*route.address);
    } else {
      labels[k] = tunnel_route_label(route.text);
    }
    ++running;
    ++shared->live;
    shared->signals.push_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(
        executor,
        in_optional(
            pairing_attempt(shared, env, route, expected, std::chrono::milliseconds(300) * k)),
        asio::bind_cancellation_slot(
            shared->signals.back()->slot(),
            [shared, k](std::exception_ptr failure,
                        std::optional<Result<PairingConnection, RouteError>> outcome) {
              --shared->live;
              if (shared->finished) {
                shared->wake.cancel();
                return;
              }
              if (failure || !outcome) {
                shared->results.push_back(PairShared::Done{k, true, RouteError{}});
              } else {
                shared->results.push_back(PairShared::Done{k, false, std::move(*outcome)});
              }
              shared->wake.cancel();
            }));
  }
  const auto cancel_all = [&] {
    shared->finished = true;
    for (auto& signal : shared->signals) signal->emit(asio::cancellation_type::terminal);
  };
  const auto deadline = Clock::now() + kPairingReachLimit;
  std::optional<PairingConnection> winner;
  std::string winner_label;
  while (!winner) {
    if (running == 0) {
      shared->finished = true;
      if (dropped > 0) tried.push_back(routes_dropped_text(dropped));
      std::string list;
      for (std::size_t i = 0; i < tried.size(); ++i) list += (i ? "\n" : "") + tried[i];
      co_return failed("could not reach the node to pair with it.\nTried:\n" + list);
    }
    if (shared->results.empty()) {
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        cancel_all();
        co_return failed(std::string(kApplicationClosingText));
      }
      if (Clock::now() >= deadline) {
        cancel_all();
        co_await wait_for_attempts_to_end(shared->wake, [&shared] { return shared->live; });
        co_return failed(fmt::format("pairing timed out after {}s reaching the node",
                                     kPairingReachLimit.count()));
      }
      shared->wake.expires_at(deadline);
      co_await shared->wake.async_wait(kNoThrow);
      continue;
    }
    PairShared::Done done = std::move(shared->results.front());
    shared->results.pop_front();
    --running;
    if (done.abnormal) continue;
    if (!done.outcome) {
      log(LogLevel::info, kClientTarget, "pairing route failed",
          {{"address", labels[done.index]}, {"error", done.outcome.error().message}});
      tried.push_back(fmt::format("{}: {}", labels[done.index], done.outcome.error().message));
      continue;
    }
    winner = std::move(*done.outcome);
    winner_label = labels[done.index];
    cancel_all();
    co_await wait_for_attempts_to_end(shared->wake, [&shared] { return shared->live; });
  }
  log(LogLevel::info, kClientTarget, "pairing: redeeming the code", {{"address", winner_label}});
  asio::steady_timer limit(executor, kPairingHandshakeLimit);
  auto raced = co_await (
      run_pairing_handshake(winner->connection, input.code, winner->presented, input.profile_name,
                            env.key_derivation ? env.key_derivation : env.blocking) ||
      limit.async_wait(kNoThrow));
  if (raced.index() == 1) {
    co_return failed(fmt::format("pairing timed out after {}s", kPairingHandshakeLimit.count()));
  }
  auto outcome = std::get<0>(std::move(raced));
  if (!outcome) co_return failed(outcome.error().message);
  const identity::NodeKey presented = winner->presented;
  winner.reset();  // the paired connection is not kept
  log(LogLevel::info, kCommandTarget, "pair_node: paired",
      {{"address", winner_label}, {"node_id", outcome->node_id}});
  proto::PairNodeResult result;
  result.address = winner_label;
  result.node_id = outcome->node_id;
  result.identity = identity::encode_identity_hex(presented);
  result.token = outcome->token;
  result.cluster_token = outcome->cluster_token;
  co_return result;
}

}  // namespace korvel::app::conn
