// Writing a named file on Linux: the entry at the name looked at with fstatat, the new file given
// its mode with fchmod before a byte goes in (the move onto the name is the folder's rename).

#include "core/files/named_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_system_refusal.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"

namespace korvel::files::detail {

namespace {

NamedOutputError system_failure(int error) {
  return NamedOutputError{NamedOutputError::Kind::system, system_error_of_number(error),
                          make_error(os_error_text(error))};
}

FileAccess made_with(const NewFileAccess& access, const FileUse& use) {
  switch (access.kind) {
    case NewFileAccess::Kind::kept:
      // Until it has the replaced file's mode; a file others may read already is no secret, and
      // is written where no mode is kept (vfat).
      return (access.kept.mode_bits & 077) == 0 ? FileAccess::owner_only
                                                : FileAccess::owner_writes_others_read;
    case NewFileAccess::Kind::as_the_users_files_within_use:
      return FileAccess::as_the_users_files;
    case NewFileAccess::Kind::of_the_use:
      break;
  }
  return use.access;
}

}  // namespace

Result<std::optional<FoundAtName>, NamedOutputError> found_at_name(const Folder& folder,
                                                                   const Name& name) {
  struct stat seen;
  if (::fstatat(fd_of(NativeAccess::handle(folder)), name.text().c_str(), &seen,
                AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<FoundAtName>(FoundAtName{
        status_beneath(fd_of(NativeAccess::handle(folder)), name.text().c_str(), seen, false),
        KeptAccess{static_cast<std::uint32_t>(seen.st_mode & 0777)}});
  }
  if (errno == ENOENT) return std::optional<FoundAtName>();
  return system_failure(errno);
}

Result<Folder::Made, NamedOutputError> make_new_file_beside(const Folder& folder,
                                                            std::string_view prefix,
                                                            std::string_view suffix,
                                                            const FileUse& use,
                                                            const NewFileAccess& access) {
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  fresh.access = made_with(access, use);
  // As secret as the file it replaces: where the file system sets no mode, that file was shown as
  // every file there is (fusefat shows each 0700), and the new one is shown so too.
  if (access.kind == NewFileAccess::Kind::kept) fresh.secret = Secret::as_kept;
  auto made = folder.create_run_temporary(prefix, suffix, fresh);
  if (!made) {
    // What the file system refuses is said of the user's own name, never of the new file's.
    if (auto words = file_system_refusal_words(made.error())) {
      return NamedOutputError{
          NamedOutputError::Kind::system, {}, Error{made.error().kind, std::move(*words)}};
    }
    return NamedOutputError{NamedOutputError::Kind::system, {}, made.error()};
  }
  const int fd = fd_of(NativeAccess::handle(made->file));
  const auto failed = [&](int error) {
    (void)folder.remove(made->name);
    return system_failure(error);
  };
  mode_t mode = access.kept.mode_bits;
  if (access.kind != NewFileAccess::Kind::kept) {
    // Made as open as its access lets a new file be, then narrowed to what the use allows.
    struct stat info;
    if (::fstat(fd, &info) != 0) return failed(errno);
    mode = info.st_mode &
           (access.kind == NewFileAccess::Kind::as_the_users_files_within_use ? mode_of(use.access)
                                                                              : 0777);
  }
  // Where the file system sets no mode, the file keeps the one it shows.
  if (::fchmod(fd, mode & 0777) != 0 && !mode_refusal(errno)) return failed(errno);
  return std::move(*made);
}

}  // namespace korvel::files::detail

namespace korvel::files {

Status<> keep_access_of_replaced(const Folder& folder, const Name& made, const Name& onto) {
  const int at = fd_of(NativeAccess::handle(folder));
  struct stat replaced;
  if (::fstatat(at, onto.text().c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Unit{};
    return make_error(os_error_text(errno));
  }
  if (!S_ISREG(replaced.st_mode) ||
      !owner_passes(account_of_uid(replaced.st_uid), OwnerRule::this_account)) {
    return Unit{};
  }
  const UniqueFd file(handle_of_fd(
      ::openat(at, made.text().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
  if (!file.valid()) return make_error(os_error_text(errno));
  if (::fchmod(fd_of(file), replaced.st_mode & 0777) != 0 && !detail::mode_refusal(errno)) {
    return make_error(os_error_text(errno));
  }
  return Unit{};
}

}  // namespace korvel::files
