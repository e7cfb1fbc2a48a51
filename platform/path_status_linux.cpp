#include "platform/path_status.h"

#include <sys/stat.h>

#include "core/files/file_status_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::platform {

Result<files::FileStatus, files::SystemError> path_status(const std::filesystem::path& path,
                                                          LinkAtEnd link) {
  struct stat info {};
  const int found =
      link == LinkAtEnd::followed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (found != 0) return files::last_system_error();
  return files::detail::status_at_path(path.c_str(), info, link == LinkAtEnd::followed);
}

}  // namespace korvel::platform
