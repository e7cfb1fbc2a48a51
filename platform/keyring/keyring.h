#pragma once

// The user's keyring: small secrets that the desktop session keeps for its programs, found again
// by attributes. On Linux it is the Secret Service of the session bus (gnome-keyring, KWallet and
// the like). Every call ends within its deadline, answered or not.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::platform {

// What finds one secret again: the program that keeps it and the store it belongs to.
struct KeyringEntry {
  std::string application;
  std::string store;
};

class Keyring {
 public:
  virtual ~Keyring() = default;

  // The secret of `entry`; none when the keyring holds none.
  virtual Result<std::optional<std::string>> find(const KeyringEntry& entry) const = 0;
  // Keeps `secret` for `entry` under the label shown to the user, replacing an older one.
  virtual Status<> store(const KeyringEntry& entry, std::string_view label,
                         std::string_view secret) const = 0;
};

// The keyring of this login session; none when the session offers no bus to reach one on.
std::unique_ptr<Keyring> session_keyring(std::chrono::milliseconds deadline);

}  // namespace korvel::platform
