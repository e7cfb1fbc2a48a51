// A handle's ownership, on the close each system's body makes.

#include "core/files/handle.h"

namespace korvel::files {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  close();
}

NativeHandle UniqueFd::release() {
  const NativeHandle handle = handle_;
  handle_ = NativeHandle();
  return handle;
}

}  // namespace korvel::files
