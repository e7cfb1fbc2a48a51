#include "platform/local_boundary/loopback_peer.h"

#include <unistd.h>

#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

Status<> check_loopback_peer(int accepted_socket) {
  auto owner = peer_socket_owner(accepted_socket);
  if (!owner) {
    return Error{"the account at the other end of the connection cannot be told",
                 owner.error().message};
  }
  if (*owner != ::getuid()) return Error{"the connection comes from " + account_text(*owner)};
  return Unit{};
}

}  // namespace korvel::platform::local_boundary
