#include <sys/stat.h>

#include <system_error>

#include "core/files/file_status_linux.h"
#include "core/files/folder_writers.h"
#include "core/files/own_folders_linux.h"

namespace korvel::files::detail {

bool only_mine_to_change(const std::filesystem::path& folder, const FileStatus& opened) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(folder, error);
  if (error) return false;
  bool holding = true;
  for (std::filesystem::path at = real;; at = at.parent_path()) {
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0) return false;
    const FileStatus status = detail::status_of(info);
    if (holding && status.identity != opened.identity) return false;  // it moved meanwhile
    if (!owner_passes(status.owner, OwnerRule::this_account_or_root)) return false;
    if (others_may_write_folder(status) && (holding || (info.st_mode & S_ISVTX) == 0)) {
      return false;
    }
    holding = false;
    if (at == at.parent_path()) return true;
  }
}

}  // namespace korvel::files::detail
