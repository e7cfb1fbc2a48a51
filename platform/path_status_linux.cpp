#include "platform/path_status.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/files/file_status_linux.h"

namespace korvel::platform {

Result<std::optional<files::FileStatus>, std::error_code> status_of_path(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<files::FileStatus>{};
    return std::error_code(errno, std::generic_category());
  }
  return std::optional<files::FileStatus>{files::detail::status_of(info)};
}

}  // namespace korvel::platform
