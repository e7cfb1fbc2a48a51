#include <fmt/format.h>
#include <unistd.h>

#include "core/files/account.h"

namespace korvel::files {

AccountId this_account() {
  return AccountId{static_cast<std::uint32_t>(::getuid())};
}

AccountId root_account() {
  return AccountId{0};
}

bool runs_as_root() {
  return this_account() == root_account();
}

bool owner_passes(AccountId owner, OwnerRule rule) {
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
  return fmt::format("belongs to another user (uid {}), so that user could have chosen its content",
                     owner.value);
}

std::string owner_fix(std::string_view path) {
  return fmt::format("remove it, or make it yours with `chown {} {}` once you have checked it",
                     this_account().value, path);
}

}  // namespace korvel::files
