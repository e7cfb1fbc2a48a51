// The owner's door's rules on an event loop, the same on every system: the asks and the pauses
// between them are waits on the loop, and end at the deadline or when the coroutine is
// cancelled; a body makes one ask (detail/peer_ask.h).

#include "platform/local_boundary/socket_owner_async.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/detail/peer_ask.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;

asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    files::NativeSocket connected_socket) {
  co_await asio::this_coro::throw_if_cancelled(false);
  KORVEL_CO_ASSIGN_OR_RETURN(const auto ends, connection_ends(connected_socket));
  const auto deadline = detail::AskClock::now() + kSocketOwnerAnswerLimit;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int ask = 1;; ++ask) {
    KORVEL_CO_ASSIGN_OR_RETURN(const auto answer,
                               co_await detail::async_ask_peer_once(ends, deadline));
    if (answer.kind == detail::PeerAnswer::Kind::owner) co_return answer.owner;
    if (answer.kind == detail::PeerAnswer::Kind::not_found || ask == detail::kHandshakeAsks) break;
    pause.expires_after(detail::kHandshakePause);
    auto [paused] = co_await pause.async_wait(kNoThrow);
    if (paused) break;
  }
  co_return detail::no_peer_found();
}

}  // namespace korvel::platform::local_boundary
