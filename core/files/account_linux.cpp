#include <fmt/format.h>
#include <unistd.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"

namespace korvel::files {

AccountId this_account() {
  return account_of_uid(::getuid());
}

AccountId root_account() {
  return account_of_uid(0);
}

bool runs_as_root() {
  return this_account() == root_account();
}

bool owner_passes(AccountId owner, OwnerRule rule) {
  if (!AccountBody::filled(owner)) return false;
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
  if (!AccountBody::filled(owner)) {
    return "has no owner this program could read, so another user could have chosen its content";
  }
  return fmt::format("belongs to another user (uid {}), so that user could have chosen its content",
                     uid_of(owner));
}

std::string owner_fix(std::string_view path) {
  return fmt::format("remove it, or make it yours with `chown {} {}` once you have checked it",
                     uid_of(this_account()), path);
}

}  // namespace korvel::files
