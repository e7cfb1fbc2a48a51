#pragma once

// What an account holds on Linux (its user id), for the bodies of the doors alone
// (core/files/*_linux.cpp and platform/): the source check refuses this header above them.

#include <sys/types.h>

#include "core/files/account.h"

namespace korvel::files {

struct AccountBody {
  static AccountId of_uid(uid_t uid) { return AccountId(uid); }
  static uid_t uid(AccountId account) { return static_cast<uid_t>(account.value_); }
};

inline AccountId account_of_uid(uid_t uid) {
  return AccountBody::of_uid(uid);
}
inline uid_t uid_of(AccountId account) {
  return AccountBody::uid(account);
}

}  // namespace korvel::files
