#include "app/commands/host_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace korvel::app {
namespace {

HostFileFault system_fault(int error) {
  return {false, std::error_code(error, std::generic_category()).message()};
}

HostFileFault kind_fault(mode_t mode) {
  if (S_ISDIR(mode)) return {true, system_fault(EISDIR).text};
  return {true, std::string(kNotRegularFile)};
}

// What the path names, when that is known to be no regular file; checked before opening so that
// a device is never opened at all. The open file's own status decides in the end.
std::optional<HostFileFault> named_kind_fault(const std::string& path, bool follow_links) {
  struct stat info {};
  const int found = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (found != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  return kind_fault(info.st_mode);
}

Status<> make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error{system_fault(errno).text};
  }
  return Unit{};
}

}  // namespace

bool holds_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

Result<OpenHostFile, HostFileFault> open_host_file_for_reading(const std::string& path,
                                                               bool follow_links) {
  if (holds_nul(path)) return HostFileFault{false, std::string(kNulInPath)};
  if (auto fault = named_kind_fault(path, follow_links)) return std::move(*fault);
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  OpenHostFile file{files::UniqueFd(::open(path.c_str(), flags)), {}};
  if (!file.fd.valid()) {
    const int error = errno;
    if (error == ELOOP && !follow_links) {
      if (auto fault = named_kind_fault(path, false)) return std::move(*fault);
    }
    return system_fault(error);
  }
  if (::fstat(file.fd.get(), &file.info) != 0) return system_fault(errno);
  if (!S_ISREG(file.info.st_mode)) return kind_fault(file.info.st_mode);
  if (auto blocking = make_blocking(file.fd.get()); !blocking) {
    return HostFileFault{false, blocking.error().message};
  }
  return file;
}

Result<std::size_t> read_up_to(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_fault(errno).text};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace korvel::app
