#pragma once

// What an account holds on Windows (a security identifier, SID), for the bodies of the doors
// alone (core/files/*_windows.cpp and platform/): the source check refuses this header above
// them.

#include <windows.h>

#include <cstring>

#include "core/files/account.h"

namespace korvel::files {

struct AccountBody {
  // The account of `sid`; nobody's for a SID that is not valid or is longer than an account
  // holds.
  static AccountId of_sid(PSID sid) {
    AccountId account;
    if (sid == nullptr || !::IsValidSid(sid)) return account;
    const DWORD size = ::GetLengthSid(sid);
    if (size == 0 || size > detail::IdentityBytes::kMost) return account;
    std::memcpy(account.identity_.bytes.data(), sid, size);
    account.identity_.size = static_cast<std::uint8_t>(size);
    return account;
  }
  static bool filled(const AccountId& account) { return account.identity_.size != 0; }
  // The SID the account holds, for as long as `account` lives; null for nobody's.
  static PSID sid(const AccountId& account) {
    if (!filled(account)) return nullptr;
    return const_cast<std::uint8_t*>(account.identity_.bytes.data());
  }
};

inline AccountId account_of_sid(PSID sid) {
  return AccountBody::of_sid(sid);
}
inline PSID sid_of(const AccountId& account) {
  return AccountBody::sid(account);
}

}  // namespace korvel::files
