#pragma once

// What a handle holds on Windows (a HANDLE), for the bodies of the doors alone
// (core/files/*_windows.cpp and platform/): the source check refuses this header above them.

#include <windows.h>

#include <cstdint>

#include "core/files/handle.h"

namespace korvel::files {

struct HandleBody {
  static NativeHandle of_handle(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
               ? NativeHandle()
               : NativeHandle(reinterpret_cast<std::intptr_t>(handle));
  }
  static HANDLE handle(NativeHandle handle) {
    return handle.valid() ? reinterpret_cast<HANDLE>(handle.value_) : INVALID_HANDLE_VALUE;
  }
  static StopToken stop_of(NativeHandle handle) { return StopToken(handle); }
};

// The HANDLE a handle holds (INVALID_HANDLE_VALUE for none).
inline HANDLE win_handle_of(NativeHandle handle) {
  return HandleBody::handle(handle);
}
inline HANDLE win_handle_of(const UniqueFd& owned) {
  return HandleBody::handle(owned.get());
}
// Owns `handle` (INVALID_HANDLE_VALUE or null: none).
inline UniqueFd own_handle(HANDLE handle) {
  return UniqueFd(HandleBody::of_handle(handle));
}
// The stop a wait watches as signalled.
inline StopToken stop_token_of(NativeHandle handle) {
  return HandleBody::stop_of(handle);
}

}  // namespace korvel::files
