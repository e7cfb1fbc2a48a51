#include "net/accept.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "net/detail/websocket_impl.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<Result<WebSocket>> upgrade(NodeWebSocketStream ws) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_ec, read_n] = co_await http::async_read(ws.next_layer(), buffer, request, kNoThrow);
  if (read_ec) co_return Error("reading the upgrade request", read_ec.message());
  if (!websocket::is_upgrade(request) || request.target() != "/ws") {
    http::response<http::string_body> response(http::status::not_found, request.version());
    response.set(http::field::content_type, "text/plain");
    response.body() = "not found\n";
    response.prepare_payload();
    co_await http::async_write(ws.next_layer(), response, kNoThrow);
    co_return make_error("refused a request for " + std::string(request.target()));
  }
  auto [ec] = co_await ws.async_accept(request, kNoThrow);
  if (ec) co_return Error("WebSocket upgrade", ec.message());
  beast::get_lowest_layer(ws).expires_never();
  co_return WebSocket(std::make_shared<WebSocket::Impl>(std::move(ws)));
}

}  // namespace

asio::awaitable<Result<WebSocket>> accept_node_websocket(tcp::socket socket,
                                                         std::shared_ptr<const RpkServerConfig> tls,
                                                         std::chrono::milliseconds time_limit) {
  beast::tcp_stream stream(std::move(socket));
  boost::system::error_code ec;
  stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return Error("TCP", ec.message());
  stream.expires_after(time_limit);
  if (!tls) co_return co_await upgrade(NodeWebSocketStream(NodeStream(std::move(stream))));

  auto session = tls->new_session();
  if (!session) co_return std::move(session).error();
  TlsStream tls_stream(std::move(stream), std::move(*session));
  auto [handshake_ec] = co_await tls_stream.async_handshake(kNoThrow);
  if (handshake_ec) co_return Error("TLS handshake", handshake_ec.message());
  co_return co_await upgrade(NodeWebSocketStream(NodeStream(std::move(tls_stream))));
}

}  // namespace korvel::net
