#include <windows.h>

#include "core/files/account_windows.h"
#include "platform/accounts.h"

namespace korvel::platform {

// Windows raises a program by its token (the consent prompt), not by an account that ran a tool
// as another: the elevated program runs as the same user, so no other account raised it.
std::optional<files::AccountId> elevating_account() {
  return std::nullopt;
}

}  // namespace korvel::platform
