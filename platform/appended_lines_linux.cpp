#include "platform/appended_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"

namespace korvel::platform {

std::optional<HeldFile> held_file_now(files::NativeHandle file) {
  struct stat info {};
  if (::fstat(files::fd_of(file), &info) != 0) return std::nullopt;
  return HeldFile{static_cast<std::uint64_t>(info.st_size), info.st_nlink > 0};
}

std::size_t detail::write_until_stopped(files::NativeHandle file, std::string_view bytes) {
  const int fd = files::fd_of(file);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;
  }
  return written;
}

bool detail::take_back_own_tail(files::NativeHandle file, std::size_t count) {
  const int fd = files::fd_of(file);
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat info;
  if (end < 0 || ::fstat(fd, &info) != 0 || info.st_size != end) return false;
  return ::ftruncate(fd, end - static_cast<off_t>(count)) == 0;
}

}  // namespace korvel::platform
