#include "platform/library_socket.h"

#include <poll.h>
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

bool library_socket_peer_hung_up(std::intptr_t number) {
  // The peer's end of its writing (POLLRDHUP) or of the whole connection (POLLHUP), at once.
  pollfd asked{static_cast<int>(number), POLLRDHUP, 0};
  return ::poll(&asked, 1, 0) > 0 && (asked.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace korvel::platform
