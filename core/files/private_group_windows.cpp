#include "core/files/private_group.h"

namespace korvel::files {

// Windows makes no group of an account's own: every group an access list may name can hold other
// accounts, so none is taken as the account's alone.
bool is_private_group_of_this_account(GroupId) {
  return false;
}

}  // namespace korvel::files
