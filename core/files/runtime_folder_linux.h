#pragma once

// The one rule of the account's runtime folder, where the programs' sockets lie: it is this
// account's own (owner_passes with OwnerRule::this_account), and no other account may enter it,
// its group's members included (no access bit for its group or others: 0700 at most). Each caller
// words what it refuses.

#include <sys/stat.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"

namespace korvel::files {

enum class RuntimeFolderFault {
  none,
  another_owner,   // not this account's
  open_to_others,  // its group or others may reach into it
};

inline RuntimeFolderFault runtime_folder_fault(const struct stat& info) {
  if (!owner_passes(account_of_uid(info.st_uid), OwnerRule::this_account)) {
    return RuntimeFolderFault::another_owner;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return RuntimeFolderFault::open_to_others;
  return RuntimeFolderFault::none;
}

}  // namespace korvel::files
