// A private folder and the folders above it checked on Linux.

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_uses.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/own_folders_linux.h"
#include "core/files/private_path.h"

namespace korvel::files {

Status<> check_private_folder(const std::filesystem::path& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Unit{};
    return make_error(folder.string() + ": " + os_error_text(errno));
  }
  if (auto checked = check_private(detail::status_of(info), folder); !checked) return checked;
  return check_folders_above(folder);
}

Status<> check_folders_above(const std::filesystem::path& folder) {
  // Reached from the root as the door reaches a folder: a folder above that another account may
  // change lets it rename this one away and put its own in its place.
  auto walked = detail::walk_to_folder(folder, uses::kUserNamedFolder);
  if (!walked) {
    const int error = walked.error().system_error;
    if (error == ENOENT || error == ENOTDIR) return Unit{};
    return std::move(walked).error().error;
  }
  if (!walked->loose) return Unit{};
  const detail::LooseFolder& loose = *walked->loose;
  if (!owner_passes(loose.owner, OwnerRule::this_account_or_root)) {
    return make_error(
        fmt::format("{} was not used: the folder {} it is in belongs to another "
                    "account (uid {})",
                    folder.string(), loose.at.string(), uid_of(loose.owner)));
  }
  return make_error(fmt::format("{} was not used: another account may write the folder {} it is in",
                                folder.string(), loose.at.string()));
}

}  // namespace korvel::files
