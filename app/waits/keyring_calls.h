#pragma once

// The keyring's calls, each waited for in the scope of the work it serves: the caller's task
// parks (it holds no worker, and the window's thread never makes these calls) until the keyring
// answers, its deadline passes or the scope ends. A call no longer waited for is stopped. Once the
// scope has ended, the error is the scope's text ("the application is closing").

#include <optional>
#include <string>
#include <string_view>

#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "platform/keyring/keyring.h"

namespace korvel::app {

// The secret of `entry`, none when the keyring holds none.
Result<std::optional<std::string>> keyring_find(platform::Keyring& keyring,
                                                const platform::KeyringEntry& entry,
                                                WaitScope& scope);
// Keeps `secret` for `entry`, replacing an older one.
Status<> keyring_store(platform::Keyring& keyring, const platform::KeyringEntry& entry,
                       std::string_view label, std::string_view secret, WaitScope& scope);

}  // namespace korvel::app
