#include "core/files/folder_writers.h"
#include "core/files/private_group.h"

namespace korvel::files {

bool others_may_write_folder(const FileStatus& status) {
  if (!status.others_may_write) return false;
  if (!status.group_that_may_write || status.owner != this_account()) return true;
  return !is_private_group_of_this_account(*status.group_that_may_write);
}

}  // namespace korvel::files
