// The store's folders made on Linux.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/store.h"

namespace korvel::files {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace {

// A folder just made is an entry of its parent, lost at a power loss until the parent is synced.
Status<> sync_parent_of(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
  UniqueFd fd = own_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd_of(fd)) != 0) return make_error(os_error_text(errno));
  return Unit{};
}

}  // namespace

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
    return sync_parent_of(folder);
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

}  // namespace korvel::files
