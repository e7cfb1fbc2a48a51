// The store's folders made on Linux: mkdir(2) and fchmod(2), the parent synced.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/store.h"

namespace korvel::files {

namespace {

// A folder just made is an entry of its parent, lost at a power loss until the parent is synced.
Status<> sync_parent_of(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
  UniqueFd fd = own_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd_of(fd)) != 0) return make_error(os_error_text(errno));
  return Unit{};
}

}  // namespace

bool detail::is_store_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<detail::FolderMade> detail::make_store_folder(const std::filesystem::path& folder,
                                                     FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0700 : 0755;
  if (::mkdir(folder.c_str(), mode) != 0) {
    if (errno == EEXIST) return FolderMade::name_held;
    return make_error(os_error_text(errno));
  }
  UniqueFd made = own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return make_error(os_error_text(errno));
  // The umask takes bits away from mkdir's mode; the folder gets the mode it was made for. A file
  // system that keeps no mode shows the owner's folder to everyone, or sets none: nothing goes in
  // it.
  if (auto kept = detail::give_kept_mode(fd_of(made), mode, Secret::held); !kept) {
    ::rmdir(folder.c_str());
    return std::move(kept).error();
  }
  if (auto synced = sync_parent_of(folder); !synced) return std::move(synced).error();
  return FolderMade::made;
}

std::string_view detail::user_folder_settings() {
  return "HOME and XDG_CONFIG_HOME";
}

}  // namespace korvel::files
