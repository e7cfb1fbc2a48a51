#pragma once

// What a handle holds on Linux, for the bodies of the doors alone (core/files/*_linux.cpp and
// platform/): the source check refuses this header above them.

#include "core/files/handle.h"

namespace korvel::files {

struct HandleBody {
  static constexpr NativeHandle of_fd(int fd) {
    return NativeHandle(fd < 0 ? NativeHandle::kNone : fd);
  }
  static constexpr int fd(NativeHandle handle) { return static_cast<int>(handle.value_); }
  static constexpr StopToken stop_of(NativeHandle handle) { return StopToken(handle); }
};

// The descriptor a handle holds (-1 for none).
constexpr int fd_of(NativeHandle handle) {
  return HandleBody::fd(handle);
}
inline int fd_of(const UniqueFd& owned) {
  return HandleBody::fd(owned.get());
}
// The descriptor a stop token watches (-1 for one that never stops).
constexpr int fd_of(StopToken stop) {
  return HandleBody::fd(stop.handle());
}

constexpr NativeHandle handle_of_fd(int fd) {
  return HandleBody::of_fd(fd);
}
// Owns `fd` (a negative one: none).
inline UniqueFd own_fd(int fd) {
  return UniqueFd(handle_of_fd(fd));
}
// The stop a wait watches as ready once `handle` is readable.
constexpr StopToken stop_token_of(NativeHandle handle) {
  return HandleBody::stop_of(handle);
}
constexpr StopToken stop_token_of_fd(int fd) {
  return stop_token_of(handle_of_fd(fd));
}

}  // namespace korvel::files
