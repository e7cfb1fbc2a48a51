#pragma once

// What a socket holds on Linux, for the bodies of the doors alone (core/files/*_linux.cpp and
// platform/): the source check refuses this header above them.

#include "core/files/socket_handle.h"

namespace korvel::files {

struct SocketBody {
  static constexpr NativeSocket of_fd(int fd) {
    return NativeSocket(fd < 0 ? NativeSocket::kNone : fd);
  }
  static constexpr int fd(NativeSocket socket) { return static_cast<int>(socket.value_); }
};

// The descriptor a socket holds (-1 for none).
constexpr int fd_of(NativeSocket socket) {
  return SocketBody::fd(socket);
}
inline int fd_of(const UniqueSocket& owned) {
  return SocketBody::fd(owned.get());
}

constexpr NativeSocket socket_of_fd(int fd) {
  return SocketBody::of_fd(fd);
}
// Owns the socket `fd` (a negative one: none).
inline UniqueSocket own_socket(int fd) {
  return UniqueSocket(socket_of_fd(fd));
}

}  // namespace korvel::files
