#pragma once

// How a node connection is judged alive, one mechanism and one rule for every connection either
// kind of owner keeps (the current one, the background ones; over a plain, a TLS or a tunnel
// route): it pings the node every 15 seconds (each ping from the end of the last, so one ping
// after the program was frozen) and watches the pongs on the socket. The silence is judged at the
// moment it passes a bound, not at the next ping, so the same silence is told at the same moment
// whatever ended the answers: a node silent for more than 30 seconds is stale (the owner is told
// then, at every ping while it lasts, and once a pong comes), and one silent for more than 90
// seconds is given up: the connection is ended, its reader finding the reason in `given_up()`.
// The liveness ends with its owner's `stop()`, or by itself once it gave up or its writer is
// gone; no connection's loop pings by itself.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/log/peer_log.h"

namespace korvel::net {
class WebSocket;
}

namespace korvel::app::conn {

class NodeClient;

inline constexpr std::chrono::seconds kPingInterval{15};
// Silences on the steady clock; exactly the bound is still within it.
inline constexpr std::int64_t kStaleAfterMs = 30000;
// Past the longest a request waits for room on the connection (60 s), so that a node slow to take
// a large request fails that request in its own words before its connection is given up.
inline constexpr std::int64_t kGiveUpAfterMs = 90000;

// What the liveness tells its owner, on the socket's executor; any may be empty.
struct LivenessReports {
  // Once the node has been silent past the stale bound, and at every ping while it stays so.
  std::function<void(std::int64_t gap_ms)> stale;
  // Once, when the node answers after it was stale: with the gap when a ping's moment found it
  // answering again, without when a pong did.
  std::function<void(std::optional<std::int64_t> gap_ms)> fresh;
  // The round trip of a ping of this liveness, as its pong came.
  std::function<void(std::chrono::nanoseconds)> round_trip;
};

struct LivenessSetup {
  PeerLog log;
  // Where its lines go: the owner's.
  std::string_view log_target;
  std::chrono::steady_clock::duration interval = kPingInterval;
  std::int64_t stale_after_ms = kStaleAfterMs;
  std::int64_t give_up_after_ms = kGiveUpAfterMs;
};

class Liveness {
 public:
  struct State;

  // Starts judging the connection of `socket`, whose writer is `client`; the node counts as lively
  // from now. Watches the socket's control frames (no other observer is kept).
  static std::shared_ptr<Liveness> start(std::shared_ptr<net::WebSocket> socket,
                                         std::shared_ptr<NodeClient> client, LivenessSetup setup,
                                         LivenessReports reports);
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  // The owner's end of the connection: no ping, judgement or report after it; from any thread,
  // any number of times, while the connection's runtime runs (the owner stops it in its own end,
  // before the runtime's).
  void stop();
  // "connection lost: no answer from the node for N s" once it gave the connection up; read on
  // the socket's executor (by the reader, once its read failed).
  std::optional<std::string> given_up() const;

 private:
  explicit Liveness(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace korvel::app::conn
