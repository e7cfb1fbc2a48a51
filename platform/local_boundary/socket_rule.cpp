/*
 * Maps each use of a socket to the owner rule it demands, and tests an account against that rule.
 */
#include "platform/local_boundary/socket_rule.h"

namespace korvel::platform::local_boundary {

files::OwnerRule socket_owner_rule(SocketUse use) {
  switch (use) {
    case SocketUse::dial:
    case SocketUse::system_bus:
    case SocketUse::display:
      return files::OwnerRule::this_account_or_root;
    case SocketUse::listener:
    case SocketUse::hand_over:
    case SocketUse::session_bus:
      return files::OwnerRule::this_account;
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return files::OwnerRule::unstated;
}

bool socket_owner_passes(SocketUse use, files::AccountId account) {
  return files::owner_passes(account, socket_owner_rule(use));
}

}  // namespace korvel::platform::local_boundary
