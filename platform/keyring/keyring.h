#pragma once

// The user's keyring: small secrets that the desktop session keeps for its programs, found again
// by attributes. On Linux it is the Secret Service of the session bus (gnome-keyring, KWallet and
// the like).
//
// Every call is started here and answered later, once, through its callback, on the keyring's own
// thread (at once, on the caller's, when there is no keyring to reach): no caller's thread ever
// waits on the service. Each call is answered within its deadline,
// answered by the service or not; a keyring that cannot be reached (no session bus) answers every
// call at once with an error. An error never says the secret is gone: only an answer of the
// service does.

#include <chrono>
#include <cstddef>
#include <functional>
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

using KeyringFound = Result<std::optional<std::string>>;

// The largest secret a keyring keeps on every system (the Windows credential store's bound); a
// larger one is refused before the service is asked, and the entry keeps what it held.
inline constexpr std::size_t kMostKeyringSecretBytes = 5 * 512;

class Keyring {
 public:
  // A call under way. Cancelling it (or dropping every handle of it) stops the service's call;
  // its callback may still come, with the error "the call was stopped", or not at all.
  class Call {
   public:
    virtual ~Call() = default;
    virtual void cancel() = 0;
  };

  virtual ~Keyring() = default;

  // Starts looking up the secret of `entry`; `answered` gets it, none when the keyring holds
  // none, or "reading from the keyring: {why}".
  virtual std::shared_ptr<Call> start_find(const KeyringEntry& entry,
                                           std::function<void(KeyringFound)> answered) = 0;
  // Starts keeping `secret` for `entry` under the label shown to the user, replacing an older
  // one; `answered` gets the outcome, or "storing in the keyring: {why}" (a secret past
  // kMostKeyringSecretBytes among the whys).
  virtual std::shared_ptr<Call> start_store(const KeyringEntry& entry, std::string_view label,
                                            std::string_view secret,
                                            std::function<void(Status<>)> answered) = 0;

  // The longest any call takes to be answered.
  virtual std::chrono::milliseconds deadline() const = 0;
};

// The keyring of this login session, each call answered within `deadline`. When the session names
// no bus to reach one on, every call answers "no session bus to reach the keyring on
// (DBUS_SESSION_BUS_ADDRESS is not set)". Its thread starts at the first call; dropping it ends
// the thread without waiting for a service.
std::unique_ptr<Keyring> session_keyring(std::chrono::milliseconds deadline);

}  // namespace korvel::platform
