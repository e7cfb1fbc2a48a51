#pragma once

// What a handle holds on Windows, for the bodies of the doors alone (core/files/*_windows.cpp and
// platform/): the source check refuses this header above them. A HANDLE is a pointer; both of
// the system's "no handle" values (null, which most calls give on failure, and
// INVALID_HANDLE_VALUE, which the file calls give) are held as none.

#include <windows.h>

#include <cstdint>

#include "core/files/handle.h"

namespace korvel::files {

struct HandleBody {
  static NativeHandle of_win(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return NativeHandle();
    return NativeHandle(reinterpret_cast<std::intptr_t>(handle));
  }
  static HANDLE win(NativeHandle handle) {
    return handle.valid() ? reinterpret_cast<HANDLE>(handle.value_) : INVALID_HANDLE_VALUE;
  }
  static constexpr StopToken stop_of(NativeHandle handle) { return StopToken(handle); }
};

// The HANDLE a handle holds (INVALID_HANDLE_VALUE for none).
inline HANDLE win_handle_of(NativeHandle handle) {
  return HandleBody::win(handle);
}
inline HANDLE win_handle_of(const UniqueFd& owned) {
  return HandleBody::win(owned.get());
}
// The HANDLE a stop token waits on (INVALID_HANDLE_VALUE for one that never stops).
inline HANDLE win_handle_of(StopToken stop) {
  return HandleBody::win(stop.handle());
}

inline NativeHandle handle_of_win(HANDLE handle) {
  return HandleBody::of_win(handle);
}
// Owns `handle` (null or INVALID_HANDLE_VALUE: none).
inline UniqueFd own_handle(HANDLE handle) {
  return UniqueFd(handle_of_win(handle));
}
// The stop a wait watches as ready once `handle` is signalled.
constexpr StopToken stop_token_of(NativeHandle handle) {
  return HandleBody::stop_of(handle);
}

}  // namespace korvel::files
