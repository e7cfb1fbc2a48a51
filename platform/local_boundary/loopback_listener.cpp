/*
 * Awaits the owner of an accepted connection's other end, then puts that account to the listener
 * rule; Unit means it passed.
 */
#include "platform/local_boundary/loopback_listener.h"

#include "platform/local_boundary/socket_owner_async.h"
#include "platform/local_boundary/socket_rule.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;

asio::awaitable<Status<>> check_loopback_peer(files::NativeSocket accepted_socket) {
  auto owner = co_await async_peer_socket_owner(accepted_socket);
  // An owner that cannot be read fails the check, so the rule below is given a known account.
  if (!owner) {
    co_return Error{"the account at the other end of the connection cannot be told",
                    owner.error().message};
  }
  if (!socket_owner_passes(SocketUse::listener, *owner)) {
    co_return Error{"the connection comes from " + account_text(*owner)};
  }
  co_return Unit{};
}

}  // namespace korvel::platform::local_boundary
