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

}  // namespace korvel::platform
