/*
 * Finds the account behind pkexec or sudo from the user id in the environment, looked at only when
 * this process runs as root.
 */
#include <sys/types.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/files/account_linux.h"
#include "platform/accounts.h"

namespace korvel::platform {

std::optional<files::AccountId> elevating_account() {
  if (!files::runs_as_root()) return std::nullopt;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view text(value);
    uid_t uid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // Parsing stops at the first non-digit without an error, so the end is checked too: `1000x` is
    // passed over.
    if (error == std::errc() && end == text.data() + text.size()) return files::account_of_uid(uid);
  }
  return std::nullopt;
}

}  // namespace korvel::platform
