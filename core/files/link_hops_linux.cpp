/*
 * Reads a link's target in one system call into a fixed buffer on the stack.
 */
#include "core/files/link_hops.h"

#include <unistd.h>

#include <string>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::files::detail {

Result<std::filesystem::path, LinkStop> read_link_at(NativeHandle folder,
                                                     const std::filesystem::path& name) {
  char target[4096];
  const ssize_t n = ::readlinkat(fd_of(folder), name.c_str(), target, sizeof target);
  if (n < 0) return LinkStop{LinkStop::Kind::not_read, last_system_error()};
  // readlinkat cuts a longer target without an error, so a full buffer may hold only part: 4095
  // bytes pass, 4096 stop.
  if (static_cast<std::size_t>(n) >= sizeof target) return LinkStop{LinkStop::Kind::too_long};
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(n)));
}

}  // namespace korvel::files::detail
