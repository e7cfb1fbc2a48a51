#pragma once

// Every route of a node tried together: one attempt per distinct route on a staggered start,
// preferred routes ahead of fallback ones; the first that connects and authenticates wins and
// the others are cancelled. Failing that, one text that lists every route tried and why.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/route_attempt.h"
#include "app/connection/route_limits.h"

namespace korvel::app::conn {

inline constexpr std::chrono::seconds kRaceLimit{45};
inline constexpr std::chrono::seconds kFallbackHold{8};
inline constexpr std::chrono::milliseconds kStagger{300};
inline constexpr std::chrono::milliseconds kDirectAfterTunnels{500};

struct CandidateRoute {
  bool tunnel = false;
  std::string address;              // direct route: as written
  std::optional<NodeAddress> node;  // direct route: `address` read once; none when invalid
  std::string endpoint_id;          // tunnel route
  std::optional<std::string> relay_url;
  std::optional<std::string> identity_pin;
  bool pinned = true;
  // Direct route: over TLS also to a host on this machine (the profile's use_tls, "wss://").
  bool tls = false;
};

// One delay per candidate of each list, in list order (`*_fallback[i]`: not pinned).
struct StartPlan {
  std::vector<std::chrono::nanoseconds> tunnel;
  std::vector<std::chrono::nanoseconds> direct;
};
StartPlan plan_route_start_delays(const std::vector<bool>& tunnel_fallback,
                                  const std::vector<bool>& direct_fallback);

struct RaceWin {
  std::string label;
  ConnectedRoute route;
  // The relay the winning tunnel route went by, when it named one.
  std::optional<std::string> relay_url;
};

// Kinds of a failed race the connect operation tells apart.
struct RaceError {
  bool token_refused = false;
  std::string message;
};

boost::asio::awaitable<Result<RaceWin, RaceError>> connect_with_route_race(
    const AttemptEnv& env, std::optional<std::string> client_name,
    std::vector<CandidateRoute> routes, std::string token, RoutesAtOnce at_once);

}  // namespace korvel::app::conn
