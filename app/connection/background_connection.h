#pragma once

// Connections to the nodes of other saved profiles: opening one (with the refused-token back-off),
// the loop that turns the messages their declared rows name into app_events::profile_event and
// reports the end as app_events::profile_disconnected, and the liveness that judges each: a node
// silent past the bound has its connection ended, its place freed and its end reported.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/connect_operation.h"
#include "core/result/result.h"
#include "protocol/app_records.h"

namespace korvel::app::conn {

struct BackgroundRequest {
  ConnectRequest connect;  // its profile name is the background profile's
  bool force = false;
};

Result<proto::NodeConnectionSummary> connect_background_profile(const ConnectContext& context,
                                                                BackgroundRequest request);

// The credentials a background attempt presents, as one number that is equal only for equal
// credentials (an absent cluster token differs from an empty one).
std::uint64_t credential_fingerprint(const std::string& token,
                                     const std::optional<std::string>& cluster_token);

// "... Next automatic try in {} min.": a remaining wait rounded up to whole minutes.
std::uint64_t backoff_minutes(std::chrono::steady_clock::duration left);

}  // namespace korvel::app::conn
