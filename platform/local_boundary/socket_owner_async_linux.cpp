/*
 * Finds out, without blocking the loop's thread, which account holds the other end of a TCP
 * connection. An ask opens a kernel query for the two ends swapped, reads what has come, and
 * between reads suspends until the descriptor turns readable or the deadline passes. The complete
 * list of sockets then goes through peer_answer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "core/asio_helpers.h"
#include "core/files/account_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/socket_handle_linux.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/socket_diag_linux.h"
#include "platform/local_boundary/socket_owner_async.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The query's whole answer, waited for on the loop until `deadline`.
asio::awaitable<Result<std::vector<DiagSocket>, SocketOwnerError>> answer_by(
    SocketDiagQuery& query, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  std::optional<asio::posix::stream_descriptor> readable;
  // Set to the absolute deadline, so the rounds of the loop share one limit however many there
  // are.
  asio::steady_timer limit(executor, deadline);
  for (;;) {
    // Read before any wait and before the clock is looked at: an answer already there costs no
    // second descriptor, and is given even when the deadline has passed.
    KORVEL_CO_ASSIGN_OR_RETURN(auto ready, query.read_ready());
    if (ready) co_return std::move(*ready);
    if (Clock::now() >= deadline) co_return detail::late_answer();
    if (!readable) {
      // The loop's waiter owns a descriptor of its own, so that its close never reaches the
      // query's.
      files::UniqueFd waited = files::own_fd(::fcntl(query.descriptor(), F_DUPFD_CLOEXEC, 0));
      if (!waited.valid()) {
        co_return SocketOwnerError{
            SocketOwnerError::Kind::unreadable,
            fmt::format("the kernel's socket diagnostics cannot be waited for: {}",
                        files::os_error_text(errno))};
      }
      // The release hands the duplicate to the stream descriptor, which closes it when the
      // coroutine's frame ends. Both numbers name the same open socket, so one is readable when
      // the other is.
      readable.emplace(executor, files::fd_of(waited.release()));
    }
    const auto woken =
        co_await (readable->async_wait(asio::posix::descriptor_base::wait_read, kNoThrow) ||
                  limit.async_wait(kNoThrow));
    // Index 1 is the timer and 0 the descriptor, in the order of the operands; a wait that ends
    // without an error goes round to read again.
    if (woken.index() == 1) co_return detail::late_answer();
    if (const auto [failed] = std::get<0>(woken); failed) {
      // Cancelled by the coroutine's owner, or the loop is going away.
      co_return SocketOwnerError{
          SocketOwnerError::Kind::unreadable,
          "the wait for the kernel's socket diagnostics ended: " + failed.message()};
    }
  }
}

}  // namespace

asio::awaitable<Result<files::AccountId, SocketOwnerError>> async_peer_socket_owner(
    asio::ip::tcp::socket& connected_socket) {
  // Not a coroutine itself: the descriptor is taken from the socket at the call, not when the
  // awaitable is first resumed.
  return async_peer_socket_owner(files::socket_of_fd(connected_socket.native_handle()));
}

asio::awaitable<Result<detail::PeerAnswer, SocketOwnerError>> detail::async_ask_peer_once(
    const ConnectionEnds& ends, AskClock::time_point deadline) {
  // The other end's socket: its local end is this side's remote one.
  KORVEL_CO_ASSIGN_OR_RETURN(auto query,
                             SocketDiagQuery::socket_with_ends(ends.remote, ends.local));
  KORVEL_CO_ASSIGN_OR_RETURN(const auto answer, co_await answer_by(query, deadline));
  co_return peer_answer(answer);
}

}  // namespace korvel::platform::local_boundary
