#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "core/files/own_folders_linux.h"
#include "core/files/run_temporary.h"
#include "core/files/store.h"
#include "core/result/result_try.h"
#include "core/system_random.h"

namespace korvel::files {

namespace {

bool is_programs_own(FolderKind kind) {
  return kind == FolderKind::programs_private || kind == FolderKind::programs_shared;
}

mode_t folder_mode(FolderKind kind) {
  return kind == FolderKind::programs_shared ? 0755 : 0700;
}

Error named_error(const std::filesystem::path& path, int error_number) {
  return make_error(path.string() + ": " + os_error_text(error_number));
}

// 32 hex digits from the system's random source; a source that gives none ends the program, as
// a secret made without one would: a name another account could guess is no temporary's.
std::string random_hex() {
  std::array<std::uint8_t, 16> bytes{};
  if (!crypto::fill_from_system_random(bytes)) std::abort();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// Opens a folder found at `path` (relative to `at`) and checks it for the use; `made` when this
// call made it, which alone lets it set the mode the umask took from.
Result<std::pair<UniqueFd, FileStatus>> open_checked(int at, const char* name,
                                                     const std::filesystem::path& path,
                                                     const FolderUse& use, bool made) {
  const bool follow = use.kind == FolderKind::user_named;
  UniqueFd fd = files::own_fd(
      ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) {
    const int error = errno;
    struct stat seen;
    if (!follow && ::fstatat(at, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(seen.st_mode)) {
      return make_error(path.string() + " is a symbolic link, which is not followed");
    }
    if (error == ENOTDIR) return make_error(path.string() + " is not a folder");
    return named_error(path, error);
  }
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return named_error(path, errno);
  FileStatus status = detail::status_of(info);
  if (made && status.owner == this_account() && is_programs_own(use.kind)) {
    // The umask took bits away from mkdir's mode: the folder this call made gets its own.
    if (::fchmod(fd_of(fd), folder_mode(use.kind)) != 0) return named_error(path, errno);
    if (::fstat(fd_of(fd), &info) != 0) return named_error(path, errno);
    status = detail::status_of(info);
  }
  if (auto checked = check_folder(status, path, use); !checked) return std::move(checked).error();
  if (use.kind == FolderKind::runtime && (info.st_mode & 077) != 0) {
    return make_error(fmt::format(
        "{} may be entered by group or others (mode {:04o}); the runtime folder must be 0700",
        path.string(), info.st_mode & 07777));
  }
  return std::pair{std::move(fd), status};
}

}  // namespace

Status<> check_folder(const FileStatus& status, const std::filesystem::path& path,
                      const FolderUse& use) {
  const std::string shown = path.string();
  if (status.kind != FileKind::folder) return make_error(shown + " is not a folder");
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return make_error(
        fmt::format("{} {}; nothing in it is used: {}", shown, *refusal, owner_fix(shown)));
  }
  if (use.kind != FolderKind::user_named && others_may_write_folder(status)) {
    return make_error(fmt::format(
        "{} is writable by group or others, so another user could have changed what it holds; "
        "nothing in it is used: remove that access with `chmod go-w {}` once you have checked "
        "what it holds",
        shown, shown));
  }
  return Unit{};
}

Error detail::loose_folder_refusal(const std::filesystem::path& path, const LooseFolder& loose) {
  if (!owner_passes(loose.owner, OwnerRule::this_account_or_root)) {
    return make_error(
        fmt::format("{} was not used: the folder {} above it belongs to another account (uid {})",
                    path.string(), loose.at.string(), uid_of(loose.owner)));
  }
  return make_error(fmt::format("{} was not used: another account may write the folder {} above it",
                                path.string(), loose.at.string()));
}

Result<Folder> Folder::open(const std::filesystem::path& path, const FolderUse& use) {
  // Reached one component at a time: a link on the way is followed only from the user's own
  // folders (own_folders_linux.h).
  auto walked = detail::walk_to_folder(path, use);
  if (!walked) return std::move(walked).error().error;
  // A folder of the programs' own inside one another account may change could be renamed away
  // and replaced by that account's own between two uses: refused as the folder itself would be.
  if (is_programs_own(use.kind) && walked->loose) {
    return detail::loose_folder_refusal(path, *walked->loose);
  }
  Folder folder = std::move(walked->folder);
  if (use.kind == FolderKind::runtime) {
    struct stat info;
    if (::fstat(fd_of(folder.fd_), &info) != 0) return named_error(path, errno);
    if ((info.st_mode & 077) != 0) {
      return make_error(fmt::format(
          "{} may be entered by group or others (mode {:04o}); the runtime folder must be 0700",
          path.string(), info.st_mode & 07777));
    }
  }
  return folder;
}

Result<Folder> Folder::subfolder(const Name& name, const FolderUse& use) const {
  const std::filesystem::path path = path_ / name.text();
  bool made = false;
  if (use.missing == FolderMissing::made) {
    if (::mkdirat(fd_of(fd_), name.text().c_str(), folder_mode(use.kind)) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return with_context("creating " + path.string(), make_error(os_error_text(errno)));
    }
  }
  auto opened = open_checked(fd_of(fd_), name.text().c_str(), path, use, made);
  if (!opened) return std::move(opened).error();
  // A new folder's name is an entry of this one: lost at a power loss until this one is synced.
  if (made && ::fsync(fd_of(fd_)) != 0) {
    return with_context("creating " + path.string(), make_error(os_error_text(errno)));
  }
  return Folder(std::move(opened->first), opened->second, path, use);
}

Result<Folder> Folder::create_subfolder(const Name& name, const FolderUse& use) const {
  const std::filesystem::path path = path_ / name.text();
  if (::mkdirat(fd_of(fd_), name.text().c_str(), folder_mode(use.kind)) != 0) {
    return with_context("creating " + path.string(), make_error(os_error_text(errno)));
  }
  auto opened = open_checked(fd_of(fd_), name.text().c_str(), path, use, true);
  if (!opened) {
    ::unlinkat(fd_of(fd_), name.text().c_str(), AT_REMOVEDIR);
    return std::move(opened).error();
  }
  if (::fsync(fd_of(fd_)) != 0) {
    return with_context("creating " + path.string(), make_error(os_error_text(errno)));
  }
  return Folder(std::move(opened->first), opened->second, path, use);
}

Result<Folder> Folder::create_run_subfolder(const FolderUse& use) const {
  for (int attempt = 0;; ++attempt) {
    auto name = Name::of(run_temporary_name("", random_hex(), ""));
    if (!name) return std::move(name).error();
    auto made = create_subfolder(*name, use);
    if (made) return made;
    const bool held = ::faccessat(fd_of(fd_), name->text().c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (attempt >= 4 || !held) return made;
  }
}

Result<OpenFile> Folder::open_file(const Name& name, const FileUse& use) const {
  const std::filesystem::path path = path_ / name.text();
  const std::string shown = path.string();
  const auto refused_kind = [&](FileKind kind) {
    if (kind == FileKind::link) {
      return make_error(shown + " is a symbolic link, which is not followed");
    }
    return make_error(
        fmt::format("{} is not a regular file: it is {}", shown, file_kind_words(kind)));
  };
  const char* entry = name.text().c_str();
  const mode_t mode = detail::mode_of(use.access);
  constexpr int kCommon = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd;
  bool made = false;
  switch (use.opening) {
    case FileOpening::read:
      fd = files::own_fd(::openat(fd_of(fd_), entry, O_RDONLY | kCommon));
      break;
    case FileOpening::create_new:
      fd = files::own_fd(
          ::openat(fd_of(fd_), entry, O_RDWR | O_APPEND | O_CREAT | O_EXCL | kCommon, mode));
      made = fd.valid();
      break;
    case FileOpening::append:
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
        fd = files::own_fd(::openat(fd_of(fd_), entry, O_RDWR | O_APPEND | kCommon));
      }
      break;
    case FileOpening::replace_whole:
    case FileOpening::unstated:
      return make_error(fmt::format("{}: {} is not opened this way", shown, use.purpose));
  }
  if (!fd.valid()) {
    const int error = errno;
    if (error == ELOOP) return refused_kind(FileKind::link);
    if (error == EEXIST) return make_error(shown + " is there already, and is not replaced");
    return named_error(path, error);
  }
  // A file as open as the user's own keeps what the umask took from its mode.
  const bool own_mode = use.access != FileAccess::as_the_users_files;
  if (made && own_mode && ::fchmod(fd_of(fd), mode) != 0) {
    const int error = errno;
    ::unlinkat(fd_of(fd_), entry, 0);
    return named_error(path, error);
  }
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return named_error(path, errno);
  const FileStatus status = detail::status_of(info);
  if (status.kind != FileKind::regular) return refused_kind(status.kind);
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return make_error(fmt::format("{} {}; {}", shown, *refusal, owner_fix(shown)));
  }
  ::fcntl(fd_of(fd), F_SETFL, ::fcntl(fd_of(fd), F_GETFL) & ~O_NONBLOCK);
  return OpenFile(std::move(fd), status, path);
}

template <typename MakeName>
Result<Folder::Made> Folder::create_named(const MakeName& make_name, const FileUse& use) const {
  for (int attempt = 0;; ++attempt) {
    auto name = Name::of(make_name(random_hex()));
    if (!name) return std::move(name).error();
    auto file = open_file(*name, use);
    if (file) return Made{std::move(*file), std::move(*name)};
    // 128 random bits repeat only when someone put the name there first; a few more tries say so.
    const bool held = ::faccessat(fd_of(fd_), name->text().c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (attempt >= 4 || !held) return std::move(file).error();
  }
}

Result<Folder::Made> Folder::create_unique(std::string_view prefix, std::string_view suffix,
                                           const FileUse& use) const {
  return create_named(
      [&](const std::string& hex) { return fmt::format("{}{}{}", prefix, hex, suffix); }, use);
}

Result<Folder::Made> Folder::create_run_temporary(std::string_view prefix, std::string_view suffix,
                                                  const FileUse& use) const {
  return create_named(
      [&](const std::string& hex) { return run_temporary_name(prefix, hex, suffix); }, use);
}

void Folder::remove_temporaries_of_ended_runs(std::string_view prefix,
                                              std::string_view suffix) const {
  auto names = list();
  if (!names) return;
  const AccountId me = this_account();
  for (const std::string& name : *names) {
    const auto run = run_of_temporary(name, prefix, suffix);
    if (!run || !run_has_ended(*run)) continue;
    struct stat info;
    if (::fstatat(fd_of(fd_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || account_of_uid(info.st_uid) != me) {
      continue;
    }
    ::unlinkat(fd_of(fd_), name.c_str(), 0);
  }
}

Status<> Folder::replace(const Name& name, std::string_view bytes, const FileUse& use) const {
  if (bytes.size() > use.bound) {
    return make_error(fmt::format("{} would be {} bytes, more than the {} of {}",
                                  (path_ / name.text()).string(), bytes.size(), use.bound,
                                  use.purpose));
  }
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  const std::string prefix = "." + name.text() + ".";
  remove_temporaries_of_ended_runs(prefix, ".tmp");
  KORVEL_ASSIGN_OR_RETURN(auto made, create_run_temporary(prefix, ".tmp", fresh));
  const auto failed = [&](Error error) {
    ::unlinkat(fd_of(fd_), made.name.text().c_str(), 0);
    return error;
  };
  if (auto written = made.file.write(bytes); !written) return failed(written.error());
  if (auto synced = made.file.sync(); !synced) return failed(synced.error());
  if (auto closed = made.file.close(); !closed) return failed(closed.error());
  if (::renameat(fd_of(fd_), made.name.text().c_str(), fd_of(fd_), name.text().c_str()) != 0) {
    return failed(with_context("replacing " + (path_ / name.text()).string(),
                               make_error(os_error_text(errno))));
  }
  return sync();
}

Status<> Folder::rename(const Name& from, const Name& to, OnNameHeld held) const {
  const unsigned flags = held == OnNameHeld::refuse ? RENAME_NOREPLACE : 0;
  if (::renameat2(fd_of(fd_), from.text().c_str(), fd_of(fd_), to.text().c_str(), flags) != 0) {
    return make_error(fmt::format("renaming {} to {}: {}", (path_ / from.text()).string(),
                                  to.text(), os_error_text(errno)));
  }
  return Unit{};
}

Status<> Folder::rename_durably(const Name& from, const Name& to, OnNameHeld held) const {
  KORVEL_TRY(rename(from, to, held));
  return sync();
}

Status<> Folder::exchange(const Name& one, const Name& other) const {
  if (::renameat2(fd_of(fd_), one.text().c_str(), fd_of(fd_), other.text().c_str(),
                  RENAME_EXCHANGE) != 0) {
    return make_error(fmt::format("swapping {} and {}: {}", (path_ / one.text()).string(),
                                  other.text(), os_error_text(errno)));
  }
  return Unit{};
}

Status<> Folder::move_into(const Name& from, const Folder& to, const Name& as) const {
  if (::renameat2(fd_of(fd_), from.text().c_str(), fd_of(to.fd_), as.text().c_str(),
                  RENAME_NOREPLACE) != 0) {
    return make_error(fmt::format("moving {} to {}: {}", (path_ / from.text()).string(),
                                  (to.path_ / as.text()).string(), os_error_text(errno)));
  }
  return Unit{};
}

Status<> Folder::remove(const Name& name) const {
  if (::unlinkat(fd_of(fd_), name.text().c_str(), 0) != 0 && errno != ENOENT) {
    return make_error("removing " + (path_ / name.text()).string() + ": " + os_error_text(errno));
  }
  return Unit{};
}

Status<> remove_named_file(const std::filesystem::path& path, const FolderUse& use) {
  KORVEL_ASSIGN_OR_RETURN(const auto name, Name::of(path.filename().string()));
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  struct stat seen;
  if (::lstat(folder_path.c_str(), &seen) != 0 && errno == ENOENT) return Unit{};
  FolderUse as_found = use;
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
  return std::optional<FileStatus>(detail::status_of(info));
}

Result<std::optional<FileStatus>> Folder::status_at_end_of(const Name& name) const {
  struct stat info;
  if (::fstatat(fd_of(fd_), name.text().c_str(), &info, 0) != 0) {
    if (errno == ENOENT) return std::optional<FileStatus>();
    return named_error(path_ / name.text(), errno);
  }
  return std::optional<FileStatus>(detail::status_of(info));
}

Result<std::vector<std::string>> Folder::list() const {
  const int copy = ::openat(fd_of(fd_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return named_error(path_, errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return named_error(path_, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() >= use_.list_bound) {
      ::closedir(dir);
      return make_error(
          fmt::format("{} holds more than {} entries", path_.string(), use_.list_bound));
    }
    names.emplace_back(name);
  }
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
