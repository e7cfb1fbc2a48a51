#include "core/files/bounded_read.h"

#include <fcntl.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

Result<std::optional<UniqueFd>, SystemError> detail::open_to_read_bounded(
    const std::filesystem::path& path, bool follow) {
  const int no_link = follow ? 0 : O_NOFOLLOW;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  UniqueFd fd =
      files::own_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_link));
  if (fd.valid()) return std::optional<UniqueFd>(std::move(fd));
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<UniqueFd>();
  return last_system_error();
}

}  // namespace korvel::files
