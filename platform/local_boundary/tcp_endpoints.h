#pragma once

// The forms of a TCP endpoint (socket_owner.h) every body of the owner's door reads the system's
// answers in: an IPv4 address kept IPv4-mapped, and which listeners a connection to a loopback
// address reaches.

#include <cstdint>

#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

// An IPv4 address and port, kept IPv4-mapped; whether an endpoint is one.
TcpEndpoint ipv4_endpoint(const std::uint8_t (&bytes)[4], std::uint16_t port);
bool is_mapped_ipv4(const TcpEndpoint& endpoint);

// Whether a listener bound to `endpoint` is reached by a connection to a loopback address: it is
// bound to a loopback address or to any address.
bool reachable_from_loopback(const TcpEndpoint& endpoint);

}  // namespace korvel::platform::local_boundary
