#pragma once

// Whether something on this machine takes a connection on a port: a connect to 127.0.0.1 that
// gives up at a deadline, so that a port nothing answers on (a firewall that drops, a listener
// that never accepts) cannot hold the caller.

#include <chrono>
#include <cstdint>

#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

// A socket connected to 127.0.0.1:`port` by `deadline`, non-blocking and close-on-exec. The error
// is "cannot open a socket", "connection refused" (the port answered with a refusal) or "no answer
// on the port" (nothing by the deadline).
Result<files::UniqueFd> connect_loopback(std::uint16_t port,
                                         std::chrono::steady_clock::time_point deadline);

}  // namespace korvel::platform
