#pragma once

// What a socket holds on Windows, for the bodies of the doors alone (core/files/*_windows.cpp and
// platform/): the source check refuses this header above them.

#include <winsock2.h>

#include <cstdint>

#include "core/files/socket_handle.h"

namespace korvel::files {

struct SocketBody {
  // INVALID_SOCKET has all bits set: the -1 NativeSocket holds for none.
  static constexpr NativeSocket of_socket(SOCKET socket) {
    return NativeSocket(socket == INVALID_SOCKET ? NativeSocket::kNone
                                                 : static_cast<std::intptr_t>(socket));
  }
  static constexpr SOCKET socket(NativeSocket socket) {
    return socket.valid() ? static_cast<SOCKET>(socket.value_) : INVALID_SOCKET;
  }
};

// The SOCKET a socket holds (INVALID_SOCKET for none).
constexpr SOCKET win_socket_of(NativeSocket socket) {
  return SocketBody::socket(socket);
}
inline SOCKET win_socket_of(const UniqueSocket& owned) {
  return SocketBody::socket(owned.get());
}

constexpr NativeSocket socket_of_win(SOCKET socket) {
  return SocketBody::of_socket(socket);
}
// Owns `socket` (INVALID_SOCKET: none).
inline UniqueSocket own_win_socket(SOCKET socket) {
  return UniqueSocket(socket_of_win(socket));
}

}  // namespace korvel::files
