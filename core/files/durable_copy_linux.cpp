// The durable copy's body on Linux: read(2), open(2) with O_EXCL and the source's mode, fsync(2)
// of the file and of its folder, a move that keeps a held name (name_moves_linux.h) and the
// folders' fsync(2).

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/durable_copy.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/name_moves_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

namespace {

SystemError sync_folder_of(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd = files::own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd_of(fd)) != 0) return last_system_error();
  return {};
}

Status<> flush_folder(const std::filesystem::path& file) {
  if (const SystemError error = sync_folder_of(file)) return make_error(os_error_text(error));
  return Unit{};
}

}  // namespace

Result<std::size_t, SystemError> detail::read_copy_source(NativeHandle from, char* into,
                                                          std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd_of(from), into, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return last_system_error();
  }
}

Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination, StopToken stop) {
  UniqueFd from = files::own_fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return make_error(os_error_text(errno));
  struct stat info;
  if (::fstat(fd_of(from), &info) != 0) return make_error(os_error_text(errno));
  const mode_t mode = info.st_mode & 07777;
  UniqueFd to = files::own_fd(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!to.valid()) return make_error(os_error_text(errno));
  // The umask takes bits away from open's mode; the copy gets the source's before its content,
  // or, where the file system sets no mode, the one it shows there as the source had its own.
  Status<> copied = Unit{};
  if (::fchmod(fd_of(to), mode) != 0 && !detail::mode_refusal(errno)) {
    copied = make_error(os_error_text(errno));
  }
  if (copied) copied = copy_contents(from.get(), to.get(), stop);
  if (copied && ::fsync(fd_of(to)) != 0) copied = make_error(os_error_text(errno));
  if (copied) {
    if (const SystemError error = to.close()) copied = make_error(os_error_text(error));
  }
  if (copied) copied = flush_folder(destination);
  if (!copied) ::unlink(destination.c_str());
  return copied;
}

SystemError move_if_name_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const SystemError error =
          detail::move_keeping_held_name(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str())) {
    return error;
  }
  if (const SystemError error = sync_folder_of(to)) return error;
  if (from.parent_path() == to.parent_path()) return {};
  return sync_folder_of(from);
}

}  // namespace korvel::files
