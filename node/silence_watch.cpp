/*
 * A timer that ticks each second compares the steady clock with the last sign of life, then pings,
 * closes the socket or just arms the next tick. The state sits in a shared block held by the
 * watch, its queued tick and a ping in flight, so a handler that outlives the watch can still read
 * it. The stream reports messages through note_message(), while pongs are noticed by polling the
 * socket's counter.
 */
#include "node/silence_watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <exception>

namespace korvel::node {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kPingPayload = "korvel-stream-alive";
}  // namespace

struct SilenceWatch::Shared {
  explicit Shared(net::WebSocket& socket) : socket(socket) {}
  net::WebSocket& socket;
  Clock::time_point last_sign = Clock::now();
  Clock::time_point last_ping = Clock::now();
  Clock::time_point due{};
  // Starts from the socket's present count, so pongs from before the watch are no sign of life.
  std::uint64_t pongs = socket.pongs_received();
  bool pinging = false;
  bool silent = false;
  // Cleared when the watch ends, so that a tick already queued touches nothing.
  bool active = true;
};

namespace {
asio::awaitable<void> await_ping(asio::awaitable<Status<net::WsError>> ping,
                                 std::shared_ptr<SilenceWatch::Shared> shared) {
  (void)co_await std::move(ping);
  // Reached whether the ping was sent or failed, as its result is dropped; a failed ping therefore
  // does not block later ones.
  shared->pinging = false;
}
}  // namespace

SilenceWatch::SilenceWatch(NodeConnection& node)
    : shared_(std::make_shared<Shared>(node.socket())), timer_(node.socket().get_executor()) {
  arm();
}

SilenceWatch::~SilenceWatch() {
  // Cancelling cannot recall a handler already queued with success; this flag makes it return
  // before it touches `this`.
  shared_->active = false;
  timer_.cancel();
}

void SilenceWatch::arm() {
  shared_->due = Clock::now() + kTick;
  timer_.expires_at(shared_->due);
  // While the watch is active it is alive, and the handler may re-arm its timer.
  timer_.async_wait([this, shared = shared_](const boost::system::error_code& ec) {
    if (ec || !shared->active) return;
    const auto now = Clock::now();
    // Must come before the silence test: a tick due at second 5 that runs at second 60 is 55 s
    // late, so the silence is counted from 60 instead of closing the connection.
    if (now - shared->due > kTick) shared->last_sign = now;
    if (const std::uint64_t pongs = shared->socket.pongs_received(); pongs != shared->pongs) {
      shared->pongs = pongs;
      shared->last_sign = now;
    }
    if (now - shared->last_sign >= kSilenceLimit) {
      shared->silent = true;
      shared->socket.close_now();
      // Not armed again: once silent, the watch stays so.
      return;
    }
    // With no sign since second 0, and each ping sent in time, pings go out near seconds 10, 20
    // and 30 and the close comes near 40.
    if (now - shared->last_sign >= kPingAfter && now - shared->last_ping >= kPingAfter &&
        !shared->pinging) {
      shared->pinging = true;
      shared->last_ping = now;
      // The ping's operation holds the socket's own state, so it may end after the watch.
      asio::co_spawn(timer_.get_executor(),
                     await_ping(shared->socket.send_ping(kPingPayload), shared), asio::detached);
    }
    arm();
  });
}

void SilenceWatch::note_message() {
  shared_->last_sign = Clock::now();
}

bool SilenceWatch::silent() const {
  return shared_->silent;
}

Error SilenceWatch::silence_error() {
  return Error{fmt::format(
      "the node has sent nothing for {} seconds, not even an answer to a ping: the connection is "
      "taken as lost",
      kSilenceLimit.count())};
}

}  // namespace korvel::node
