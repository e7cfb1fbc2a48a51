#include "core/files/handle_windows.h"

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

std::error_code UniqueFd::close() {
  if (!handle_.valid()) return {};
  if (::CloseHandle(win_handle_of(release()))) return {};
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace korvel::files
