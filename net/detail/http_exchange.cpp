/*
 * Reads the first HTTP request on a node connection, tells whether it is the WebSocket upgrade,
 * and answers it if not. The same parsed request serves all three steps, and is copied into a
 * plain HttpRequest only when a responder is there to receive it.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cctype>

#include "core/asio_helpers.h"
#include "net/detail/upgrade.h"

namespace korvel::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

HttpRequest request_of(const UpgradeRequest& request) {
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  // Repeated fields stay separate entries in the order Beast iterates them.
  for (const auto& field : request) {
    out.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  }
  return out;
}

}  // namespace

asio::awaitable<Result<UpgradeRequest>> read_upgrade_request(NodeStream& stream,
                                                             boost::beast::flat_buffer& buffer) {
  UpgradeRequest request;
  auto [ec, n] = co_await http::async_read(stream, buffer, request, kNoThrow);
  if (ec) co_return Error("reading the upgrade request", ec.message());
  co_return request;
}

bool is_node_upgrade(const UpgradeRequest& request) {
  // The target must match in full: "/ws?x=1" or "/ws/" counts as an ordinary request.
  return boost::beast::websocket::is_upgrade(request) && request.target() == "/ws";
}

asio::awaitable<void> answer_http(NodeStream& stream, const UpgradeRequest& request,
                                  const AcceptOptions& options) {
  // Stands when no responder is set; otherwise the responder's answer replaces it whole, headers
  // included.
  HttpAnswer answer{404, {{"Content-Type", "text/plain"}}, "not found\n"};
  if (options.http) answer = co_await options.http(request_of(request));
  http::response<http::string_body> response(static_cast<http::status>(answer.status),
                                             request.version());
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.keep_alive(false);
  response.body() = std::move(answer.body);
  // Has to follow the body assignment, since it derives Content-Length from the body: 10 for the
  // default text.
  response.prepare_payload();
  co_await http::async_write(stream, response, kNoThrow);
}

}  // namespace korvel::net::detail
