/*
 * Judges from a file's or folder's status whether another account could change it, and opens lists
 * of private folders. check_private works on a status already taken, while the folder functions
 * leave the checks to Folder::open and pass its error on. open_node_folders extends the list of
 * node_folders and hands it to open_private_folders.
 */
#include "core/files/private_path.h"

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/path_text.h"

namespace korvel::files {

Status<> check_private(const FileStatus& status, const std::filesystem::path& path) {
  if (auto refusal = owner_refusal(status.owner, OwnerRule::this_account_or_root)) {
    return make_error(
        fmt::format("{} {}; {}", path_utf8(path), *refusal, owner_fix(path_utf8(path))));
  }
  const bool others_may_write =
      status.kind == FileKind::folder ? others_may_write_folder(status) : status.others_may_write;
  if (others_may_write) {
    // others_write_way may be unset; the removal command is then offered, as for any way other
    // than an unchecked mount.
    const bool unchecked_mount =
        status.others_write_way && status.others_write_way->by == OthersWay::By::unchecked_mount;
    return make_error(fmt::format(
        "{} is writable by group or others{}, so another user could change it; {}", path_utf8(path),
        others_write_note(status),
        unchecked_mount ? others_write_fix(path_utf8(path), status)
                        : fmt::format("remove that access with `{}`",
                                      others_write_removal(path_utf8(path), status.kind))));
  }
  return Unit{};
}

Status<> open_private_folders(std::span<const std::filesystem::path> folders,
                              const FolderUse& use) {
  for (const std::filesystem::path& folder : folders) {
    // The first refusal ends the walk: later folders are not touched, and those already opened or
    // made are not undone.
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
  // A folder named by one relative step ("node") lies in the current folder.
  const std::filesystem::path above = dir.has_parent_path() ? dir.parent_path() : ".";
  // Outermost first, so each folder is checked before one inside it: "data/node" gives "data",
  // "data/node", "data/node/config", "data/node/bin".
  const std::filesystem::path folders[] = {above, node, config, bin};
  return open_private_folders(folders, uses::kNodeFolder);
}

}  // namespace korvel::files
