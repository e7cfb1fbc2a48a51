#include "client/settings/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "client/settings/detail/os_error.h"

namespace korvel::settings {

namespace {

using detail::os_error_text;
using detail::UniqueFd;

constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;
constexpr mode_t kOwnerOnlyFolder = S_IRWXU;

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns 0 or the errno of the failing mkdir.
int make_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return 0;
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    if (const int error = make_folders(parent); error != 0) return error;
  }
  if (::mkdir(folder.c_str(), kOwnerOnlyFolder) == 0) return 0;
  // Another program may have made it in the meantime.
  if (errno == EEXIST && is_folder(folder)) return 0;
  return errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

}  // namespace

Status<> create_parent_folders(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  if (folder.empty()) return Unit{};
  if (const int error = make_folders(folder); error != 0) {
    return make_error("creating " + folder.string() + ": " + os_error_text(error));
  }
  return Unit{};
}

Status<> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile));
  if (!fd.valid()) return make_error(os_error_text(errno));
  // An existing file keeps its old mode through open(); set it before any content goes in.
  if (::fchmod(fd.get(), kOwnerOnlyFile) != 0) return make_error(os_error_text(errno));
  if (::ftruncate(fd.get(), 0) != 0) return make_error(os_error_text(errno));
  if (const int error = write_all(fd.get(), bytes); error != 0) {
    return make_error(os_error_text(error));
  }
  if (::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  if (const int error = fd.close(); error != 0) return make_error(os_error_text(error));
  return Unit{};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target, long process_id) {
  std::filesystem::path temporary = target;
  temporary += "." + std::to_string(process_id) + ".tmp";
  return temporary;
}

Error ReplaceError::to_error() const {
  const char* verb = step == Step::writing ? "writing " : "replacing ";
  return make_error(verb + path.string() + ": " + cause);
}

Result<Unit, ReplaceError> replace_owner_only_file(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   TempOnFailure on_failure) {
  const std::filesystem::path temporary = temporary_path_for(target, ::getpid());
  const auto fail = [&](ReplaceError error) {
    if (on_failure == TempOnFailure::remove) ::unlink(temporary.c_str());
    return error;
  };
  if (auto written = write_owner_only_file(temporary, bytes); !written) {
    return Result<Unit, ReplaceError>(
        fail(ReplaceError{ReplaceError::Step::writing, temporary, written.error().message}));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return Result<Unit, ReplaceError>(
        fail(ReplaceError{ReplaceError::Step::replacing, target, os_error_text(errno)}));
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid() || ::fsync(folder_fd.get()) != 0) {
    return Result<Unit, ReplaceError>(
        ReplaceError{ReplaceError::Step::replacing, target, os_error_text(errno)});
  }
  return Unit{};
}

}  // namespace korvel::settings
