#include <winsock2.h>

#include "platform/library_socket.h"

#include "core/files/socket_handle_windows.h"

namespace korvel::platform {

std::intptr_t hand_socket_to_library(files::UniqueSocket socket) {
  // INVALID_SOCKET, all bits set, is -1 as a signed number.
  return static_cast<std::intptr_t>(files::win_socket_of(socket.release()));
}

bool library_socket_holds_unread(std::intptr_t number) {
  u_long waiting = 0;
  return ::ioctlsocket(static_cast<SOCKET>(number), FIONREAD, &waiting) == 0 && waiting > 0;
}

bool library_socket_peer_hung_up(std::intptr_t number) {
  // A stream whose peer ended it, or that broke, is told POLLHUP once what came before is read.
  WSAPOLLFD asked{static_cast<SOCKET>(number), POLLRDNORM, 0};
  return ::WSAPoll(&asked, 1, 0) > 0 && (asked.revents & POLLHUP) != 0;
}

}  // namespace korvel::platform
