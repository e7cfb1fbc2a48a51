#pragma once

// What an account and a group hold on Windows (a security identifier's bytes), for the bodies of
// the doors alone (core/files/*_windows.cpp and platform/): the source check refuses this header
// above them.

#include <windows.h>

#include <cstring>
#include <string>

#include "core/files/account.h"

namespace korvel::files {

struct AccountBody {
  static detail::IdentityBytes bytes_of(PSID sid) {
    detail::IdentityBytes identity;
    if (sid == nullptr || !::IsValidSid(sid)) return identity;
    const DWORD size = ::GetLengthSid(sid);
    if (size == 0 || size > detail::IdentityBytes::kMost) return identity;
    std::memcpy(identity.bytes.data(), sid, size);
    identity.size = static_cast<std::uint8_t>(size);
    return identity;
  }
  static AccountId of_sid(PSID sid) {
    AccountId account;
    account.identity_ = bytes_of(sid);
    return account;
  }
  static GroupId group_of_sid(PSID sid) {
    GroupId group;
    group.identity_ = bytes_of(sid);
    return group;
  }
  // The SID the bytes hold, for a call that reads one; null when nothing was filled in.
  static PSID sid(const AccountId& account) {
    return account.identity_.size == 0 ? nullptr
                                       : const_cast<std::uint8_t*>(account.identity_.bytes.data());
  }
  static PSID sid(const GroupId& group) {
    return group.identity_.size == 0 ? nullptr
                                     : const_cast<std::uint8_t*>(group.identity_.bytes.data());
  }
};

inline AccountId account_of_sid(PSID sid) {
  return AccountBody::of_sid(sid);
}
inline GroupId group_of_sid(PSID sid) {
  return AccountBody::group_of_sid(sid);
}

// Whether `sid` is one of the machine's own: the local system account (SYSTEM), the
// Administrators group or the installer's service (TrustedInstaller), which own the system's
// folders and may take any file anyway. A file any of them owns is root's (root_account()).
bool is_machine_sid(PSID sid);

// A file's owner as the door holds it: a machine's own SID as root_account().
inline AccountId owner_of_sid(PSID sid) {
  return is_machine_sid(sid) ? root_account() : account_of_sid(sid);
}

// The SID's string form ("S-1-5-21-…"); empty when it has none.
std::string sid_text(PSID sid);

}  // namespace korvel::files
