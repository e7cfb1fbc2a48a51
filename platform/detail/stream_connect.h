#pragma once

// What the loopback probe's rules (loopback_probe.cpp) ask of a system's body: a socket, its
// connect begun, the connect's end, and a listen tried. The address is read and every word is
// said in the portable source.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "core/files/socket_handle.h"
#include "core/numeric_address.h"

namespace korvel::platform::detail {

// The system's socket address of `address` and `port`, of the address's family.
boost::asio::ip::tcp::endpoint socket_endpoint(const NumericAddress& address, std::uint16_t port);

// How a connect stands, read from the system's error by one rule of the body's, the same for
// the connect's own answer and for the socket's error once the connect has ended: a system may
// say a refusal at once or only after saying the connect would block.
enum class ConnectState {
  connected,  // done
  under_way,  // to be waited for: the socket becomes writable when it ends
  refused,    // the port refused it (nothing listens there)
  failed,     // the system refused it for another reason (no route, no such address)
  no_socket,  // no socket could be opened
};
struct StartedConnect {
  files::UniqueSocket socket;
  ConnectState state = ConnectState::no_socket;
};
// A non-blocking socket no child inherits (on Windows an overlapped one, so that Asio may take it
// too), its connect to `to` begun.
StartedConnect start_connect(const boost::asio::ip::tcp::endpoint& to);

// Once the socket is writable: how its connect ended (the socket's own error), connected,
// refused or failed.
ConnectState connect_end(const files::UniqueSocket& socket);

// Whether a listening IPv4 socket on `at` can be made now; it is closed again at once. On Windows
// it is bound exclusively (SO_EXCLUSIVEADDRUSE), so that a socket of another account bound with
// SO_REUSEADDR cannot share the port with it, and the answer is what a listen of this program's
// would meet.
bool listen_possible(const boost::asio::ip::tcp::endpoint& at);

}  // namespace korvel::platform::detail
