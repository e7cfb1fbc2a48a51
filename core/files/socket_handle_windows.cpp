#include <winsock2.h>

#include "core/files/socket_handle_windows.h"

namespace korvel::files {

UniqueSocket& UniqueSocket::operator=(UniqueSocket&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = other.release();
  }
  return *this;
}

UniqueSocket::~UniqueSocket() {
  close();
}

NativeSocket UniqueSocket::release() {
  const NativeSocket socket = socket_;
  socket_ = NativeSocket();
  return socket;
}

void UniqueSocket::close() {
  // A socket is closed by Winsock, never by CloseHandle.
  if (socket_.valid()) (void)::closesocket(win_socket_of(release()));
}

}  // namespace korvel::files
