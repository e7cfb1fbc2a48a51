#include "platform/library_socket.h"

#include "core/files/socket_handle_windows.h"

namespace korvel::platform {

std::intptr_t hand_socket_to_library(files::UniqueSocket socket) {
  // INVALID_SOCKET, all bits set, is -1 as a signed number.
  return static_cast<std::intptr_t>(files::win_socket_of(socket.release()));
}

}  // namespace korvel::platform
