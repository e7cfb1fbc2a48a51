#include <fmt/format.h>
#include <unistd.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"

namespace korvel::files {

AccountId this_account() {
  return account_of_uid(::getuid());
}

AccountId effective_account() {
  return account_of_uid(::geteuid());
}

AccountId root_account() {
  return account_of_uid(0);
}

std::string account_words(const AccountId& account) {
  return fmt::format("uid {}", uid_of(account));
}

std::string owner_fix(std::string_view path) {
  return fmt::format("remove it, or make it yours with `chown {} {}` once you have checked it",
                     uid_of(this_account()), path);
}

}  // namespace korvel::files
