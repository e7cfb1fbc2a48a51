#include "core/private_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files/os_error.h"
#include "core/secure_random.h"

namespace korvel {

Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& base,
                                                      std::string_view prefix) {
  const std::filesystem::path path =
      base / (std::string(prefix) + "-" + crypto::random_uuid_text());
  // mkdir fails on an existing name, so a folder planted in advance is never taken over.
  if (::mkdir(path.c_str(), 0700) != 0) {
    return Error{"create " + path.string() + " failed: " + files::os_error_text(errno)};
  }
  // The umask can only take bits away; set the mode exactly.
  if (::chmod(path.c_str(), 0700) != 0) {
    const std::string cause = files::os_error_text(errno);
    ::rmdir(path.c_str());
    return Error{"create " + path.string() + " failed: " + cause};
  }
  return path;
}

}  // namespace korvel
