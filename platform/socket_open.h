#pragma once

// A socket a library asks this program to open for it (libcurl's open-socket callback), made
// close-on-exec from the start, so that no program started meanwhile inherits a connection.

#include "core/files/os_error.h"

namespace korvel::platform {

// The socket of `family`, `type` and `protocol` as the library names them (the socket(2)
// numbers); invalid when it cannot be made.
files::UniqueFd open_socket_for_library(int family, int type, int protocol);

}  // namespace korvel::platform
