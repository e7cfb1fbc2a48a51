#include "app/connection/route_race.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <deque>
#include <iterator>
#include <set>

#include "app/connection/route_limits.h"
#include "app/connection/runtime.h"
#include "app/log/app_log.h"
#include "core/asio_helpers.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::client";

struct AttemptResult {
  std::size_t index = 0;
  Result<ConnectedRoute, RouteError> outcome = RouteError{};
};

// What the race shares with its attempts: the release of the fallback routes, and the results
// as they come in.
struct RaceShared {
  RaceShared(asio::any_io_executor executor, RoutesAtOnce at_once)
      : release_timer(executor, Clock::time_point::max()),
        wake(executor, Clock::time_point::max()),
        places(executor, at_once) {}
  bool released = false;
  asio::steady_timer release_timer;
  asio::steady_timer wake;
  AttemptPlaces places;
  std::deque<AttemptResult> results;
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  // Attempts started and not yet ended, the race's own answer waiting for them.
  std::size_t live = 0;
  bool finished = false;

  void release() {
    released = true;
    release_timer.cancel();
  }

  // Ends the race: later results are dropped and every attempt still running is cancelled.
  void cancel_all() {
    finished = true;
    for (auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
  }
};

asio::awaitable<void> wait_for_route_turn(std::shared_ptr<RaceShared> shared,
                                          std::chrono::nanoseconds delay, bool wait_for_release) {
  auto executor = co_await asio::this_coro::executor;
  if (wait_for_release && !shared->released) {
    asio::steady_timer hold(executor, kFallbackHold);
    co_await (hold.async_wait(kNoThrow) || shared->release_timer.async_wait(kNoThrow));
  }
  if (delay.count() > 0) {
    asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Result<ConnectedRoute, RouteError>> run_attempt(
    std::shared_ptr<RaceShared> shared, AttemptEnv env, CandidateRoute route,
    std::chrono::nanoseconds delay, std::optional<std::string> client_name, std::string token) {
  co_await wait_for_route_turn(shared, delay, !route.pinned);
  const auto place = co_await shared->places.take();
  if (!place) co_return RouteError::plain(std::string(kApplicationClosingText));
  if (route.tunnel) {
    co_return co_await connect_tunnel_route_attempt(env, route.endpoint_id, route.relay_url,
                                                    route.identity_pin, std::move(token),
                                                    std::move(client_name));
  }
  co_return co_await connect_ws_route(env, *route.node, route.identity_pin, std::move(token),
                                      std::move(client_name), route.tls);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

StartPlan plan_route_start_delays(const std::vector<bool>& tunnel_fallback,
                                  const std::vector<bool>& direct_fallback) {
  StartPlan plan;
  plan.tunnel.resize(tunnel_fallback.size());
  plan.direct.resize(direct_fallback.size());
  const std::size_t tunnels = tunnel_fallback.size();
  bool tunnel_pinned = false;
  bool any_pinned = false;
  for (bool fallback : tunnel_fallback) tunnel_pinned = tunnel_pinned || !fallback;
  for (bool fallback : direct_fallback) any_pinned = any_pinned || !fallback;
  any_pinned = any_pinned || tunnel_pinned;
  const auto step = [](std::size_t c) { return std::chrono::nanoseconds(kStagger) * c; };
  const std::chrono::nanoseconds extra =
      tunnels > 0 ? std::chrono::nanoseconds(kDirectAfterTunnels) : std::chrono::nanoseconds(0);
  if (tunnel_pinned || (!any_pinned && tunnels > 0)) {
    for (std::size_t i = 0; i < tunnels; ++i) plan.tunnel[i] = step(i);
    for (std::size_t j = 0; j < direct_fallback.size(); ++j) {
      plan.direct[j] = step(tunnels + j) + std::chrono::nanoseconds(kDirectAfterTunnels);
    }
    return plan;
  }
  std::size_t c = 0;
  for (std::size_t j = 0; j < direct_fallback.size(); ++j) {
    if (!direct_fallback[j]) plan.direct[j] = step(c++);
  }
  for (std::size_t i = 0; i < tunnels; ++i) plan.tunnel[i] = step(c++);
  for (std::size_t j = 0; j < direct_fallback.size(); ++j) {
    if (direct_fallback[j]) plan.direct[j] = step(c++) + extra;
  }
  return plan;
}

namespace {

// The distinct routes in start order, each with its delay and label.
struct RaceAttempts {
  std::vector<CandidateRoute> routes;
  std::vector<std::chrono::nanoseconds> delays;
  std::vector<std::string> labels;
  std::size_t pinned = 0;
  std::size_t dropped = 0;  // routes past the first kRoutesTried
};

// Drops repeated routes, and direct ones whose address is invalid (noted in `tried`); tunnels
// start ahead of direct routes. Only the first kRoutesTried routes listed are looked at.
RaceAttempts plan_race_attempts(std::vector<CandidateRoute> routes,
                                std::vector<std::string>& tried) {
  std::set<std::string> seen;
  std::vector<CandidateRoute> tunnels;
  std::vector<CandidateRoute> directs;
  const std::size_t dropped = routes.size() > kRoutesTried ? routes.size() - kRoutesTried : 0;
  routes.resize(routes.size() - dropped);
  for (CandidateRoute& route : routes) {
    std::string key;
    if (route.tunnel) {
      key = tunnel_route_label(route.endpoint_id);
    } else {
      if (!route.node) {
        tried.push_back(fmt::format("{}: invalid address format", route.address));
        continue;
      }
      key = node_address_label(*route.node);
    }
    if (!seen.insert(key).second) continue;
    (route.tunnel ? tunnels : directs).push_back(std::move(route));
  }
  std::vector<bool> tunnel_fallback, direct_fallback;
  for (const auto& r : tunnels) tunnel_fallback.push_back(!r.pinned);
  for (const auto& r : directs) direct_fallback.push_back(!r.pinned);
  const StartPlan plan = plan_route_start_delays(tunnel_fallback, direct_fallback);

  RaceAttempts attempts;
  attempts.dropped = dropped;
  attempts.delays = plan.tunnel;
  attempts.delays.insert(attempts.delays.end(), plan.direct.begin(), plan.direct.end());
  attempts.routes = std::move(tunnels);
  attempts.routes.insert(attempts.routes.end(), std::make_move_iterator(directs.begin()),
                         std::make_move_iterator(directs.end()));
  for (const CandidateRoute& route : attempts.routes) {
    attempts.labels.push_back(route.tunnel ? tunnel_route_label(route.endpoint_id)
                                           : node_address_label(*route.node));
    attempts.pinned += route.pinned ? 1 : 0;
  }
  return attempts;
}

// Spawns one attempt per route, each cancellable through its own signal; each result is queued
// and wakes the race.
void spawn_attempts(const asio::any_io_executor& executor,
                    const std::shared_ptr<RaceShared>& shared, const AttemptEnv& env,
                    const RaceAttempts& attempts, const std::optional<std::string>& client_name,
                    const std::string& token) {
  for (std::size_t i = 0; i < attempts.routes.size(); ++i) {
    shared->signals.push_back(std::make_unique<asio::cancellation_signal>());
    ++shared->live;
    asio::co_spawn(executor,
                   in_optional(run_attempt(shared, env, attempts.routes[i], attempts.delays[i],
                                           client_name, token)),
                   asio::bind_cancellation_slot(
                       shared->signals.back()->slot(),
                       [shared, i](std::exception_ptr failure,
                                   std::optional<Result<ConnectedRoute, RouteError>> outcome) {
                         --shared->live;
                         if (shared->finished) {
                           shared->wake.cancel();
                           return;
                         }
                         if (failure || !outcome) {
                           // An attempt that ended abnormally only counts as gone.
                           shared->results.push_back(AttemptResult{i, RouteError{}});
                           shared->results.back().index = i | (std::size_t{1} << 63);
                         } else {
                           shared->results.push_back(AttemptResult{i, std::move(*outcome)});
                         }
                         shared->wake.cancel();
                       }));
  }
}

// The race lost: a changed node identity first, then a refused token, else every route tried.
RaceError race_failure(const std::optional<IdentityChanged>& first_refusal, bool token_refused,
                       const std::vector<std::string>& tried) {
  const std::string list = joined(tried);
  if (first_refusal) return RaceError{false, first_refusal->text() + "\nTried:\n" + list};
  if (token_refused) {
    return RaceError{
        true,
        "TOKEN_REFUSED: The nodes that answered refused this profile's token. Pair the profile "
        "again or update its token.\nTried:\n" +
            list};
  }
  return RaceError{false, "failed to connect to any cluster node.\nTried:\n" + list};
}

// What the lost attempts leave behind: the lines of the failure text, and the refusals that
// decide its wording.
struct RaceTally {
  std::vector<std::string> tried;
  std::optional<IdentityChanged> first_refusal;
  bool token_refused = false;
};

std::string elapsed_ms_since(Clock::time_point start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool race_cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// The next attempt's result, or none once the race's time is up or it was cancelled.
asio::awaitable<std::optional<AttemptResult>> next_result(RaceShared& shared,
                                                          Clock::time_point deadline) {
  while (shared.results.empty()) {
    if (Clock::now() >= deadline || race_cancelled(co_await asio::this_coro::cancellation_state))
      co_return std::nullopt;
    shared.wake.expires_at(deadline);
    co_await shared.wake.async_wait(kNoThrow);
  }
  AttemptResult result = std::move(shared.results.front());
  shared.results.pop_front();
  co_return result;
}

void note_failed_route(const AttemptEnv& env, RaceTally& tally, const std::string& label,
                       bool pinned, const RouteError& error, Clock::time_point start) {
  if (env.log) {
    env.log->log(LogLevel::info, kTarget, "connect route failed",
                 {{"address", label},
                  {"pinned", pinned ? "true" : "false"},
                  {"elapsed_ms", elapsed_ms_since(start)},
                  {"error", error.message}});
  }
  if (!tally.first_refusal && error.kind == RouteError::Kind::identity_changed) {
    tally.first_refusal = error.refusal;
  }
  if (error.kind == RouteError::Kind::auth_refused) tally.token_refused = true;
  tally.tried.push_back(
      fmt::format("{}: {} (after {}ms)", label, error.message, elapsed_ms_since(start)));
}

void log_route_won(const AttemptEnv& env, const std::string& label, bool pinned,
                   Clock::time_point start, RouteKind route) {
  if (!env.log) return;
  env.log->log(LogLevel::info, kTarget, "connect race won",
               {{"address", label},
                {"pinned", pinned ? "true" : "false"},
                {"elapsed_ms", elapsed_ms_since(start)},
                {"route", std::string(route_kind_log_name(route))}});
}

// The winner carries the changed identity another route refused, so the user hears of it.
ConnectedRoute with_refusal(const AttemptEnv& env, const std::string& label, ConnectedRoute won,
                            const std::optional<IdentityChanged>& first_refusal) {
  if (first_refusal && env.log) {
    env.log->log(LogLevel::warn, kTarget,
                 "connected over another route after one refused a changed node identity",
                 {{"address", label}, {"refused", first_refusal->address}});
  }
  won.identity_refusal = first_refusal;
  return won;
}

// Every end of the race but the application's lets the attempts it cancelled end first.
asio::awaitable<void> end_attempts(RaceShared& shared) {
  shared.cancel_all();
  co_await wait_for_attempts_to_end(shared.wake, [&shared] { return shared.live; });
}

}  // namespace

asio::awaitable<Result<RaceWin, RaceError>> connect_with_route_race(
    const AttemptEnv& env, std::optional<std::string> client_name,
    std::vector<CandidateRoute> routes, std::string token, RoutesAtOnce at_once) {
  auto executor = co_await asio::this_coro::executor;
  RaceTally tally;
  const RaceAttempts attempts = plan_race_attempts(std::move(routes), tally.tried);
  if (attempts.dropped > 0 && env.log) {
    env.log->log(
        LogLevel::warn, kTarget, "connect: routes past the cap dropped",
        {{"cap", std::to_string(kRoutesTried)}, {"dropped", std::to_string(attempts.dropped)}});
  }
  auto shared = std::make_shared<RaceShared>(executor, at_once);
  std::size_t pinned_remaining = attempts.pinned;
  if (pinned_remaining == 0) shared->release();
  spawn_attempts(executor, shared, env, attempts, client_name, token);

  const auto start = Clock::now();
  const auto deadline = start + kRaceLimit;
  for (std::size_t running = attempts.routes.size(); running > 0; --running) {
    std::optional<AttemptResult> result = co_await next_result(*shared, deadline);
    if (!result) {
      if (race_cancelled(co_await asio::this_coro::cancellation_state)) {
        shared->cancel_all();
        co_return RaceError{false, std::string(kApplicationClosingText)};
      }
      co_await end_attempts(*shared);
      tally.tried.push_back(fmt::format("connection race timed out after {}s", kRaceLimit.count()));
      break;
    }
    if (result->index >> 63) continue;
    const CandidateRoute& route = attempts.routes[result->index];
    const std::string& label = attempts.labels[result->index];
    if (!result->outcome) {
      note_failed_route(env, tally, label, route.pinned, result->outcome.error(), start);
      if (route.pinned && --pinned_remaining == 0) shared->release();
      continue;
    }
    ConnectedRoute won = std::move(*result->outcome);
    log_route_won(env, label, route.pinned, start, won.route);
    co_await end_attempts(*shared);
    co_return RaceWin{label, with_refusal(env, label, std::move(won), tally.first_refusal),
                      route.tunnel ? route.relay_url : std::nullopt};
  }
  shared->finished = true;
  if (attempts.dropped > 0) tally.tried.push_back(routes_dropped_text(attempts.dropped));
  co_return race_failure(tally.first_refusal, tally.token_refused, tally.tried);
}

}  // namespace korvel::app::conn
