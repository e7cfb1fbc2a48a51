#pragma once

// A handle that one thread's wait watches beside its I/O and another sets to end that wait:
// ready from its first set until it is cleared. Setting never blocks, so a setter never waits for
// the one it wakes.

#include <utility>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

class WakeEvent {
 public:
  // The event, or the system's error when it gave no handle for it.
  static Result<WakeEvent, files::SystemError> open();
  // Invalid (never ready) when the system gave no handle for it.
  static WakeEvent make();

  bool valid() const { return handle_.valid(); }
  void set() const;
  void clear() const;
  files::NativeHandle handle() const { return handle_.get(); }
  // The event as what a wait watches to give up.
  files::StopToken token() const;

 private:
  explicit WakeEvent(files::UniqueFd handle) : handle_(std::move(handle)) {}

  files::UniqueFd handle_;
};

}  // namespace korvel::platform
