#pragma once

// Whether something on this machine takes a connection on a port, and whether this program could
// listen on one: a connect that gives up at a deadline, so that a port nothing answers on (a
// firewall that drops, a listener that never accepts) cannot hold the caller, and a listen that
// is closed again at once.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/files/socket_handle.h"
#include "core/result/result.h"

namespace korvel::platform {

// A socket connected to 127.0.0.1:`port` by `deadline`, non-blocking and close-on-exec. The error
// is "cannot open a socket", "connection refused" (the port answered with a refusal),
// "cannot connect to the port" (the system refused the connect for another reason: no route, no
// such address) or "no answer on the port" (nothing by the deadline); a refusal or a failure
// reads the same whether the system says it at the connect or after saying it would block.
Result<files::UniqueSocket> connect_loopback(std::uint16_t port,
                                             std::chrono::steady_clock::time_point deadline);

// The same to a numeric IPv4 or IPv6 address, never looked up (a name server's silence has no
// deadline here), read by the one rule of core/numeric_address.h on every system: "not a numeric
// address" for any other text.
Result<files::UniqueSocket> connect_numeric_address(std::string_view address, std::uint16_t port,
                                                    std::chrono::steady_clock::time_point deadline);

// The first step of that connect, for a caller that waits in its own way (one that also ends at
// a signal): a non-blocking, close-on-exec socket whose connect is under way or done. The caller
// waits until it is writable, then asks connect_result.
Result<files::UniqueSocket> begin_connect(std::string_view address, std::uint16_t port);
// Its errors are those of the connect above before the wait. Once the socket is writable: whether
// it connected, else "connection refused" or "cannot connect to the port" as above.
Status<> connect_result(const files::UniqueSocket& socket);

enum class ListenOn {
  loopback,     // 127.0.0.1
  any_address,  // 0.0.0.0, as a node bound to every address listens
};

// Whether a listening socket on `port` can be made now (nothing holds it); it is closed again.
bool can_listen_on(std::uint16_t port, ListenOn where);

}  // namespace korvel::platform
