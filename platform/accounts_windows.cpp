#include <windows.h>

#include "core/files/account_windows.h"
#include "platform/accounts.h"

namespace korvel::platform {

// Windows raises a program by its token (the consent prompt), not by an account that ran a tool
// as another: the elevated program runs as the same user, so no other account raised it.
std::optional<files::AccountId> elevating_account() {
  return std::nullopt;
}

// The account as a refusal names it: its security identifier ("S-1-5-21-…").
std::string account_words(files::AccountId account) {
  const std::string text = files::sid_text(files::AccountBody::sid(account));
  return text.empty() ? std::string("an unknown account") : text;
}

}  // namespace korvel::platform
