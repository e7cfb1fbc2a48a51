#pragma once

// The client's WebSocket handshake on a dialled stream, in a unit of its own: Beast's handshake
// code is the heaviest part of dialling to compile.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <string>

#include "net/detail/websocket_impl.h"

namespace korvel::net::detail {

// Sends the upgrade to "/ws" with only the standard headers (Beast would add a User-Agent).
boost::asio::awaitable<boost::system::error_code> client_handshake(NodeWebSocketStream& ws,
                                                                   std::string host_header);

}  // namespace korvel::net::detail
