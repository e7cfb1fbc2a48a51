#include "core/files/durable_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/output_file.h"

namespace korvel::files {

namespace {

// Waits until `from` has something to read (or its end): false once `stop` is readable first.
Result<bool> ready_unless_stopped(int from, int stop) {
  if (stop < 0) return true;
  for (;;) {
    pollfd wanted[2] = {{stop, POLLIN, 0}, {from, POLLIN, 0}};
    if (::poll(wanted, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (wanted[0].revents != 0) return false;
    if (wanted[1].revents != 0) return true;
  }
}

}  // namespace

Status<> copy_contents(NativeHandle source, NativeHandle target, StopToken stop) {
  const int from = fd_of(source);
  char buffer[1 << 16];
  for (;;) {
    auto ready = ready_unless_stopped(from, fd_of(stop));
    if (!ready) return ready.error();
    if (!*ready) return make_error(kCopyStoppedText);
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (count == 0) return Unit{};
    if (auto written = write_all(target, std::string_view(buffer, static_cast<std::size_t>(count)));
        !written) {
      return make_error(os_error_text(written.error().value()));
    }
  }
}

namespace {

Status<> flush_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd = files::own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd_of(fd)) != 0) return make_error(os_error_text(errno));
  return Unit{};
}

}  // namespace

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
  auto copied = copy_contents(from.get(), to.get(), stop);
  if (copied && ::fchmod(fd_of(to), mode) != 0) copied = make_error(os_error_text(errno));
  if (copied && ::fsync(fd_of(to)) != 0) copied = make_error(os_error_text(errno));
  if (copied) {
    if (const SystemError error = to.close()) copied = make_error(os_error_text(error));
  }
  if (copied) copied = flush_folder(destination);
  if (!copied) ::unlink(destination.c_str());
  return copied;
}

SystemError move_if_name_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return last_system_error();
  }
  return {};
}

}  // namespace korvel::files
