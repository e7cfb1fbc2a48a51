#pragma once

// What a socket holds on Windows, for the bodies of the doors alone (core/files/*_windows.cpp
// and platform/): the source check refuses this header above them. A SOCKET is an unsigned
// number whose "no socket" (INVALID_SOCKET) has all bits set, which the -1 of NativeSocket is.

#include <winsock2.h>

#include <cstdint>

#include "core/files/socket_handle.h"

namespace korvel::files {

struct SocketBody {
  static NativeSocket of_win(SOCKET socket) {
    if (socket == INVALID_SOCKET) return NativeSocket();
    return NativeSocket(static_cast<std::intptr_t>(socket));
  }
  static SOCKET win(NativeSocket socket) {
    return socket.valid() ? static_cast<SOCKET>(socket.value_) : INVALID_SOCKET;
  }
};

// The SOCKET a socket holds (INVALID_SOCKET for none).
inline SOCKET win_socket_of(NativeSocket socket) {
  return SocketBody::win(socket);
}
inline SOCKET win_socket_of(const UniqueSocket& owned) {
  return SocketBody::win(owned.get());
}

inline NativeSocket socket_of_win(SOCKET socket) {
  return SocketBody::of_win(socket);
}
// Owns `socket` (INVALID_SOCKET: none).
inline UniqueSocket own_socket(SOCKET socket) {
  return UniqueSocket(socket_of_win(socket));
}

}  // namespace korvel::files
