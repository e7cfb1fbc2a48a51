#include <unistd.h>

#include "core/files/socket_handle_linux.h"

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
  if (socket_.valid()) (void)::close(fd_of(release()));
}

}  // namespace korvel::files
