#pragma once

// The front-end events the application raises itself about its node connection, by name. The
// events that node messages become are named in their declarations (app/api/gen/node_events.h).

#include <string_view>

namespace korvel::app::app_events {

inline constexpr std::string_view output_batch = "korvel:output-batch";
inline constexpr std::string_view pty_echo_probe = "korvel:pty-echo-probe";
inline constexpr std::string_view connection_rtt = "korvel:connection-rtt";
inline constexpr std::string_view connection_fresh = "korvel:connection-fresh";
inline constexpr std::string_view connection_stale = "korvel:connection-stale";
inline constexpr std::string_view disconnected = "korvel:disconnected";

}  // namespace korvel::app::app_events
