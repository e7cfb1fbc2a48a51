#include <winsock2.h>

#include "core/files/socket_handle_windows.h"
#include "platform/local_boundary/detail/peer_ask.h"
#include "platform/local_boundary/socket_owner_async.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;

asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    asio::ip::tcp::socket& connected_socket) {
  return async_peer_socket_owner(files::socket_of_win(connected_socket.native_handle()));
}

// The system's listing is a copy made at once, with nothing to wait for: the ask is the
// synchronous one, which refuses to begin past the deadline.
asio::awaitable<Result<detail::PeerAnswer, SocketOwnerError>> detail::async_ask_peer_once(
    const ConnectionEnds& ends, AskClock::time_point deadline) {
  co_return ask_peer_once(ends, deadline);
}

}  // namespace korvel::platform::local_boundary
