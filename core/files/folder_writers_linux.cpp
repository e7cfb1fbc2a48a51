#include <sys/stat.h>

#include "core/files/folder_writers.h"
#include "core/files/private_group.h"

namespace korvel::files {

bool others_may_write_folder(const FileStatus& status) {
  if (!status.others_may_write) return false;
  if (!status.group_that_may_write || status.owner != this_account()) return true;
  return !is_private_group_of_this_account(*status.group_that_may_write);
}

bool others_may_write_folder(AccountId owner, std::uint32_t group, std::uint32_t mode) {
  FileStatus status;
  status.owner = owner;
  status.others_may_write = (mode & (S_IWGRP | S_IWOTH)) != 0;
  if ((mode & (S_IWGRP | S_IWOTH)) == S_IWGRP) status.group_that_may_write = group;
  return others_may_write_folder(status);
}

}  // namespace korvel::files
