#pragma once

// A socket handed to a library that takes sockets by the system's number for them (libcurl's
// open-socket callback: an int on POSIX, a SOCKET on Windows).

#include <cstdint>

#include "core/files/socket_handle.h"

namespace korvel::platform {

// The number of `socket`, which is the library's to close from here on; -1 (the system's
// "invalid socket" once converted) when it holds none.
std::intptr_t hand_socket_to_library(files::UniqueSocket socket);

// Whether the library's socket numbered `number` holds bytes that came and were not read yet,
// asked without reading them, waiting or allocating; false when nothing is there, its peer ended
// its side, or the socket has failed.
bool library_socket_holds_unread(std::intptr_t number);

// Whether the peer of the library's socket numbered `number` hung up (ended its side, or the
// connection broke), asked without reading, waiting or allocating. What the peer sent before it
// hung up may still wait unread: a peer that answered and then ended leaves its last answers
// there, as a library that could not take them does. False while the peer holds the connection.
// - Linux: told at once, whatever waits unread.
// - Windows: the system tells a peer's end only once what the peer sent before it has been read
//   (WSAPoll's POLLHUP); until then such a peer is told by its bytes alone.
bool library_socket_peer_hung_up(std::intptr_t number);

}  // namespace korvel::platform
