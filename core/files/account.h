#pragma once

// Whose a file or a folder is, and the one rule the programs hold it to. An account is the real
// user the program runs as (a program started with another effective user is not trusted more for
// it); root is the machine's own and may own what the programs read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::files {

namespace detail {

// What names an account or a group, held as the system gives it: a user or group id's bytes on
// POSIX, a security identifier (at most 68 bytes) on Windows. Nothing filled in is nobody's.
struct IdentityBytes {
  static constexpr std::size_t kMost = 68;
  std::array<std::uint8_t, kMost> bytes{};
  std::uint8_t size = 0;
  friend bool operator==(const IdentityBytes&, const IdentityBytes&) = default;
};

}  // namespace detail

// An account of this machine, compared by value. Only the account's body (account_linux.h) fills
// it and reads what it holds. A default-made one is nobody's: it is never this account nor root,
// and no owner rule passes it, so an owner left unfilled is refused, never taken for anyone's.
class AccountId {
 public:
  AccountId() = default;
  friend bool operator==(const AccountId&, const AccountId&) = default;
  // Whether a body filled it in: one nobody filled in is nobody's.
  bool filled() const { return identity_.size != 0; }

 private:
  friend struct AccountBody;

  detail::IdentityBytes identity_;
};

// A group of accounts that may be given a file (a POSIX group; a group's security identifier on
// Windows), filled and read by the account's body alone like AccountId; the default is no group.
class GroupId {
 public:
  GroupId() = default;
  friend bool operator==(const GroupId&, const GroupId&) = default;

 private:
  friend struct AccountBody;

  detail::IdentityBytes identity_;
};

// The account this program runs as.
AccountId this_account();

// The account whose rights this process acts with (Linux: its effective user, which a set-user-id
// program or sudo may make other than the account it runs as; Windows: the account it runs as).
AccountId effective_account();

// The machine's own account (root).
AccountId root_account();

// Whether this program runs as the machine's own account (its real user root; the local system
// account on Windows): an account as the owner rules and the tools that raised this program name
// it. Whether this process may change the machine is another question, the system's rights
// (platform/machine_rights.h).
bool runs_as_root();

// Whose a thing may be.
enum class OwnerRule {
  unstated,              // what a row that leaves it out gets: refused by the rows' checks
  this_account,          // the program's own account alone
  this_account_or_root,  // the program's own account, or the machine's (root)
  anyone,                // any account: what it holds is checked where it is used
};

// Whether `owner` passes `rule`: never for an owner nobody filled in.
bool owner_passes(AccountId owner, OwnerRule rule);

// The words of a refused owner, put after the thing's path: "belongs to another user (uid N), so
// that user could have chosen its content" (the account in this system's words); none when
// `owner` passes.
std::optional<std::string> owner_refusal(AccountId owner, OwnerRule rule);

// The account in this system's words, for a refusal that names it: "uid N" on Linux, its security
// identifier on Windows ("SID S-1-5-21-…").
std::string account_words(const AccountId& account);

// The fix an owner refusal offers for `path`: "remove it, or make it yours with `chown {me}
// {path}` once you have checked it" on Linux; on Windows the same with `takeown /f {path}`.
std::string owner_fix(std::string_view path);

}  // namespace korvel::files
