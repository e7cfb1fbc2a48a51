#include "core/files/private_path.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/os_error.h"
#include "core/files/own_folders_linux.h"

namespace korvel::files {

Status<> check_private(const FileStatus& status, const std::filesystem::path& path) {
  if (auto refusal = owner_refusal(status.owner, OwnerRule::this_account_or_root)) {
    return make_error(fmt::format("{} {}; {}", path.string(), *refusal, owner_fix(path.string())));
  }
  const bool others_may_write =
      status.kind == FileKind::folder ? others_may_write_folder(status) : status.others_may_write;
  if (others_may_write) {
    return make_error(
        fmt::format("{} is writable by group or others, so another user could change it; "
                    "remove that access with `chmod go-w {}`",
                    path.string(), path.string()));
  }
  return Unit{};
}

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

Status<> open_private_folders(std::span<const std::filesystem::path> folders,
                              const FolderUse& use) {
  for (const std::filesystem::path& folder : folders) {
    auto opened = Folder::open(folder, use);
    if (!opened) return std::move(opened).error();
  }
  return Unit{};
}

std::array<std::filesystem::path, 3> node_folders(const std::filesystem::path& dir) {
  return {dir, dir / "config", dir / "bin"};
}

Status<> open_node_folders(const std::filesystem::path& dir) {
  const auto [node, config, bin] = node_folders(dir);
  const std::filesystem::path folders[] = {dir.parent_path(), node, config, bin};
  return open_private_folders(folders, uses::kNodeFolder);
}

}  // namespace korvel::files
