#pragma once

// Winsock started once for the bodies that call it without Asio (which starts it for its own
// sockets): every call of a socket's needs WSAStartup first, and the count it keeps is never
// given back, as the process keeps sockets until its end.

#include <winsock2.h>

namespace korvel::platform::detail {

// Whether Winsock is started; the first call starts it.
inline bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace korvel::platform::detail
