#pragma once

// The steps of accepting a node connection after TLS: read the HTTP request, then either accept
// the WebSocket upgrade it asks for or answer it as plain HTTP. Beast's HTTP reading and writing
// and its WebSocket handshake are each heavy to compile, so each step has a unit of its own.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/result/result.h"
#include "net/accept.h"
#include "net/detail/websocket_impl.h"

namespace korvel::net::detail {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

boost::asio::awaitable<Result<UpgradeRequest>> read_upgrade_request(
    NodeStream& stream, boost::beast::flat_buffer& buffer);

// True when the request is the WebSocket upgrade at "/ws".
bool is_node_upgrade(const UpgradeRequest& request);

// Answers a request that is not the upgrade, through the caller's responder or with 404.
boost::asio::awaitable<void> answer_http(NodeStream& stream, const UpgradeRequest& request,
                                         const AcceptOptions& options);

boost::asio::awaitable<Status<>> accept_upgrade(NodeWebSocketStream& ws,
                                                const UpgradeRequest& request);

}  // namespace korvel::net::detail
