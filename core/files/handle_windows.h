#pragma once

// What a handle holds on Windows, for the bodies of the doors alone (core/files/*_windows.cpp and
// platform/): the source check refuses this header above them.

#include <windows.h>

#include <cstdint>

#include "core/files/handle.h"

namespace korvel::files {

struct HandleBody {
  // Both a null handle and INVALID_HANDLE_VALUE (the -1 NativeHandle holds for none) are none.
  static NativeHandle of_handle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return NativeHandle();
    return NativeHandle(reinterpret_cast<std::intptr_t>(handle));
  }
  static HANDLE handle(NativeHandle handle) {
    return reinterpret_cast<HANDLE>(handle.value_);  // NOLINT: the system's own integer form
  }
  static constexpr StopToken stop_of(NativeHandle handle) { return StopToken(handle); }
};

// The HANDLE a handle holds (INVALID_HANDLE_VALUE for none).
inline HANDLE win_handle_of(NativeHandle handle) {
  return HandleBody::handle(handle);
}
inline HANDLE win_handle_of(const UniqueFd& owned) {
  return HandleBody::handle(owned.get());
}
// The event or process a stop token watches (INVALID_HANDLE_VALUE for one that never stops).
inline HANDLE win_handle_of(StopToken stop) {
  return HandleBody::handle(stop.handle());
}

inline NativeHandle handle_of_win(HANDLE handle) {
  return HandleBody::of_handle(handle);
}
// Owns `handle` (null or INVALID_HANDLE_VALUE: none).
inline UniqueFd own_win_handle(HANDLE handle) {
  return UniqueFd(handle_of_win(handle));
}
// The stop a wait watches as ready once `handle` is signalled.
constexpr StopToken stop_token_of(NativeHandle handle) {
  return HandleBody::stop_of(handle);
}

}  // namespace korvel::files
