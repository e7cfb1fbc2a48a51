// The walk's steps on Linux: each component looked at and opened beneath the folder before it
// (fstatat, openat with O_NOFOLLOW), a folder made with mkdirat and its name synced.

#include "core/files/own_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/file_status_linux.h"
#include "core/files/file_system_refusal.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::files::detail {

namespace {

mode_t mode_of(MadeFolderAccess access) {
  return access == MadeFolderAccess::others_read_and_enter ? 0755 : 0700;
}

// The folder opened, or the system's error.
Result<WalkStep, SystemError> opened_step(int at, const char* name,
                                          const std::filesystem::path& where) {
  UniqueFd fd = files::own_fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_system_error();
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return last_system_error();
  const FileStatus status = status_of_descriptor(fd_of(fd), info);
  return WalkStep{std::move(fd), status, (info.st_mode & S_ISVTX) != 0, where};
}

}  // namespace

Result<WalkStep, SystemError> open_walk_root(const std::filesystem::path&) {
  return opened_step(AT_FDCWD, "/", "/");
}

Result<SeenEntry, SystemError> look_beneath(const WalkStep& here,
                                            const std::filesystem::path& part) {
  struct stat seen;
  if (::fstatat(fd_of(here.handle), part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_system_error();
  }
  // The look says what is there, its kind and identity; a folder's access is its opened step's.
  SeenEntry entry{status_of(seen), std::nullopt};
  if (!S_ISDIR(seen.st_mode)) return entry;
  auto step = opened_step(fd_of(here.handle), part.c_str(), here.at / part);
  if (!step) return step.error();
  entry.folder = std::move(*step);
  return entry;
}

Result<FileIdentity, SystemError> identity_of_reached(const WalkStep& reached) {
  return reached.status.identity;  // fstat's, read with the rest of its status
}

Status<> read_made_entries_of_reached(WalkStep& reached) {
  struct stat info;
  if (::fstat(fd_of(reached.handle), &info) != 0) return make_error(os_error_text(errno));
  read_made_entries(fd_of(reached.handle), info, reached.status);
  return Unit{};
}

Result<bool, std::string> make_folder_beneath(const WalkStep& here,
                                              const std::filesystem::path& part,
                                              MadeFolderAccess access) {
  if (::mkdirat(fd_of(here.handle), part.c_str(), mode_of(access)) != 0) {
    const int error = errno;
    if (error == EEXIST) return false;
    // A read-only home is said as such, with what to do, as every other make there says it.
    if (error == EROFS) return read_only_words(file_system_kind(fd_of(here.handle)));
    return os_error_text(error);
  }
  // Its name is an entry of the folder it was made in: synced there before it is used.
  if (::fsync(fd_of(here.handle)) != 0) return os_error_text(errno);
  return true;
}

Result<FileStatus, SystemError> give_made_access(const WalkStep& made, MadeFolderAccess access) {
  // A file system that sets no mode keeps the folder as it shows it (check_made_access_kept
  // judges whether that will do for what it is to hold); any other failure is the system's.
  if (::fchmod(fd_of(made.handle), mode_of(access)) != 0 && !mode_refusal(errno)) {
    return last_system_error();
  }
  // Nor what its parent's default access list gave it: exactly the mode it was given.
  if (!drop_inherited_lists(fd_of(made.handle))) return last_system_error();
  struct stat info;
  if (::fstat(fd_of(made.handle), &info) != 0) return last_system_error();
  return status_of_descriptor(fd_of(made.handle), info);
}

Status<> check_made_access_kept(const WalkStep& made, MadeFolderAccess access) {
  // Asked again, for a secret: refused where the file system sets no mode at all, or shows the
  // owner's folder to others.
  return give_kept_mode(fd_of(made.handle), mode_of(access), Secret::held);
}

}  // namespace korvel::files::detail
