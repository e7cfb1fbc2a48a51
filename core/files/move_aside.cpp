/*
 * Renames a file within its own folder; the form without a time passes the clock's whole seconds
 * to the other.
 */
#include "core/files/move_aside.h"

#include <chrono>
#include <string>
#include <system_error>

#include "core/files/os_error.h"

namespace korvel::files {

Result<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path,
                                                    std::int64_t unix_seconds) {
  std::filesystem::path aside = path;
  // += lengthens the last name itself, where /= would start a new path component.
  aside += ".unreadable-" + std::to_string(unix_seconds);
  std::error_code failed;
  // With an error_code, a failed rename is answered as a value, not thrown.
  std::filesystem::rename(path, aside, failed);
  if (failed) return Error{os_error_text(failed)};
  return aside;
}

Result<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return move_aside_unreadable(path, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace korvel::files
