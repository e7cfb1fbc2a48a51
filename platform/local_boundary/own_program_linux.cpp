#include "platform/local_boundary/own_program.h"

#include <sys/stat.h>

#include <cerrno>

namespace korvel::platform::local_boundary {

Result<std::filesystem::path, std::error_code> running_program_path() {
  std::error_code failed;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return failed;
  // Once the file was replaced or removed, the link names what is no longer there (the system
  // adds " (deleted)"), and a name that happens to be there now is another file: neither is
  // this program's.
  struct stat running {};
  if (::stat("/proc/self/exe", &running) != 0)
    return std::error_code(errno, std::generic_category());
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != running.st_dev ||
      named.st_ino != running.st_ino) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return path;
}

}  // namespace korvel::platform::local_boundary
