#include "platform/local_boundary/own_program.h"

namespace korvel::platform::local_boundary {

Result<std::filesystem::path, std::error_code> running_program_path() {
  std::error_code failed;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return failed;
  return path;
}

}  // namespace korvel::platform::local_boundary
