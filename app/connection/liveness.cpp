#include "app/connection/liveness.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/connection/node_client.h"
#include "app/connection/periodic_tick.h"
#include "core/asio_helpers.h"
#include "core/secure_random.h"
#include "net/websocket.h"

namespace korvel::app::conn {

namespace asio = boost::asio;

// Touched only on the socket's executor, but for `stop`'s post.
struct Liveness::State {
  State(asio::any_io_executor executor, std::shared_ptr<net::WebSocket> socket,
        std::shared_ptr<NodeClient> client, LivenessSetup setup, LivenessReports reports)
      : timer(executor),
        socket(std::move(socket)),
        client(std::move(client)),
        setup(std::move(setup)),
        reports(std::move(reports)),
        last_pong_ms(steady_ms()) {}

  asio::steady_timer timer;
  std::weak_ptr<net::WebSocket> socket;
  std::shared_ptr<NodeClient> client;
  const LivenessSetup setup;
  const LivenessReports reports;
  std::int64_t last_pong_ms;
  bool stale = false;
  bool ended = false;
  std::optional<std::string> given_up;

  void log(LogLevel level, std::string_view message,
           std::initializer_list<LogField> fields = {}) const {
    setup.log.log(level, setup.log_target, message, fields);
  }

  // No ping, judgement or report after this; the socket's pongs go unwatched.
  void end() {
    if (ended) return;
    ended = true;
    timer.cancel();
    if (auto alive = socket.lock()) alive->observe_control_frames({});
  }
};

namespace {

using State = Liveness::State;

void watch_control_frames(const std::shared_ptr<State>& state) {
  auto socket = state->socket.lock();
  if (!socket) return;
  // The socket keeps its observer: a weak hold, so that the two do not keep each other.
  socket->observe_control_frames(
      [weak = std::weak_ptr<State>(state)](net::ControlKind kind, std::string_view payload) {
        auto state = weak.lock();
        if (!state || state->ended) return;
        const std::int64_t now = steady_ms();
        state->client->note_frame(now);
        // The WebSocket layer has answered a ping already, inside the read that met it.
        if (kind != net::ControlKind::pong) return;
        if (auto rtt = state->client->take_ping_rtt(payload); rtt && state->reports.round_trip) {
          state->reports.round_trip(*rtt);
        }
        state->last_pong_ms = now;
        if (std::exchange(state->stale, false) && state->reports.fresh) state->reports.fresh({});
      });
}

// The connection is given up: the socket closes, and its reader, whose read fails, finds why.
void give_up(State& state, std::int64_t gap_ms) {
  state.given_up = fmt::format("connection lost: no answer from the node for {} s", gap_ms / 1000);
  state.log(LogLevel::warn, "ws: no answer from the node - giving the connection up",
            {{"gap_ms", std::to_string(gap_ms)}});
  auto socket = state.socket.lock();
  state.end();
  if (socket) socket->close_now();
}

// Queues one ping, waiting for room on the priority lane without holding the network thread;
// false once the writer is gone or the liveness ended meanwhile.
asio::awaitable<bool> ping(State& state) {
  std::array<std::uint8_t, 16> payload{};
  crypto::random_bytes(payload);
  for (;;) {
    auto sent = state.client->try_send_priority(
        WsItem{WsItem::Kind::ping, std::string(payload.begin(), payload.end())});
    if (!sent) {
      state.log(LogLevel::debug, "ws: ping failed, exiting task",
                {{"error", sent.error().message}});
      co_return false;
    }
    if (*sent) break;
    state.timer.expires_after(std::chrono::milliseconds(5));
    co_await state.timer.async_wait(kNoThrow);
    if (state.ended) co_return false;
  }
  state.log(LogLevel::debug, "ws: ping sent");
  co_return true;
}

std::int64_t interval_ms(const State& state) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(state.setup.interval).count();
}

// The next moment the silence passes a bound: the stale one, then the end.
std::int64_t next_bound(const State& state) {
  const std::int64_t bound =
      state.stale ? state.setup.give_up_after_ms : state.setup.stale_after_ms;
  return state.last_pong_ms + bound + 1;
}

asio::awaitable<void> judge(std::shared_ptr<State> state) {
  watch_control_frames(state);
  const std::int64_t interval = interval_ms(*state);
  std::int64_t next_ping = steady_ms() + interval;
  while (!state->ended) {
    const std::int64_t due = std::min(next_ping, next_bound(*state));
    const Tick tick = co_await wake_at(state->timer, due, std::chrono::milliseconds(interval));
    if (state->ended) co_return;
    const std::int64_t now = steady_ms();
    if (tick == Tick::after_a_freeze) {
      // The silence was the program's own, and the pong the node sent meanwhile is still unread:
      // the node has one ping's interval from now to answer before it counts as silent.
      state->log(LogLevel::info, "ws: the program was not running for a while - pinging again",
                 {{"gap_ms", std::to_string(now - state->last_pong_ms)}});
      state->last_pong_ms =
          std::max(state->last_pong_ms, now + interval - state->setup.stale_after_ms);
      next_ping = now;
    }
    const std::int64_t gap = now - state->last_pong_ms;
    if (gap > state->setup.give_up_after_ms) {
      give_up(*state, gap);
      co_return;
    }
    const bool ping_due = now >= next_ping;
    if (gap > state->setup.stale_after_ms) {
      if ((!std::exchange(state->stale, true) || ping_due) && state->reports.stale)
        state->reports.stale(gap);
    } else if (ping_due && std::exchange(state->stale, false) && state->reports.fresh) {
      state->reports.fresh(gap);
    }
    if (!ping_due) continue;
    if (!co_await ping(*state)) break;
    next_ping = steady_ms() + interval;
  }
  state->end();
}

}  // namespace

Liveness::Liveness(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<Liveness> Liveness::start(std::shared_ptr<net::WebSocket> socket,
                                          std::shared_ptr<NodeClient> client, LivenessSetup setup,
                                          LivenessReports reports) {
  auto executor = socket->get_executor();
  auto state = std::make_shared<State>(executor, std::move(socket), std::move(client),
                                       std::move(setup), std::move(reports));
  asio::co_spawn(executor, judge(state), asio::detached);
  return std::shared_ptr<Liveness>(new Liveness(std::move(state)));
}

void Liveness::stop() {
  asio::post(state_->timer.get_executor(), [state = state_] { state->end(); });
}

std::optional<std::string> Liveness::given_up() const {
  return state_->given_up;
}

}  // namespace korvel::app::conn
