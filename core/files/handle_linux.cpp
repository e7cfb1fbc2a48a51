/*
 * Closes an owned descriptor at most once, giving close(2)'s errno as the error.
 */
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"

namespace korvel::files {

std::error_code UniqueFd::close() {
  if (!handle_.valid()) return {};
  // Released first, so the destructor finds nothing left to close.
  const int result = ::close(fd_of(release()));
  return result == 0 ? std::error_code() : std::error_code(errno, std::system_category());
}

}  // namespace korvel::files
