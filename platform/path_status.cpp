// What the system's status of a path means to a caller that asks whether anything is there: the
// same on every system, on the body's path_status.

#include "platform/path_status.h"

namespace korvel::platform {

Result<std::optional<files::FileStatus>, std::error_code> status_of_path(
    const std::filesystem::path& path) {
  auto found = path_status(path, LinkAtEnd::not_followed);
  if (!found) {
    if (found.error() == files::SystemCondition::not_found) {
      return std::optional<files::FileStatus>{};
    }
    return found.error();
  }
  return std::optional<files::FileStatus>{*found};
}

}  // namespace korvel::platform
