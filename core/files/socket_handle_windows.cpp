#include <winsock2.h>

#include "core/files/socket_handle_windows.h"

namespace korvel::files {

void UniqueSocket::close() {
  // A socket is closed by Winsock, never by CloseHandle.
  if (socket_.valid()) (void)::closesocket(win_socket_of(release()));
}

}  // namespace korvel::files
