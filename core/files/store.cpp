#include "core/files/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "core/files/os_error.h"
#include "core/files/owner_only_file.h"
#include "core/files/private_path.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

using ReadResult = Result<std::optional<std::string>, StoreReadError>;

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

ReadResult read_store_text(const StoreEntry& entry, const std::filesystem::path& path) {
  // A write killed between its temporary file and the rename left one behind (holding a token,
  // perhaps): it goes at the next read rather than waiting for the next save.
  remove_temporaries(path, TemporariesOf::ended_runs);
  return read_bounded_file(
      path, entry.read_bound,
      entry.format == StoreFormat::bytes ? ReadBytes::as_they_are : ReadBytes::utf8,
      entry.trust == StoreTrust::owner_only ? ReadFrom::own_account : ReadFrom::anyone);
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  std::filesystem::path base = path;
  base += ".unreadable-" + std::to_string(seconds);
  for (int n = 1;; ++n) {
    std::filesystem::path aside = base;
    if (n > 1) aside += "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST || n >= 1000) return Error{os_error_text(errno)};
  }
}

Status<> make_store_folders(const std::filesystem::path& folder, std::filesystem::perms mode) {
  // Readable and searchable by all, writable by the owner alone: the umask's default, without
  // the write bits a lax umask would leave.
  using Perms = std::filesystem::perms;
  constexpr Perms kOpenToRead =
      Perms::group_read | Perms::group_exec | Perms::others_read | Perms::others_exec;
  return make_store_folders(folder, mode, mode | kOpenToRead);
}

Status<> make_store_folders(const std::filesystem::path& folder, std::filesystem::perms perms,
                            std::filesystem::perms ancestors_mode) {
  const auto mode = static_cast<mode_t>(perms);
  if (folder.empty() || is_folder(folder)) return Unit{};
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    if (auto made = make_store_folders(parent, ancestors_mode, ancestors_mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) == 0) {
    // The umask takes bits away from mkdir's mode; the folder gets the mode it was made for.
    if (::chmod(folder.c_str(), mode) != 0) return make_error(os_error_text(errno));
    return Unit{};
  }
  const int error = errno;
  // Another program may have made it in the meantime.
  if (error == EEXIST && is_folder(folder)) return Unit{};
  if (error == EEXIST) {
    // A home folder of /dev/null, say: "File exists" alone would not tell what is wrong.
    return make_error(folder.string() +
                      " is there but is not a folder (check HOME and XDG_CONFIG_HOME)");
  }
  return make_error(os_error_text(error));
}

std::optional<Error> past_read_bound(const StoreEntry& entry, std::string_view text) {
  if (text.size() <= entry.read_bound) return std::nullopt;
  return Error{"the new " + std::string(entry.file) + " would be " + std::to_string(text.size()) +
               " bytes, more than the " + std::to_string(entry.read_bound) +
               " its reader takes; nothing was written"};
}

Result<Unit, StoreWriteError> write_store_text(const StoreEntry& entry,
                                               const std::filesystem::path& path,
                                               std::string_view text, StoreFound found) {
  using Kind = StoreWriteError::Kind;
  using Written = Result<Unit, StoreWriteError>;
  const auto failed = [](Kind kind, Error error) {
    return Written(StoreWriteError{kind, std::move(error)});
  };
  if (auto refusal = past_read_bound(entry, text)) return failed(Kind::past_bound, *refusal);
  if (found == StoreFound::unreadable) {
    // Kept for the user to look at; when it cannot be moved, nothing is written over it.
    if (auto aside = keep_aside(path); !aside) return failed(Kind::moving_aside, aside.error());
  }
  if (path.has_parent_path()) {
    if (auto made = make_store_folders(path.parent_path(), entry.folder_mode); !made) {
      return failed(Kind::folder,
                    with_context("creating " + path.parent_path().string(), made.error()));
    }
  }
  auto written = replace_owner_only_file(path, text, TempOnFailure::remove);
  if (!written) return failed(Kind::file, written.error().to_error());
  if (entry.file_mode !=
          (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) &&
      ::chmod(path.c_str(), static_cast<mode_t>(entry.file_mode)) != 0) {
    return failed(Kind::file, Error{"replacing " + path.string(), os_error_text(errno)});
  }
  return Unit{};
}

}  // namespace korvel::files
