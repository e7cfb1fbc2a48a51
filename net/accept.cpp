#include "net/accept.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cctype>

#include "net/detail/websocket_impl.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

HttpRequest request_of(const http::request<http::string_body>& request) {
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  for (const auto& field : request) {
    out.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  }
  return out;
}

asio::awaitable<void> answer_http(NodeWebSocketStream& ws,
                                  const http::request<http::string_body>& request,
                                  const AcceptOptions& options) {
  HttpAnswer answer{404, {{"Content-Type", "text/plain"}}, "not found\n"};
  if (options.http) answer = co_await options.http(request_of(request));
  http::response<http::string_body> response(static_cast<http::status>(answer.status),
                                             request.version());
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.keep_alive(false);
  response.body() = std::move(answer.body);
  response.prepare_payload();
  co_await http::async_write(ws.next_layer(), response, kNoThrow);
}

asio::awaitable<Result<std::optional<WebSocket>>> upgrade(NodeWebSocketStream ws,
                                                          const AcceptOptions& options) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_ec, read_n] = co_await http::async_read(ws.next_layer(), buffer, request, kNoThrow);
  if (read_ec) co_return Error("reading the upgrade request", read_ec.message());
  if (!websocket::is_upgrade(request) || request.target() != "/ws") {
    co_await answer_http(ws, request, options);
    co_return std::optional<WebSocket>();
  }
  if (!options.answer_pings) ws.next_layer().drop_pongs();
  auto [ec] = co_await ws.async_accept(request, kNoThrow);
  if (ec) co_return Error("WebSocket upgrade", ec.message());
  beast::get_lowest_layer(ws).expires_never();
  co_return std::optional<WebSocket>(WebSocket(std::make_shared<WebSocket::Impl>(std::move(ws))));
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

asio::awaitable<Result<std::optional<WebSocket>>> accept_node_connection(
    tcp::socket socket, std::shared_ptr<const RpkServerConfig> tls, const AcceptOptions& options) {
  beast::tcp_stream stream(std::move(socket));
  boost::system::error_code ec;
  stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return Error("TCP", ec.message());
  stream.expires_after(options.time_limit);
  if (!tls) co_return co_await upgrade(NodeWebSocketStream(NodeStream(std::move(stream))), options);

  auto session = tls->new_session();
  if (!session) co_return std::move(session).error();
  TlsStream tls_stream(std::move(stream), std::move(*session));
  auto [handshake_ec] = co_await tls_stream.async_handshake(kNoThrow);
  if (handshake_ec) co_return Error("TLS handshake", handshake_ec.message());
  co_return co_await upgrade(NodeWebSocketStream(NodeStream(std::move(tls_stream))), options);
}

asio::awaitable<Result<WebSocket>> accept_node_websocket(tcp::socket socket,
                                                         std::shared_ptr<const RpkServerConfig> tls,
                                                         std::chrono::milliseconds time_limit) {
  AcceptOptions options;
  options.time_limit = time_limit;
  auto accepted = co_await accept_node_connection(std::move(socket), std::move(tls), options);
  if (!accepted) co_return std::move(accepted).error();
  if (!*accepted) co_return make_error("refused a request that was not the WebSocket upgrade");
  co_return std::move(**accepted);
}

}  // namespace korvel::net
