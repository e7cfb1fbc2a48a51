#pragma once

// A plain TCP connection to a host and port, name resolution included, for the few callers that
// only need to know whether something listens there (a workspace slot's readiness).

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/send_address.h"
#include "core/result/result.h"

namespace korvel::net {

struct TcpConnectError {
  boost::system::error_code code;
  // The send door's words when every address of the host is of a kind not sent to for whoever
  // named it; empty for a lookup or connect that failed.
  std::string refusal;
};

// The connection, or the error of the resolution, the send door or the connect; all end by
// `deadline`.
boost::asio::awaitable<Result<boost::beast::tcp_stream, TcpConnectError>> connect_tcp_by(
    std::string_view host, std::uint16_t port, NamedBy named_by,
    std::chrono::steady_clock::time_point deadline);

}  // namespace korvel::net
