#include <grp.h>
#include <pwd.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/private_group.h"

namespace korvel::files {

namespace {

// An entry of either database is a few hundred bytes; a group of thousands of members is tens of
// kilobytes. Larger is past any account set-up this rule is for.
constexpr std::size_t kFirstBuffer = 16 * 1024;
constexpr std::size_t kLastBuffer = 1024 * 1024;
// The local account database of a machine holds tens of accounts, a large one thousands.
constexpr std::size_t kMostAccounts = 100'000;

constexpr const char* kLocalAccounts = "/etc/passwd";

// Calls `lookup(buffer, size)` (a getpwuid_r-like call) with a larger buffer while it says
// ERANGE; false when it fails, finds nothing or needs more than kLastBuffer.
template <typename Lookup>
bool look_up(std::vector<char>& buffer, const Lookup& lookup) {
  for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 4) {
    buffer.resize(size);
    const int error = lookup(buffer.data(), buffer.size());
    if (error != ERANGE) return error == 0;
  }
  return false;
}

struct FileCloser {
  void operator()(FILE* file) const { ::fclose(file); }
};

// Whether the local account database holds this account, and no other account has `group` as
// its primary group.
bool local_accounts_leave_group_alone(std::uint32_t me, std::uint32_t group) {
  const std::unique_ptr<FILE, FileCloser> file(::fopen(kLocalAccounts, "re"));
  if (!file) return false;
  std::vector<char> buffer(kFirstBuffer);
  bool found_me = false;
  for (std::size_t read = 0; read < kMostAccounts; ++read) {
    passwd entry{};
    passwd* got = nullptr;
    const int error = ::fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &got);
    // The end of the file; an entry past the buffer leaves its account unknown.
    if (error == ENOENT) return found_me;
    if (error != 0 || got == nullptr) return false;
    if (entry.pw_uid == me) {
      found_me = true;
    } else if (entry.pw_gid == group) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool is_private_group_of_this_account(GroupId group_id) {
  if (!AccountBody::filled(group_id)) return false;
  const gid_t group = gid_of(group_id);
  const std::uint32_t me = uid_of(this_account());
  std::vector<char> account_buffer;
  passwd account{};
  passwd* found_account = nullptr;
  if (!look_up(account_buffer, [&](char* data, std::size_t size) {
        const int error = ::getpwuid_r(me, &account, data, size, &found_account);
        return error == 0 && found_account == nullptr ? ENOENT : error;
      })) {
    return false;
  }
  if (account.pw_gid != group) return false;
  const std::string name = account.pw_name;
  std::vector<char> group_buffer;
  struct group entry {};
  struct group* found_group = nullptr;
  if (!look_up(group_buffer, [&](char* data, std::size_t size) {
        const int error = ::getgrgid_r(group, &entry, data, size, &found_group);
        return error == 0 && found_group == nullptr ? ENOENT : error;
      })) {
    return false;
  }
  if (name != entry.gr_name) return false;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return local_accounts_leave_group_alone(me, group);
}

}  // namespace korvel::files
