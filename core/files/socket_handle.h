#pragma once

// The system's sockets as the programs hold them: a type of their own beside the handles of
// handle.h, since on Windows a socket is no handle (closesocket closes it, WSAPoll waits on it),
// so that a file's handle can never be given where a socket is wanted, nor the reverse. Opaque
// above the bodies that make and use them (socket_handle_linux.h on Linux).

#include <cstdint>

namespace korvel::files {

// The system's socket: a descriptor on POSIX, a SOCKET on Windows. Only the bodies see what it
// holds.
class NativeSocket {
 public:
  constexpr NativeSocket() = default;
  constexpr bool valid() const { return value_ != kNone; }
  friend constexpr bool operator==(NativeSocket, NativeSocket) = default;

 private:
  friend struct SocketBody;
  // -1 on POSIX; INVALID_SOCKET (all bits set) on Windows.
  static constexpr std::intptr_t kNone = -1;
  constexpr explicit NativeSocket(std::intptr_t value) : value_(value) {}

  std::intptr_t value_ = kNone;
};

// A socket this program owns: closed, as the system closes sockets, when it goes out of scope.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(NativeSocket socket) : socket_(socket) {}
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept;
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket();

  NativeSocket get() const { return socket_; }
  bool valid() const { return socket_.valid(); }
  // The socket, no longer owned here.
  NativeSocket release();
  // Closes now.
  void close();

 private:
  NativeSocket socket_;
};

}  // namespace korvel::files
