// The one rule of whose a thing may be, on the accounts each system's body names.

#include <fmt/format.h>

#include "core/files/account.h"

namespace korvel::files {

bool runs_as_root() {
  return this_account() == root_account();
}

bool owner_passes(AccountId owner, OwnerRule rule) {
  if (!owner.filled()) return false;
  switch (rule) {
    case OwnerRule::unstated:
      return false;
    case OwnerRule::this_account:
      return owner == this_account();
    case OwnerRule::this_account_or_root:
      return owner == this_account() || owner == root_account();
    case OwnerRule::anyone:
      return true;
  }
  return false;
}

std::optional<std::string> owner_refusal(AccountId owner, OwnerRule rule) {
  if (owner_passes(owner, rule)) return std::nullopt;
  if (!owner.filled()) {
    return "has no owner this program could read, so another user could have chosen its content";
  }
  return fmt::format("belongs to another user ({}), so that user could have chosen its content",
                     account_words(owner));
}

}  // namespace korvel::files
