// The ownership of a socket, the same on every system; its body closes it as the system does.

#include "core/files/socket_handle.h"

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

}  // namespace korvel::files
