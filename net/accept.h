#pragma once

// The node side of a connection, for the stand-in node and tests: TLS with the node's raw public
// key (or plain), then the WebSocket upgrade, which is accepted at "/ws" only.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

#include "net/tls.h"
#include "net/websocket.h"
#include "util/result.h"

namespace korvel::net {

// Null `tls` serves plain WebSocket. The time limit covers the TLS handshake and the upgrade.
boost::asio::awaitable<Result<WebSocket>> accept_node_websocket(
    boost::asio::ip::tcp::socket socket, std::shared_ptr<const RpkServerConfig> tls,
    std::chrono::milliseconds time_limit = std::chrono::seconds(15));

}  // namespace korvel::net
