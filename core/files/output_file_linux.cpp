#include "core/files/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"

namespace korvel::files {

Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start) {
  const int placement = start == OutputStart::at_end ? O_APPEND : O_TRUNC;
  UniqueFd fd =
      files::own_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | placement, 0666));
  if (!fd.valid()) return std::error_code(errno, std::generic_category());
  return fd;
}

Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start, FileAccess made) {
  const mode_t created_mode = detail::mode_of(made);
  const int placement = start == OutputStart::at_end ? O_APPEND : O_TRUNC;
  const int flags = O_WRONLY | O_CLOEXEC | placement;
  UniqueFd fd = files::own_fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, created_mode));
  if (fd.valid()) {
    // The umask takes bits away from open's mode; the file gets the mode it was made for (a
    // user's file keeps what the umask left).
    // A file system that sets no mode keeps the one it shows.
    if (made != FileAccess::as_the_users_files && ::fchmod(fd_of(fd), created_mode) != 0 &&
        !detail::mode_refusal(errno)) {
      return std::error_code(errno, std::generic_category());
    }
    return fd;
  }
  if (errno != EEXIST) return std::error_code(errno, std::generic_category());
  fd = files::own_fd(::open(path.c_str(), flags));
  if (!fd.valid()) return std::error_code(errno, std::generic_category());
  return fd;
}

Status<std::error_code> write_all(NativeHandle file, std::string_view bytes) {
  const int fd = fd_of(file);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // A write that takes nothing would be tried again for ever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Status<std::error_code> write_all(NativeHandle file, std::string_view bytes, StopToken stop) {
  const int fd = fd_of(file);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::error_code(errno, std::generic_category());
    }
    pollfd watched[2] = {{fd, POLLOUT, 0},
                         {stop.can_stop() ? fd_of(stop.handle()) : -1, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
      return std::error_code(errno, std::generic_category());
    }
    // Room that came with the stop is still taken: what is written is not lost to a race.
    if (watched[1].revents != 0 && watched[0].revents == 0) {
      return std::make_error_code(std::errc::operation_canceled);
    }
  }
  return Unit{};
}

}  // namespace korvel::files
