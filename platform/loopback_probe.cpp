// The loopback probe's rules, the same on every system: the address read by the one numeric
// reader, the deadline, and the words; the bodies open, connect and listen (stream_connect.h).

#include "platform/loopback_probe.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "core/numeric_address.h"
#include "core/result/result_try.h"
#include "platform/detail/stream_connect.h"
#include "platform/socket_io.h"

namespace korvel::platform {

namespace detail {

boost::asio::ip::tcp::endpoint socket_endpoint(const NumericAddress& address, std::uint16_t port) {
  if (address.family == NumericAddress::Family::ipv4) {
    const boost::asio::ip::address_v4::bytes_type v4 = {address.bytes[12], address.bytes[13],
                                                        address.bytes[14], address.bytes[15]};
    return {boost::asio::ip::address_v4(v4), port};
  }
  return {boost::asio::ip::address_v6(address.bytes), port};
}

}  // namespace detail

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

namespace {

// The words of a connect that did not connect, whenever the system said why.
Error connect_failure(detail::ConnectState state) {
  switch (state) {
    case detail::ConnectState::refused:
      return Error{"connection refused"};
    case detail::ConnectState::failed:
      return Error{"cannot connect to the port"};
    case detail::ConnectState::no_socket:
      return Error{"cannot open a socket"};
    case detail::ConnectState::connected:
    case detail::ConnectState::under_way:
      break;
  }
  return Error{"cannot connect to the port"};
}

}  // namespace

Result<files::UniqueSocket> begin_connect(std::string_view address, std::uint16_t port) {
  const auto target = numeric_address(address);
  if (!target) return Error{"not a numeric address"};
  detail::StartedConnect started = detail::start_connect(detail::socket_endpoint(*target, port));
  if (started.state == detail::ConnectState::connected ||
      started.state == detail::ConnectState::under_way) {
    return std::move(started.socket);
  }
  return connect_failure(started.state);
}

Status<> connect_result(const files::UniqueSocket& socket) {
  const detail::ConnectState ended = detail::connect_end(socket);
  if (ended == detail::ConnectState::connected) return Unit{};
  return connect_failure(ended);
}

bool can_listen_on(std::uint16_t port, ListenOn where) {
  const auto address = numeric_address(where == ListenOn::loopback ? "127.0.0.1" : "0.0.0.0");
  return address && detail::listen_possible(detail::socket_endpoint(*address, port));
}

}  // namespace korvel::platform
