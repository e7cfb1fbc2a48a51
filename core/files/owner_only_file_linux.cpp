#include "core/files/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_system_refusal.h"
#include "core/files/file_systems_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/process_id.h"
#include "core/files/store.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;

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

// Gives the open file its mode, empties it and puts the bytes in, durably. The mode comes first:
// an existing file keeps its old mode through open(). A mode the file system did not keep, where
// others would read what only the owner may, stops it before a byte goes in.
Status<> fill_with_mode(UniqueFd fd, mode_t mode, Secret secret, std::string_view bytes) {
  KORVEL_TRY(detail::give_kept_mode(fd_of(fd), mode, secret));
  if (::ftruncate(fd_of(fd), 0) != 0) return make_error(os_error_text(errno));
  if (const int error = write_all(fd_of(fd), bytes); error != 0) {
    return make_error(os_error_text(error));
  }
  if (::fsync(fd_of(fd)) != 0) return make_error(os_error_text(errno));
  if (const SystemError error = fd.close()) return make_error(os_error_text(error));
  return Unit{};
}

// Opens or creates the file at `path`, never through a link, and fills it with `mode`. Made
// owner-only whatever `mode` is, so that nothing is open to others before its mode is set.
Status<> write_with_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         Secret secret) {
  UniqueFd fd = files::own_fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile));
  if (!fd.valid()) {
    const int error = errno;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    UniqueFd at = files::own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.valid()) {
      if (auto refused = detail::making_refused(fd_of(at), path.filename().string(), error)) {
        return std::move(*refused);
      }
    }
    return make_error(os_error_text(error));
  }
  return fill_with_mode(std::move(fd), mode, secret, bytes);
}

// Gives the anonymous file the temporary path; this fails where /proc is not mounted.
Status<> name_anonymous_file(int fd, const std::filesystem::path& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return Unit{};
    }
    // A leftover of an earlier process that had our process id: ours to replace.
    if (errno != EEXIST || attempt > 0 || ::unlink(temporary.c_str()) != 0) {
      return make_error(os_error_text(errno));
    }
  }
}

// The new content under the temporary path, written without a name first where possible.
Status<> write_temporary(const std::filesystem::path& folder,
                         const std::filesystem::path& temporary, std::string_view bytes,
                         mode_t mode, Secret secret, const ReplaceStepHook& at_step) {
  bool reported = false;
  UniqueFd anonymous =
      files::own_fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kOwnerOnlyFile));
  if (anonymous.valid()) {
    // Kept open past fill_with_mode's close, to give the file its name afterwards.
    UniqueFd writer = files::own_fd(::fcntl(fd_of(anonymous), F_DUPFD_CLOEXEC, 0));
    if (!writer.valid()) return make_error(os_error_text(errno));
    if (auto filled = fill_with_mode(std::move(writer), mode, secret, bytes); !filled)
      return filled;
    if (at_step) at_step(ReplaceStep::content_written);
    reported = true;
    if (name_anonymous_file(fd_of(anonymous), temporary)) return Unit{};
  }
  // No O_TMPFILE on this file system, or no /proc to name the file through. A read-only one
  // refuses the unlink of a name it does not hold too: the make below says so in its words.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT && errno != EROFS) {
    return make_error(os_error_text(errno));
  }
  if (auto written = write_with_mode(temporary, bytes, mode, secret); !written) return written;
  if (at_step && !reported) at_step(ReplaceStep::content_written);
  return Unit{};
}

}  // namespace

std::string detail::file_system_kind(int fd) {
  auto found = file_system_of_descriptor(fd);
  return found ? std::move(found->name) : std::string("of a kind it did not say");
}

Status<> detail::check_owner_only_kept(int fd, mode_t asked) {
  if ((asked & 077) != 0) return Unit{};
  struct stat info;
  if (::fstat(fd, &info) != 0) return make_error(os_error_text(errno));
  const mode_t shown = info.st_mode & 07777;
  // A mount whose kernel checks nobody's access guards nothing, whatever mode it keeps.
  KORVEL_TRY(check_mount_checks_access(fd));
  if ((shown & 077 & ~asked) == 0) return Unit{};
  return Error{FileSystemRefusal::mode_not_kept,
               mode_not_kept_words(file_system_kind(fd), asked, shown)};
}

