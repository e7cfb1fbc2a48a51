#pragma once

// Whose a file or a folder is, and the one rule the programs hold it to. An account is the real
// user the program runs as (a program started with another effective user is not trusted more for
// it); root is the machine's own and may own what the programs read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::files {

// An account of this machine: a user id on POSIX; on Windows, the body's own key for a security
// identifier it met. Only the account's body (account_linux.h) sees what it holds.
class AccountId {
 public:
  AccountId() = default;
  friend bool operator==(AccountId, AccountId) = default;

 private:
  friend struct AccountBody;
  explicit AccountId(std::uint64_t value) : value_(value) {}

  std::uint64_t value_ = 0;
};

// The account this program runs as.
AccountId this_account();

// The machine's own account (root).
AccountId root_account();

// Whether this program runs as the machine's own account: what a machine-wide install needs.
bool runs_as_root();

// Whose a thing may be.
enum class OwnerRule {
  unstated,              // what a row that leaves it out gets: refused by the rows' checks
  this_account,          // the program's own account alone
  this_account_or_root,  // the program's own account, or the machine's (root)
  anyone,                // any account: what it holds is checked where it is used
};

// Whether `owner` passes `rule`.
bool owner_passes(AccountId owner, OwnerRule rule);

// The words of a refused owner, put after the thing's path: "belongs to another user (uid N), so
// that user could have chosen its content"; none when `owner` passes.
std::optional<std::string> owner_refusal(AccountId owner, OwnerRule rule);

// The fix an owner refusal offers for `path`: "remove it, or make it yours with `chown {me}
// {path}` once you have checked it".
std::string owner_fix(std::string_view path);

}  // namespace korvel::files
