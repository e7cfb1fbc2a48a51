#pragma once

// Accounts as this system names them to the user, and the account that raised this program to
// the machine's own.

#include <optional>
#include <string>

#include "core/files/account.h"

namespace korvel::platform {

// The account that ran pkexec or sudo, when this program runs as root because of it (PKEXEC_UID,
// else SUDO_UID, a decimal user id and nothing else); none otherwise.
std::optional<files::AccountId> elevating_account();

}  // namespace korvel::platform
