#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"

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

int UniqueFd::close() {
  if (!handle_.valid()) return 0;
  const int result = ::close(fd_of(release()));
  return result == 0 ? 0 : errno;
}

}  // namespace korvel::files
