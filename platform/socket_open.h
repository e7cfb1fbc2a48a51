#pragma once

// How this program's TCP sockets are set up: a socket a library asks this program to open for it
// (libcurl's open-socket callback), made close-on-exec from the start, so that no program started
// meanwhile inherits a connection; and the bound on bytes a peer leaves unacknowledged, which
// every TCP connection either program keeps carries.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "core/files/socket_handle.h"

namespace korvel::platform {

// How long bytes sent on a TCP connection may stay unacknowledged before the kernel ends the
// connection: a peer cut off without a close or a reset (a partition, a machine switched off)
// ends it within this however many pings or keep-alive probes are in flight, instead of after the
// kernel's retransmission limit (about a quarter of an hour with the usual settings). A peer that
// takes nothing (its window shut) counts too, so the bound is well past the 60 s a request waits
// for room: such a request fails in its own words first, and the node has time to catch up.
inline constexpr std::chrono::seconds kUnacknowledgedBytesLimit{180};

// The socket of `family`, `type` and `protocol` as the library names them (the socket(2)
// numbers); invalid when it cannot be made. A TCP socket carries the bound above.
files::UniqueSocket open_socket_for_library(int family, int type, int protocol);

// Sets the bound above on the TCP socket `socket` (connecting, connected or listening: a
// listening socket hands it to what it accepts); false when the system refuses it.
bool bound_unacknowledged_bytes(boost::asio::ip::tcp::socket& socket);

}  // namespace korvel::platform
