#include "platform/local_boundary/loopback_listener.h"

#include <sys/socket.h>

#include <cerrno>

#include "core/asio_helpers.h"
#include "platform/local_boundary/asio_socket_linux.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

asio::awaitable<std::tuple<error_code, tcp::socket>> accept_own_account(
    tcp::acceptor& acceptor, const RefuseConnection& refuse) {
  tcp::socket socket(acceptor.get_executor());
  error_code ec;
  // Waiting for readiness and then taking the connection must never block the thread, even when
  // the connection went away in between.
  acceptor.non_blocking(true, ec);
  if (ec) co_return std::tuple{ec, std::move(socket)};
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) co_return std::tuple{ec, std::move(socket)};
  while (true) {
    auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kNoThrow);
    if (waited) co_return std::tuple{waited, std::move(socket)};
    files::UniqueSocket accepted =
        files::own_socket(::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid()) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      co_return std::tuple{error_code(errno, boost::system::system_category()), std::move(socket)};
    }
    const files::NativeSocket taken = accepted.get();
    ec = hand_to_asio(std::move(accepted), socket, local.protocol());
    if (ec) co_return std::tuple{ec, std::move(socket)};
    auto own = co_await check_loopback_peer(taken);
    if (own) co_return std::tuple{ec, std::move(socket)};
    refuse(socket, own.error());
    error_code ignored;
    socket.close(ignored);
  }
}

}  // namespace korvel::platform::local_boundary
