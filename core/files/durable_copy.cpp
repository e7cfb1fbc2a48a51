#include "core/files/durable_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/os_error.h"
#include "core/files/output_file.h"

namespace korvel::files {

namespace {

Status<> copy_into(int from, int to, const std::function<bool()>& stopped) {
  char buffer[1 << 16];
  for (;;) {
    if (stopped && stopped()) return make_error("the copy was stopped");
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (count == 0) return Unit{};
    if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(count)));
        !written) {
      return make_error(os_error_text(written.error().value()));
    }
  }
}

Status<> flush_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  return Unit{};
}

}  // namespace

Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           const std::function<bool()>& stopped) {
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return make_error(os_error_text(errno));
  struct stat info;
  if (::fstat(from.get(), &info) != 0) return make_error(os_error_text(errno));
  const mode_t mode = info.st_mode & 07777;
  UniqueFd to(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!to.valid()) return make_error(os_error_text(errno));
  auto copied = copy_into(from.get(), to.get(), stopped);
  if (copied && ::fchmod(to.get(), mode) != 0) copied = make_error(os_error_text(errno));
  if (copied && ::fsync(to.get()) != 0) copied = make_error(os_error_text(errno));
  if (copied) {
    if (const int error = to.close(); error != 0) copied = make_error(os_error_text(error));
  }
  if (copied) copied = flush_folder(destination);
  if (!copied) ::unlink(destination.c_str());
  return copied;
}

Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return make_error(os_error_text(errno));
  }
  return Unit{};
}

}  // namespace korvel::files
