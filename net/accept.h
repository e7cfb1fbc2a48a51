#pragma once

// The node side of a connection, for the stand-in node and tests: TLS with the node's raw public
// key (or plain), then the WebSocket upgrade, which is accepted at "/ws" only. Other HTTP
// requests on the same port may be answered by a responder of the caller's.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result/result.h"
#include "net/tls.h"
#include "net/websocket.h"

namespace korvel::net {

// A plain HTTP request that came instead of the upgrade. The body is not read.
struct HttpRequest {
  std::string method;
  std::string target;
  // Names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (lower case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using HttpResponder = std::function<boost::asio::awaitable<HttpAnswer>(const HttpRequest&)>;

struct AcceptOptions {
  // Covers the TLS handshake, the upgrade, and an HTTP request and its answer.
  std::chrono::milliseconds time_limit = std::chrono::seconds(15);
  // Answers requests that are not the upgrade at "/ws"; without one they get 404.
  HttpResponder http;
  // False: pings go unanswered, as from a node that has stopped reading.
  bool answer_pings = true;
  // The longest message taken from the peer: as long as a client may send.
  std::size_t max_message_bytes = std::size_t{64} << 20;
};

// The WebSocket, or none when the connection carried an HTTP request that was answered (the
// connection is then closed).
boost::asio::awaitable<Result<std::optional<WebSocket>>> accept_node_connection(
    boost::asio::ip::tcp::socket socket, std::shared_ptr<const RpkServerConfig> tls,
    const AcceptOptions& options);

// Null `tls` serves plain WebSocket. The time limit covers the TLS handshake and the upgrade.
boost::asio::awaitable<Result<WebSocket>> accept_node_websocket(
    boost::asio::ip::tcp::socket socket, std::shared_ptr<const RpkServerConfig> tls,
    std::chrono::milliseconds time_limit = std::chrono::seconds(15));

}  // namespace korvel::net
