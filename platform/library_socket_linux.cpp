#include "platform/library_socket.h"

#include <sys/socket.h>

#include "core/files/socket_handle_linux.h"

namespace korvel::platform {

std::intptr_t hand_socket_to_library(files::UniqueSocket socket) {
  return files::fd_of(socket.release());
}

bool library_socket_holds_unread(std::intptr_t number) {
  char first = 0;
  return ::recv(static_cast<int>(number), &first, sizeof first, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace korvel::platform
