#pragma once

// Multicast DNS through the machine's Avahi daemon: the node services announced on the local
// network within a deadline.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/discovery/findings.h"

namespace korvel::app::discovery {

inline constexpr std::chrono::seconds kMdnsBrowseLimit{3};

// Browses "_olmet._tcp.local." and "_korvel._tcp.local." until the deadline (or, within a
// twentieth of a second, until `stopped` is set) and answers every service instance that
// resolved, with all the addresses it resolved to. Blocking. None when no Avahi daemon answers.
std::optional<std::vector<MdnsService>> browse_node_services(
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stopped = nullptr);

}  // namespace korvel::app::discovery