bool detail::mode_refusal(int error) {
  return error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

Status<> detail::give_kept_mode(int fd, mode_t asked, Secret secret) {
  const bool given = ::fchmod(fd, asked) == 0;
  const int refusal = given ? 0 : errno;
  if (!given && !mode_refusal(refusal)) return make_error(os_error_text(refusal));
  // What holds no secret takes the mode the file system shows, whatever it keeps.
  if (secret == Secret::none || (asked & 077) != 0) return Unit{};
  if (!given && secret == Secret::as_kept) return Unit{};
  struct stat info;
  if (::fstat(fd, &info) != 0) return make_error(os_error_text(errno));
  // A disk mounted for another account shows what this program makes there as that account's.
  const AccountId shown = account_of_uid(info.st_uid);
  if (!owner_passes(shown, OwnerRule::this_account)) {
    return Error{FileSystemRefusal::shown_as_another_account,
                 shown_as_another_account_words(file_system_kind(fd), shown)};
  }
  if (!given) {
    return Error{FileSystemRefusal::mode_not_set,
                 mode_not_set_words(file_system_kind(fd), asked, os_error_text(refusal))};
  }
  return check_owner_only_kept(fd, asked);
}

std::optional<Error> detail::making_refused(int folder, std::string_view name, int error) {
  if (error == EROFS) {
    return Error{FileSystemRefusal::read_only, read_only_words(file_system_kind(folder))};
  }
  if (error != EINVAL && error != EPERM && error != ENOENT) return std::nullopt;
  const auto characters = characters_no_disk_name_takes(name);
  if (!characters) return std::nullopt;
  // A folder removed meanwhile answers ENOENT too: that is no name's fault.
  struct stat info;
  if (::fstat(folder, &info) != 0 || info.st_nlink == 0) return std::nullopt;
  return Error{FileSystemRefusal::name_not_taken,
               name_not_taken_words(file_system_kind(folder), *characters)};
}

Status<> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_mode(path, bytes, kOwnerOnlyFile, Secret::held);
}

void detail::remove_own_temporary(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 ||
      !owner_passes(account_of_uid(info.st_uid), OwnerRule::this_account) ||
      S_ISDIR(info.st_mode)) {
    return;
  }
  ::unlink(path.c_str());
}

Result<Unit, ReplaceError> replace_file_with_access(const std::filesystem::path& target,
                                                    std::string_view bytes, FileAccess access,
                                                    TempOnFailure on_failure,
                                                    const ReplaceStepHook& at_step, Secret secret) {
  const std::filesystem::path temporary = temporary_path_for(target, this_run());
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const auto fail = [&](ReplaceError error) {
    if (on_failure == TempOnFailure::remove) ::unlink(temporary.c_str());
    return error;
  };
  remove_stale_temporaries(target);
  if (auto written =
          write_temporary(folder, temporary, bytes, detail::mode_of(access), secret, at_step);
      !written) {
    // What the file system refuses is said of the file saved, never of its temporary.
    const std::filesystem::path& said_of =
        is_file_system_refusal(written.error()) ? target : temporary;
    return Result<Unit, ReplaceError>(
        fail(ReplaceError{ReplaceError::Step::writing, said_of, written.error().message}));
  }
  if (at_step) at_step(ReplaceStep::temporary_named);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return Result<Unit, ReplaceError>(
        fail(ReplaceError{ReplaceError::Step::replacing, target, os_error_text(errno)}));
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  UniqueFd folder_fd = files::own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid() || ::fsync(fd_of(folder_fd)) != 0) {
    return Result<Unit, ReplaceError>(
        ReplaceError{ReplaceError::Step::replacing, target, os_error_text(errno)});
  }
  return Unit{};
}

}  // namespace korvel::files
