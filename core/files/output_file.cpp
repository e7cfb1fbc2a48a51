/*
 * Opens a file for writing, either emptied or added to at its end, and writes whole buffers to a
 * descriptor; failures come back as errno values in the generic category.
 */
#include "core/files/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvel::files {

Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start) {
  // With O_APPEND the system puts each write at the file's current end, even if another writer has
  // lengthened it.
  const int placement = start == OutputStart::at_end ? O_APPEND : O_TRUNC;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | placement, 0666));
  if (!fd.valid()) return std::error_code(errno, std::generic_category());
  return fd;
}

Status<std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // Drops what was taken, so a short write continues with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

}  // namespace korvel::files
