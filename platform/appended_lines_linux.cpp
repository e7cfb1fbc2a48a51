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

std::size_t append_whole_lines(files::NativeHandle file, std::string_view lines) {
  const int fd = files::fd_of(file);
  std::size_t written = 0;
  while (written < lines.size()) {
    const ssize_t count = ::write(fd, lines.data() + written, lines.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;
  }
  if (written == lines.size() || written == 0) return written;
  const std::size_t last_feed = lines.substr(0, written).rfind('\n');
  const std::size_t whole = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  if (whole == written) return written;
  // The file is appended to: its end is where this write stopped, unless another writer (an
  // instance sharing the folder) has written since, whose lines are left alone.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat info;
  if (end < 0 || ::fstat(fd, &info) != 0 || info.st_size != end) return written;
  if (::ftruncate(fd, end - static_cast<off_t>(written - whole)) != 0) return written;
  return whole;
}

}  // namespace korvel::platform
