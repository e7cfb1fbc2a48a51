#include "core/files/folder_writers.h"

#include <fmt/format.h>

#include "core/files/private_group.h"

namespace korvel::files {

bool others_may_write_folder(const FileStatus& status) {
  if (!status.others_may_write) return false;
  if (!status.group_that_may_write || !owner_passes(status.owner, OwnerRule::this_account)) {
    return true;
  }
  return !is_private_group_of_this_account(*status.group_that_may_write);
}

std::string others_write_fix(std::string_view path) {
  return fmt::format("remove that access with `{}` once you have checked what it holds",
                     others_write_removal(path, FileKind::folder));
}

}  // namespace korvel::files
