#include "core/files/bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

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

Result<std::size_t, SystemError> detail::read_on(NativeHandle file, std::span<char> into) {
  for (;;) {
    const ssize_t count = ::read(fd_of(file), into.data(), into.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return last_system_error();
  }
}

// Never asked: Linux reads no file's access as others may read it.
SystemError detail::make_owner_only(NativeHandle) {
  return system_error_of(SystemCondition::not_permitted);
}

}  // namespace korvel::files
