#include "platform/tcp_keep_alive.h"

#include <winsock2.h>

#include <mstcpip.h>

#include "core/files/os_error_windows.h"

namespace korvel::platform {

// One control call sets keep-alive, its idle time and its interval, in milliseconds, on every
// Windows there is (the per-option forms came with Windows 10 1709).
Status<> keep_alive(boost::asio::ip::tcp::socket& socket, std::chrono::seconds idle,
                    std::chrono::seconds interval) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ec);
  if (ec) return Error{ec.message()};
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
  values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(interval).count());
  DWORD returned = 0;
  if (::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                 &returned, nullptr, nullptr) != 0) {
    return Error{files::os_error_text(static_cast<DWORD>(::WSAGetLastError()))};
  }
  return Unit{};
}

}  // namespace korvel::platform
