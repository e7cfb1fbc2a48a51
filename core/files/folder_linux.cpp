/*
 * Carries out folder operations on Linux relative to an open folder descriptor, so a path is
 * resolved once and later calls name just one entry beneath it. Opening or making an entry goes in
 * a fixed order: open without following links (except for a folder the user named), look at the
 * descriptor rather than the name, set the mode if this call made it, then check owner and kind.
 * Moves that must not replace a held name try the kernel's single step first and fall back to a
 * hard link, then to a claimed name. Errors are read from errno before any cleanup call can
 * overwrite it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_system_refusal.h"
#include "core/files/folder.h"
#include "core/files/folder_rules.h"
#include "core/files/folder_writers.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/move_claim.h"
#include "core/files/name_moves_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "core/files/own_folders.h"
#include "core/files/run_temporary.h"
#include "core/files/runtime_folder_linux.h"
#include "core/files/store.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

mode_t folder_mode(FolderKind kind) {
  // The umask still cuts this mode when mkdirat applies it: with umask 027, 0755 becomes 0750.
  // open_checked therefore sets the mode again on folders of the programs' own that it made.
  return kind == FolderKind::programs_shared ? 0755 : 0700;
}

Error named_error(const std::filesystem::path& path, int error_number) {
  return path_refusal(PathRefusal::path_then_system_words, path.string(),
                      os_error_text(error_number));
}

// Opens a folder found at `path` (relative to `at`) and checks it for the use; `made` when this
// call made it, which alone lets it set the mode the umask took from.
Result<std::pair<UniqueFd, FileStatus>> open_checked(int at, const char* name,
                                                     const std::filesystem::path& path,
                                                     const FolderUse& use, bool made) {
  // Only a folder the user named may be reached through a link; every other kind gets O_NOFOLLOW.
  const bool follow = use.kind == FolderKind::user_named;
  UniqueFd fd = files::own_fd(
      ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) {
    // Saved first, because the fstatat below may overwrite errno.
    const int error = errno;
    struct stat seen;
    // With O_DIRECTORY and O_NOFOLLOW together, Linux answers ENOTDIR for a link as well as for a
    // plain file. This second look tells them apart, so that a link is not reported as "not a
    // folder".
    if (!follow && ::fstatat(at, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(seen.st_mode)) {
      return detail::subfolder_refusal(path, FileKind::link);
    }
    if (error == ENOTDIR) return detail::subfolder_refusal(path, FileKind::regular);
    return named_error(path, error);
  }
  struct stat info;
  // Everything from here on is judged by the descriptor, so an entry swapped in at the name after
  // the open changes nothing about what is checked.
  if (::fstat(fd_of(fd), &info) != 0) return named_error(path, errno);
  FileStatus status = detail::status_of_descriptor(fd_of(fd), info);
  // A folder this call made that shows another account as its owner lies on a disk mounted for
  // that account: said as such, and taken away again.
  if (made && !owner_passes(status.owner, use.owner)) {
    Error refusal = file_system_refusal(
        FileSystemRefusal::shown_as_another_account, path.string(),
        shown_as_another_account_words(detail::file_system_kind(fd_of(fd)), status.owner));
    ::unlinkat(at, name, AT_REMOVEDIR);
    return refusal;
  }
  // A folder that was already there skips this block: its access is judged as found by
  // check_folder, never repaired. Inherited lists are dropped before the mode is set, and either
  // failure takes the new folder away again.
  if (made && owner_passes(status.owner, OwnerRule::this_account) &&
      detail::is_programs_own(use.kind)) {
    // Its parent's default access list may have added entries, and the umask took bits away
    // from mkdir's mode: the folder this call made gets its own mode, and that alone.
    if (auto dropped = detail::drop_inherited_lists(fd_of(fd)); !dropped) {
      ::unlinkat(at, name, AT_REMOVEDIR);
      return path_failure(PathRefusal::path_then_system_words, path.string(),
                          dropped.error().message);
    }
    if (auto kept = detail::give_kept_mode(fd_of(fd), folder_mode(use.kind), use.secret); !kept) {
      ::unlinkat(at, name, AT_REMOVEDIR);
      return said_at(path.string(), kept.error());
    }
    // The status read above predates the mode change; check_folder below has to see the access the
    // folder has now.
    if (::fstat(fd_of(fd), &info) != 0) return named_error(path, errno);
    status = detail::status_of_descriptor(fd_of(fd), info);
  }
  detail::read_made_entries(fd_of(fd), info, status);
  if (auto checked = check_folder(status, path, use); !checked) return std::move(checked).error();
  // A runtime folder has to pass this stricter check on top of check_folder.
  if (use.kind == FolderKind::runtime) KORVEL_TRY(detail::check_runtime_entry(fd.get(), path));
  return std::pair{std::move(fd), status};
}

}  // namespace

Status<> detail::check_runtime_entry(NativeHandle folder, const std::filesystem::path& path) {
  struct stat info;
  if (::fstat(fd_of(folder), &info) != 0) return named_error(path, errno);
  // Judged from a fresh fstat of the descriptor, not from a status the caller took earlier.
  switch (runtime_folder_fault(info)) {
    case RuntimeFolderFault::another_owner:
      return path_failure(PathRefusal::path_then_words, path.string(),
                          owner_refusal(account_of_uid(info.st_uid), OwnerRule::this_account)
                              .value_or("belongs to another account"));
    case RuntimeFolderFault::open_to_others:
      return path_failure(
          PathRefusal::path_then_words, path.string(),
          fmt::format("may be entered by group or others (mode {:04o}); the runtime folder must "
                      "be 0700",
                      info.st_mode & 07777));
    // The mask drops the file type bits and keeps permissions with the set-id and sticky bits: an
    // st_mode of 040750 is shown as 0750.
    case RuntimeFolderFault::none:
      break;
  }
  return Unit{};
}

Result<Folder> Folder::subfolder(const Name& name, const FolderUse& use) const {
  const std::filesystem::path path = path_ / name.text();
  bool made = false;
  // When the use does not ask for making, a missing folder falls through to open_checked, whose
  // openat fails with ENOENT.
  if (use.missing == FolderMissing::made) {
    // Making is tried without looking first, so `made` is true exactly when this call created the
    // folder. EEXIST is no failure here: what holds the name is opened and checked like any folder
    // found.
    if (::mkdirat(fd_of(fd_), name.text().c_str(), folder_mode(use.kind)) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      const int error = errno;
      if (auto refused = detail::making_refused(fd_of(fd_), name.text(), error)) {
        return said_at(path.string(), *refused);
      }
      return detail::creating_failure(path, system_error_of_number(error));
    }
  }
  auto opened = open_checked(fd_of(fd_), name.text().c_str(), path, use, made);
  if (!opened) return std::move(opened).error();
  // A new folder's name is an entry of this one: lost at a power loss until this one is synced.
  if (made && ::fsync(fd_of(fd_)) != 0) return detail::creating_failure(path, last_system_error());
  // The use is kept with the folder because later calls read it, as list() does for its bound.
  return Folder(std::move(opened->first), opened->second, path, use);
}

Result<Folder> Folder::create_subfolder(const Name& name, const FolderUse& use) const {
  const std::filesystem::path path = path_ / name.text();
  // Unlike in subfolder, EEXIST is an error here: the caller is promised a folder that nobody made
  // before.
  if (::mkdirat(fd_of(fd_), name.text().c_str(), folder_mode(use.kind)) != 0) {
    const int error = errno;
    if (auto refused = detail::making_refused(fd_of(fd_), name.text(), error)) {
      return said_at(path.string(), *refused);
    }
    return detail::creating_failure(path, system_error_of_number(error));
  }
  auto opened = open_checked(fd_of(fd_), name.text().c_str(), path, use, true);
  // Some refusals in open_checked have already removed the folder, others (a failed check_folder,
  // for one) have not. Removing it here covers both, and AT_REMOVEDIR takes only an empty folder.
  if (!opened) {
    ::unlinkat(fd_of(fd_), name.text().c_str(), AT_REMOVEDIR);
    return std::move(opened).error();
  }
  if (::fsync(fd_of(fd_)) != 0) return detail::creating_failure(path, last_system_error());
  return Folder(std::move(opened->first), opened->second, path, use);
}

Result<OpenFile> Folder::open_file(const Name& name, const FileUse& use) const {
  const std::filesystem::path path = path_ / name.text();
  const std::string shown = path.string();
  const auto refused_kind = [&](FileKind kind) { return detail::kind_refusal(shown, kind); };
  const char* entry = name.text().c_str();
  const mode_t mode = detail::mode_of(use.access);
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the kind check further down then refuses both.
  // O_NONBLOCK is cleared again before the file is answered.
  constexpr int kCommon = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd;
  bool made = false;
  switch (use.opening) {
    case FileOpening::read:
      fd = files::own_fd(::openat(fd_of(fd_), entry, O_RDONLY | kCommon));
      break;
    case FileOpening::create_new:
      // O_EXCL refuses whatever holds the name, a dangling link included, so success proves this
      // call made the file.
      fd = files::own_fd(
          ::openat(fd_of(fd_), entry, O_RDWR | O_APPEND | O_CREAT | O_EXCL | kCommon, mode));
      made = fd.valid();
      break;
    case FileOpening::append:
      // Creation is tried first, so that `made` is known for certain; only EEXIST leads on to
      // opening the file already there.
      fd = files::own_fd(
          ::openat(fd_of(fd_), entry, O_RDWR | O_APPEND | O_CREAT | O_EXCL | kCommon, mode));
      made = fd.valid();
      if (!fd.valid() && errno == EEXIST) {
        // Looked at first, so that a device put there is never opened.
        struct stat seen;
        if (::fstatat(fd_of(fd_), entry, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
          return named_error(path, errno);
        }
        if (!S_ISREG(seen.st_mode)) return refused_kind(detail::kind_of(seen.st_mode));
        // No O_CREAT this time: a file removed since the look gives ENOENT instead of being made
        // anew with `made` still false. A link put there since then gives ELOOP.
        fd = files::own_fd(::openat(fd_of(fd_), entry, O_RDWR | O_APPEND | kCommon));
      }
      break;
    case FileOpening::replace_whole:
    case FileOpening::unstated:
      // Neither of these opens a file in place; replacing goes through replace().
      return detail::opening_refusal(shown, use);
  }
  if (!fd.valid()) {
    const int error = errno;
    if (error == ELOOP) return refused_kind(FileKind::link);
    // Reached for create_new alone, since append has already turned EEXIST into opening the
    // existing file.
    if (error == EEXIST) return detail::held_name_refusal(shown);
    if (use.opening != FileOpening::read) {
      if (auto refused = detail::making_refused(fd_of(fd_), name.text(), error)) {
        return said_at(shown, *refused);
      }
    }
    return named_error(path, error);
  }
  // What this call made goes again with every refusal of it: nothing of a refused file is left.
  const auto unmade = [&](Error why) {
    // Removal is by name, and only for a file this call created; a refused file that was found
    // stays where it is.
    if (made) ::unlinkat(fd_of(fd_), entry, 0);
    return why;
  };
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return unmade(named_error(path, errno));
  FileStatus status = detail::status_of_descriptor(fd_of(fd), info);
  // The descriptor decides, whatever the name showed before: a FIFO or device opened for reading,
  // or one swapped in after the look in the append case, is refused here.
  if (status.kind != FileKind::regular) return unmade(refused_kind(status.kind));
  if (!owner_passes(status.owner, use.owner) && made) {
    // Made by this call and shown as another account's: a disk mounted for that account, not a
    // file another user put there.
    return unmade(file_system_refusal(
        FileSystemRefusal::shown_as_another_account, shown,
        shown_as_another_account_words(detail::file_system_kind(fd_of(fd)), status.owner)));
  }
  // What is left to refuse here is a file found at the name that belongs to the wrong account.
  if (auto refused = detail::file_owner_refusal(shown, status.owner, use.owner)) return *refused;
  // A file as open as the user's own keeps what the umask took from its mode; a file system that
  // keeps no mode of its own takes the owner's file for everyone's, or sets none.
  const bool own_mode = use.access != FileAccess::as_the_users_files;
  if (made && own_mode) {
    if (auto kept = detail::give_kept_mode(fd_of(fd), mode, use.secret); !kept) {
      return unmade(said_at(shown, kept.error()));
    }
    // Read again so that the answered status shows the mode just set.
    if (::fstat(fd_of(fd), &info) != 0) return unmade(named_error(path, errno));
    status = detail::status_of_descriptor(fd_of(fd), info);
  }
  ::fcntl(fd_of(fd), F_SETFL, ::fcntl(fd_of(fd), F_GETFL) & ~O_NONBLOCK);
  return OpenFile(std::move(fd), status, path);
}

SystemError Folder::rename_entry(const Name& from, const Folder& to, const Name& as,
                                 Renaming how) const {
  if (how == Renaming::link) {
    // Flag 0 means a symbolic link at `from` is not followed: the second name is given to the link
    // itself.
    if (::linkat(fd_of(fd_), from.text().c_str(), fd_of(to.fd_), as.text().c_str(), 0) != 0) {
      return last_system_error();
    }
    return {};
  }
  if (how == Renaming::refuse_held) {
    return detail::move_keeping_held_name(fd_of(fd_), from.text().c_str(), fd_of(to.fd_),
                                          as.text().c_str());
  }
  if (how == Renaming::exchange) {
    // Compares the objects, not the folders on disk: two Folder objects opened on the same folder
    // also get EXDEV.
    if (&to != this) return system_error_of_number(EXDEV);
    return detail::swap_names(fd_of(fd_), from.text().c_str(), as.text().c_str());
  }
  // A plain renameat replaces a held name in one step. No branch of this method syncs a folder.
  if (::renameat(fd_of(fd_), from.text().c_str(), fd_of(to.fd_), as.text().c_str()) != 0) {
    return last_system_error();
  }
  return {};
}

namespace {

// A file system that takes no flag of renameat2 answers so.
bool flag_refused(int error) {
  // EINVAL also means a folder moved beneath itself. The fallback then ends in a plain renameat
  // that fails with EINVAL again, and the claim is removed.
  return error == EINVAL || error == ENOSYS;
}

// A file system that makes no second name of a file answers so (vfat, many FUSE file systems).
bool links_refused(int error) {
  // linkat answers EPERM for a folder too, which is how moves of folders reach the claim step.
  // EXDEV and EEXIST are left out on purpose of the move: they must end it, not start another way
  // round.
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS ||
         error == EINVAL;
}

}  // namespace

bool detail::second_names_refused(const SystemError& error) {
  // The numbers are errno values only in the system category; an equal number from another
  // category means something else.
  return error.category() == std::system_category() && links_refused(error.value());
}

namespace {

// Writes the mark of this run's move from `from` into the claim just made (move_claim.h), synced:
// a run killed after it leaves a claim the next judge of the name knows for its.
SystemError mark_claim(int claim, const char* from) {
  const std::string_view path = from;
  // The mark takes the last part of the path alone: "a/b.txt" gives "b.txt", and a name without a
  // slash is taken whole.
  const std::size_t cut = path.find_last_of('/');
  const std::string mark =
      move_claim_mark(this_run(), cut == std::string_view::npos ? path : path.substr(cut + 1));
  std::size_t written = 0;
  // A write may take fewer bytes than asked, so the loop goes on from `written`. An interrupted
  // call is repeated; a count of 0 sets no errno and is reported as EIO, which also keeps the loop
  // from running forever.
  while (written < mark.size()) {
    const ssize_t count = ::write(claim, mark.data() + written, mark.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count < 0 ? last_system_error() : system_error_of_number(EIO);
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(claim) != 0) return last_system_error();
  return {};
}

// The new name claimed by an entry of the source's kind (a file holding the move's mark), then the
// source renamed onto it.
SystemError move_onto_claim(int from_folder, const char* from, int to_folder, const char* to) {
  struct stat source;
  if (::fstatat(from_folder, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return last_system_error();
  // rename puts a folder only over an empty folder, and anything else only over something that is
  // no folder, so the claim must match the source. A symbolic link counts as no folder and gets a
  // file claim.
  const bool folder = S_ISDIR(source.st_mode);
  if (folder) {
    // mkdirat, like O_EXCL below, fails with EEXIST on a held name: this is where the refusal
    // happens. The claim's mode is short-lived, since the source brings its own. A folder claim
    // carries no mark.
    if (::mkdirat(to_folder, to, 0700) != 0) return last_system_error();
  } else {
    UniqueFd claim = files::own_fd(
        ::openat(to_folder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim.valid()) return last_system_error();
    if (const SystemError error = mark_claim(fd_of(claim), from)) {
      ::unlinkat(to_folder, to, 0);
      return error;
    }
  }
  // Replaces the claim in one step. A claimed folder that something was put into meanwhile makes
  // this fail with ENOTEMPTY, so that content is not lost.
  if (::renameat(from_folder, from, to_folder, to) != 0) {
    const SystemError error = last_system_error();
    ::unlinkat(to_folder, to, folder ? AT_REMOVEDIR : 0);
    return error;
  }
  return {};
}

}  // namespace

SystemError detail::move_keeping_held_name(int from_folder, const char* from, int to_folder,
                                           const char* to) {
  // The kernel checks and renames in one step. An error such as EEXIST is final; only a refused
  // flag leads to the ways below.
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return {};
  if (!flag_refused(errno)) return last_system_error();
  // linkat never replaces a held name, so it does the refusing. Until the unlink below, the file
  // has both names, and a crash in between leaves both.
  if (::linkat(from_folder, from, to_folder, to, 0) != 0) {
    if (!links_refused(errno)) return last_system_error();
    return move_onto_claim(from_folder, from, to_folder, to);
  }
  // If the old name cannot go, the new one is taken back, so a failed move does not leave the file
  // under two names.
  if (::unlinkat(from_folder, from, 0) != 0) {
    const SystemError error = last_system_error();
    ::unlinkat(to_folder, to, 0);
    return error;
  }
  return {};
}

SystemError detail::swap_names(int folder, const char* one, const char* other) {
  if (::renameat2(folder, one, folder, other, RENAME_EXCHANGE) == 0) return {};
  const int refusal = errno;
  const SystemError refused = system_error_of_number(refusal);
  // `refused` is kept because it is also the answer when the fallback turns out to be impossible.
  if (!flag_refused(refusal)) return refused;
  const std::string second =
      run_temporary_name("." + std::string(one) + ".", detail::random_hex(), ".tmp");
  // With A at `one` and B at `other`: B gets the name `second`, A is renamed over `other`, then
  // `second` is renamed to `one`. `other` thus leads to B, then to A, without a gap. A folder at
  // `other` cannot be linked, so the swap is refused before anything moved.
  if (::linkat(folder, other, folder, second.c_str(), 0) != 0) {
    return links_refused(errno) ? refused : last_system_error();
  }
  // On failure only the extra name has to go; both entries still have their own names.
  if (::renameat(folder, one, folder, other) != 0) {
    const SystemError error = last_system_error();
    ::unlinkat(folder, second.c_str(), 0);
    return error;
  }
  if (::renameat(folder, second.c_str(), folder, one) != 0) return last_system_error();
  return {};
}

SystemError Folder::make_link_entry(const Name& name, const std::filesystem::path& target) const {
  // symlinkat fails with EEXIST on a held name and does not look at the target, which may lead
  // nowhere.
  if (::symlinkat(target.c_str(), fd_of(fd_), name.text().c_str()) != 0) return last_system_error();
  return {};
}

Status<> Folder::remove(const Name& name) const {
  // Without AT_REMOVEDIR a folder is refused, and a symbolic link is itself removed, not what it
  // leads to.
  if (::unlinkat(fd_of(fd_), name.text().c_str(), 0) != 0 && errno != ENOENT) {
    return make_error("removing " + (path_ / name.text()).string() + ": " + os_error_text(errno));
  }
  return Unit{};
}

SystemError detail::remove_entry_of_tree(const Folder& parent, const Name& name) {
  // Works as Folder::remove does, but answers the bare system error, leaving the wording to the
  // caller.
  if (::unlinkat(fd_of(NativeAccess::handle(parent)), name.text().c_str(), 0) != 0 &&
      errno != ENOENT) {
    return last_system_error();
  }
  return {};
}

Result<Folder> detail::open_folder_within(const Folder& parent, const Name& name,
                                          const FolderUse& use) {
  const std::filesystem::path path = parent.path() / name.text();
  const char* entry = name.text().c_str();
  // Never makes the folder and never follows a link, whatever the use says. This function does not
  // call check_folder either: the use is only handed on to the new Folder, so a caller that needs
  // those checks must run them.
  UniqueFd fd = files::own_fd(::openat(fd_of(NativeAccess::handle(parent)), entry,
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    const int error = errno;
    struct stat seen;
    if (error == ELOOP ||
        (::fstatat(fd_of(NativeAccess::handle(parent)), entry, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(seen.st_mode))) {
      return detail::subfolder_refusal(path, FileKind::link);
    }
    if (error == ENOTDIR) return detail::subfolder_refusal(path, FileKind::regular);
    return named_error(path, error);
  }
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return named_error(path, errno);
  const FileStatus status = detail::status_of_descriptor(fd_of(fd), info);
  return NativeAccess::folder(std::move(fd), status, path, use);
}

Status<> remove_named_file(const std::filesystem::path& path, const FolderUse& use) {
  KORVEL_ASSIGN_OR_RETURN(const auto name, Name::of(path.filename().string()));
  // A bare "notes.txt" has no parent path, so its folder is the current one, ".".
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  struct stat seen;
  // Only ENOENT means there is nothing to remove; after any other failure Folder::open below meets
  // the problem and words it.
  if (::lstat(folder_path.c_str(), &seen) != 0 && errno == ENOENT) return Unit{};
  FolderUse as_found = use;
  // Even if the use makes missing folders, a removal must not create one, for instance when the
  // folder vanished after the lstat.
  as_found.missing = FolderMissing::refused;
  KORVEL_ASSIGN_OR_RETURN(const auto folder, Folder::open(folder_path, as_found));
  KORVEL_TRY(folder.remove(name));
  // Only a synced folder keeps the name gone after a power loss.
  return folder.sync();
}

Result<std::optional<FileStatus>> Folder::status_of(const Name& name) const {
  struct stat info;
  if (::fstatat(fd_of(fd_), name.text().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<FileStatus>();
    return named_error(path_ / name.text(), errno);
  }
  // The last argument matches the fstatat flag above: false here, where the link itself was looked
  // at, true in status_at_end_of, where it was followed.
  return std::optional<FileStatus>(
      detail::status_beneath(fd_of(fd_), name.text().c_str(), info, false));
}

Result<std::optional<FileStatus>> Folder::status_at_end_of(const Name& name) const {
  struct stat info;
  // Flag 0 follows the link, so a dangling one gives ENOENT and is answered as none; a loop of
  // links gives ELOOP and is an error.
  if (::fstatat(fd_of(fd_), name.text().c_str(), &info, 0) != 0) {
    if (errno == ENOENT) return std::optional<FileStatus>();
    return named_error(path_ / name.text(), errno);
  }
  return std::optional<FileStatus>(
      detail::status_beneath(fd_of(fd_), name.text().c_str(), info, true));
}

Result<std::vector<std::string>> Folder::list() const {
  // Opens the folder anew instead of duplicating the descriptor: duplicates share one read
  // position, so a second listing would begin where the first ended.
  const int copy = ::openat(fd_of(fd_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return named_error(path_, errno);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return named_error(path_, error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it starts
  // at 0.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Tested before adding: with a bound of 3, three names pass and a fourth is refused. Nothing
    // is cut short silently, and the names come in the file system's order, unsorted.
    if (names.size() >= use_.list_bound) {
      ::closedir(dir);
      return detail::listing_bound_refusal(path_, use_.list_bound);
    }
    names.emplace_back(name);
  }
  // Taken before closedir, which may change errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return named_error(path_, error);
  return names;
}

Status<> Folder::sync() const {
  if (::fsync(fd_of(fd_)) != 0) return named_error(path_, errno);
  return Unit{};
}

}  // namespace korvel::files
