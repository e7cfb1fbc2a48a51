#include <winsock2.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/asio_helpers.h"
#include "core/files/socket_handle_windows.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/socket_diag_windows.h"
#include "platform/local_boundary/socket_owner_async.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;

// The system's listing is a copy made at once, with nothing to wait for: only the pause between
// two asks for a half-open request is a wait, and it is the loop's.
asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    asio::ip::tcp::socket& connected_socket) {
  return async_peer_socket_owner(files::socket_of_win(connected_socket.native_handle()));
}

asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    files::NativeSocket connected_socket) {
  co_await asio::this_coro::throw_if_cancelled(false);
  KORVEL_CO_ASSIGN_OR_RETURN(const auto ends, connection_ends(connected_socket));
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int ask = 1;; ++ask) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto v4, tcp_sockets(false));
    KORVEL_CO_ASSIGN_OR_RETURN(const auto v6, tcp_sockets(true));
    v4.insert(v4.end(), v6.begin(), v6.end());
    // The other end's socket: its local end is this side's remote one.
    const PeerVerdict verdict = peer_verdict(v4, ends.remote, ends.local);
    if (verdict.kind == PeerVerdict::Kind::owner || verdict.kind == PeerVerdict::Kind::no_process) {
      co_return account_of_process(verdict.process);
    }
    if (verdict.kind == PeerVerdict::Kind::not_found || ask == kHandshakeAsks) break;
    pause.expires_after(kHandshakePause);
    auto [paused] = co_await pause.async_wait(kNoThrow);
    if (paused) break;
  }
  co_return SocketOwnerError{SocketOwnerError::Kind::not_found,
                             "no socket of this machine is at the other end of the connection"};
}

}  // namespace korvel::platform::local_boundary
