/*
 * Takes an accepted TCP socket to an open WebSocket, or to an answered HTTP request.
 * accept_node_connection prepares the socket and runs TLS when a configuration is given, then both
 * paths meet in upgrade, which reads one request and decides between the two outcomes.
 * accept_node_websocket wraps this for callers that want nothing but a WebSocket.
 */
#include "net/accept.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "net/detail/upgrade.h"
#include "net/detail/websocket_impl.h"
#include "platform/socket_open.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

asio::awaitable<Result<std::optional<WebSocket>>> upgrade(NodeWebSocketStream ws,
                                                          const AcceptOptions& options) {
  beast::flat_buffer buffer;
  KORVEL_CO_ASSIGN_OR_RETURN(auto request,
                             co_await detail::read_upgrade_request(ws.next_layer(), buffer));
  if (!detail::is_node_upgrade(request)) {
    co_await detail::answer_http(ws.next_layer(), request, options);
    // An empty optional inside a successful result: the request was handled, which callers must
    // tell apart from an error.
    co_return std::optional<WebSocket>();
  }
  // Pong dropping and the message size limit are set before the upgrade is accepted, so they hold
  // from the peer's first frame.
  if (!options.answer_pings) ws.next_layer().drop_pongs();
  ws.read_message_max(options.max_message_bytes);
  // A message goes out as one frame, which its reader takes in a few reads rather than two for
  // every 4 KiB piece of it.
  ws.auto_fragment(false);
  KORVEL_CO_TRY(co_await detail::accept_upgrade(ws, request));
  // The accept limit ends here; left armed, it would cut off an established connection once the
  // time ran out.
  beast::get_lowest_layer(ws).expires_never();
  co_return std::optional<WebSocket>(WebSocket(std::make_shared<WebSocket::Impl>(std::move(ws))));
}

}  // namespace

// Compares names exactly, so with the lowercase names of a received request "host" finds a value
// and "Host" finds none.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

// The options are held by reference across suspensions, so they must outlive the awaited
// operation.
asio::awaitable<Result<std::optional<WebSocket>>> accept_node_connection(
    tcp::socket socket, std::shared_ptr<const RpkServerConfig> tls, const AcceptOptions& options) {
  beast::tcp_stream stream(std::move(socket));
  boost::system::error_code ec;
  stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return Error("TCP", ec.message());
  (void)platform::bound_unacknowledged_bytes(stream.socket());
  // Set before TLS begins, so a slow handshake leaves less time for the upgrade.
  stream.expires_after(options.time_limit);
  if (!tls) {
    co_return co_await upgrade(NodeWebSocketStream(NodeStream(std::move(stream))), options);
  }

  KORVEL_CO_ASSIGN_OR_RETURN(auto session, tls->new_session());
  TlsStream tls_stream(std::move(stream), std::move(session));
  auto [handshake_ec] = co_await tls_stream.async_handshake(kNoThrow);
  if (handshake_ec) co_return Error("TLS handshake", handshake_ec.message());
  co_return co_await upgrade(NodeWebSocketStream(NodeStream(std::move(tls_stream))), options);
}

asio::awaitable<Result<WebSocket>> accept_node_websocket(tcp::socket socket,
                                                         std::shared_ptr<const RpkServerConfig> tls,
                                                         std::chrono::milliseconds time_limit) {
  AcceptOptions options;
  options.time_limit = time_limit;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto accepted, co_await accept_node_connection(std::move(socket), std::move(tls), options));
  // No responder was set in the options, so by now the other request has been answered with 404.
  if (!accepted) co_return make_error("refused a request that was not the WebSocket upgrade");
  co_return std::move(*accepted);
}

}  // namespace korvel::net
