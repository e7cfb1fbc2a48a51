#include "platform/loopback_probe.h"

#include "core/result/result_try.h"
#include "platform/socket_io.h"

namespace korvel::platform {

Result<files::UniqueSocket> connect_loopback(std::uint16_t port,
                                             std::chrono::steady_clock::time_point deadline) {
  return connect_numeric_address("127.0.0.1", port, deadline);
}

Result<files::UniqueSocket> connect_numeric_address(
    std::string_view address, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  auto socket = begin_connect(address, port);
  if (!socket) return socket;
  if (wait_for_socket(*socket, SocketEvent::writable, deadline) != SocketWait::ready) {
    return Error{"no answer on the port"};
  }
  KORVEL_TRY(connect_result(*socket));
  return socket;
}

}  // namespace korvel::platform
