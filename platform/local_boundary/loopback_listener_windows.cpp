#include "platform/local_boundary/loopback_listener.h"

#include "core/asio_helpers.h"
#include "core/files/socket_handle_windows.h"

namespace korvel::platform::local_boundary {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Asio's accept on Windows is an overlapped AcceptEx into a socket it made not inheritable, so
// the accept never blocks the loop's thread and no child inherits the connection: the body waits
// for the accept itself, where the Linux body waits for readiness and takes the connection.
asio::awaitable<std::tuple<error_code, tcp::socket>> accept_own_account(
    tcp::acceptor& acceptor, const RefuseConnection& refuse) {
  while (true) {
    tcp::socket socket(acceptor.get_executor());
    auto [accepted] = co_await acceptor.async_accept(socket, kNoThrow);
    if (accepted == asio::error::connection_aborted) continue;
    if (accepted) co_return std::tuple{accepted, std::move(socket)};
    auto own = co_await check_loopback_peer(files::socket_of_win(socket.native_handle()));
    if (own) co_return std::tuple{error_code(), std::move(socket)};
    refuse(socket, own.error());
    error_code ignored;
    socket.close(ignored);
  }
}

}  // namespace korvel::platform::local_boundary
