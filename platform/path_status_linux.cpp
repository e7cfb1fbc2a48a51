#include "platform/path_status.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/files/file_status_linux.h"

namespace korvel::platform {

Result<files::FileStatus, int> path_status(const std::filesystem::path& path, LinkAtEnd link) {
  struct stat info {};
  const int found =
      link == LinkAtEnd::followed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (found != 0) return errno;
  return files::detail::status_of(info);
}

}  // namespace korvel::platform
