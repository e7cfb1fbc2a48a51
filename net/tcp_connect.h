#pragma once

// A plain TCP connection to a host and port, name resolution included, for the few callers that
// only need to know whether something listens there (a workspace slot's readiness).

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/result/result.h"

namespace korvel::net {

// The connection, or the error of the resolution or the connect; both end by `deadline`.
boost::asio::awaitable<Result<boost::beast::tcp_stream, boost::system::error_code>> connect_tcp_by(
    std::string_view host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace korvel::net
