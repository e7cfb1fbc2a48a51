#pragma once

// The front-end events the application raises itself, by name, grouped by who raises them. The
// events that node messages become are named in their declarations (app/api/gen/node_events.h).

#include <string_view>

namespace korvel::app::app_events {

// The main node connection: its state and round trips as this application sees them, and the
// terminal output it gathers into batches before handing it on.
inline constexpr std::string_view output_batch = "korvel:output-batch";
inline constexpr std::string_view pty_echo_probe = "korvel:pty-echo-probe";
inline constexpr std::string_view connection_rtt = "korvel:connection-rtt";
inline constexpr std::string_view connection_fresh = "korvel:connection-fresh";
inline constexpr std::string_view connection_stale = "korvel:connection-stale";
inline constexpr std::string_view connected = "korvel:connected";
inline constexpr std::string_view disconnected = "korvel:disconnected";

// The connections to other saved profiles: their node messages arrive wrapped with the profile
// they came from, since the front end keeps them apart from the main connection's.
inline constexpr std::string_view profile_event = "korvel:profile-event";
inline constexpr std::string_view profile_disconnected = "korvel:profile-disconnected";

// Transfers and updates the application runs itself (not the node's own streams): progress is
// counted here as the bytes arrive.
inline constexpr std::string_view fs_download_progress = "korvel:fs-download-progress";
inline constexpr std::string_view remote_update_progress = "korvel:remote-update-progress";

// The desktop shell: windows torn out of the main one, notification clicks and requests to open
// something that reach the application from outside.
inline constexpr std::string_view detached_window_opened = "korvel:detached-window-opened";
inline constexpr std::string_view detached_window_returned = "korvel:detached-window-returned";
inline constexpr std::string_view detached_window_updated = "korvel:detached-window-updated";
inline constexpr std::string_view detached_window_closed = "korvel:detached-window-closed";
inline constexpr std::string_view torn_out_show_session = "korvel:torn-out-show-session";
inline constexpr std::string_view notification_activated = "korvel:notification-activated";
inline constexpr std::string_view shell_open = "korvel:shell-open";

}  // namespace korvel::app::app_events
