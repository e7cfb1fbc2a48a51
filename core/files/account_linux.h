#pragma once

// What an account and a group hold on Linux (a user id, a group id), for the bodies of the doors
// alone (core/files/*_linux.cpp and platform/): the source check refuses this header above them.

#include <sys/types.h>

#include <cstring>

#include "core/files/account.h"

namespace korvel::files {

struct AccountBody {
  template <typename Id>
  static detail::IdentityBytes bytes_of(Id id) {
    static_assert(sizeof id <= detail::IdentityBytes::kMost);
    detail::IdentityBytes identity;
    std::memcpy(identity.bytes.data(), &id, sizeof id);
    identity.size = sizeof id;
    return identity;
  }
  // The id the bytes hold; `none` when they hold none of its size (nothing was filled in).
  template <typename Id>
  static Id id_of(const detail::IdentityBytes& identity, Id none) {
    if (identity.size != sizeof(Id)) return none;
    Id id{};
    std::memcpy(&id, identity.bytes.data(), sizeof id);
    return id;
  }

  static AccountId of_uid(uid_t uid) {
    AccountId account;
    account.identity_ = bytes_of(uid);
    return account;
  }
  static bool filled(const AccountId& account) { return account.identity_.size != 0; }
  // (uid_t)-1, which no process runs as, for an account nobody filled in.
  static uid_t uid(const AccountId& account) {
    return id_of(account.identity_, static_cast<uid_t>(-1));
  }

  static GroupId of_gid(gid_t gid) {
    GroupId group;
    group.identity_ = bytes_of(gid);
    return group;
  }
  static bool filled(const GroupId& group) { return group.identity_.size != 0; }
  static gid_t gid(const GroupId& group) { return id_of(group.identity_, static_cast<gid_t>(-1)); }
};

inline AccountId account_of_uid(uid_t uid) {
  return AccountBody::of_uid(uid);
}
inline uid_t uid_of(const AccountId& account) {
  return AccountBody::uid(account);
}
inline GroupId group_of_gid(gid_t gid) {
  return AccountBody::of_gid(gid);
}
inline gid_t gid_of(const GroupId& group) {
  return AccountBody::gid(group);
}

}  // namespace korvel::files
