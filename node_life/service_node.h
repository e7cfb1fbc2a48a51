#pragma once

// The local node as the account's service, the steps both programs take on it: its registration
// (the unit that starts it at log-in), its start through the service backend with the wait until
// it answers, and its stop, which also ends a node of the same folder that no backend knows (one
// an earlier release started by itself). The callers hold the node folder's turn (node_life.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/files/process_id.h"
#include "core/result/result.h"
#include "node_life/node_life.h"
#include "platform/processes.h"
#include "platform/service.h"

namespace korvel::node_life {

inline constexpr const char* kNodeServiceName = "korveld";
// How long a started node has to answer on its port.
inline constexpr std::chrono::seconds kAnswerLimit{10};
// How long a node asked to end has before it is killed, and then again to be gone.
inline constexpr std::chrono::seconds kEndGrace{5};

// The unit that runs DIR's program on DIR's settings, started at log-in (Windows: the sign-in Run
// value). Error: "adding the daemon to the log-in autostart: {cause}" (Windows: "… to the sign-in
// Run key: …").
Status<> register_service_node(const std::filesystem::path& dir,
                               platform::ServiceBackend& services);
// The unit goes (none is no failure). Error: "removing the daemon from the log-in autostart:
// {cause}" (Windows: "… from the sign-in Run key: …").
Status<> unregister_service_node(platform::ServiceBackend& services);

// Whether a node answers on 127.0.0.1:`port` now.
bool node_answers(std::uint16_t port);

// Starts the registered service and waits, pausing, until the node answers on its port. Error:
// the backend's, or "the local node's service was started but did not answer on
// 127.0.0.1:{port} within 10 s".
Status<> start_service_node(platform::ServiceBackend& services, std::uint16_t port,
                            const Pause& pause);

// The processes of this account that run DIR's node program on DIR's settings: "--config" and
// the settings' path among their arguments, and the program (as started, or the file it runs)
// DIR's.
std::vector<platform::ProcessEntry> node_process_entries(const std::filesystem::path& dir);
// Their numbers.
std::vector<files::ProcessId> node_processes(const std::filesystem::path& dir);

// Stops the service's node: through the backend, then each of node_processes(dir) still there.
// Only while the record says service (no desktop runs a child of DIR then). Error: the
// backend's, or "the local node's process {pid} does not end".
Status<> stop_service_node(const std::filesystem::path& dir, platform::ServiceBackend& services);

}  // namespace korvel::node_life
