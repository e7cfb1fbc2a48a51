#include "platform/library_socket.h"

#include "core/files/socket_handle_linux.h"

namespace korvel::platform {

std::intptr_t hand_socket_to_library(files::UniqueSocket socket) {
  return files::fd_of(socket.release());
}

}  // namespace korvel::platform
