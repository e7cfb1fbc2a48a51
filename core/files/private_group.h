#pragma once

// The user's private group: the group many systems make for each account, named as the account,
// its primary group, that no other account is in. A folder only the user and that group may write
// is written by the user alone.

#include "core/files/account.h"

namespace korvel::files {

// Whether `group` is this account's private group: it is the account's primary
// group and has the account's name, the group database lists no other member of it, and no other
// account of the local account database (/etc/passwd, which must hold this account) has it as
// its primary group. Anything that cannot be read, or is past its bounds, is no: the group is
// taken as shared.
bool is_private_group_of_this_account(GroupId group);

}  // namespace korvel::files
