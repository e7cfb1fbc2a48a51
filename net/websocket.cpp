#include "net/websocket.h"

#include <boost/beast/core/stream_traits.hpp>

#include "core/text/utf8.h"
#include "net/detail/websocket_impl.h"
#include "net/detail/websocket_ops.h"
#include "platform/tcp_keep_alive.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

using detail::close_on;
using detail::close_socket;
using detail::control_on;
using detail::receive_on;
using detail::send_on;

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    if (impl_) close_socket(*impl_);
    if (channel_) channel_->close_now();
    impl_ = std::move(other.impl_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WebSocket::~WebSocket() {
  if (impl_) close_socket(*impl_);
  if (channel_) channel_->close_now();
}

bool WebSocket::uses_tls() const {
  if (channel_) return false;
  return impl_->ws.next_layer().uses_tls();
}

asio::any_io_executor WebSocket::get_executor() const {
  if (channel_) return channel_->get_executor();
  return impl_->ws.get_executor();
}

namespace {

// Nothing is sent, so the connection goes on as it was.
asio::awaitable<Status<WsError>> refused_text_frame() {
  co_return WsError{WsError::Kind::failed, std::string(kNotUtf8TextFrame)};
}

}  // namespace

// The coroutines hold the Impl, not `this`: moving or dropping the WebSocket while one waits is
// harmless.
asio::awaitable<Status<WsError>> WebSocket::send_text(
    std::string_view text, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!is_valid_utf8(text)) return refused_text_frame();
  if (channel_) return channel_->send(MessageType::text, std::string(text), deadline);
  return send_on(impl_, false, asio::buffer(text), deadline);
}

asio::awaitable<Status<WsError>> WebSocket::send_binary(
    std::span<const std::uint8_t> bytes,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (channel_) {
    return channel_->send(MessageType::binary,
                          std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          deadline);
  }
  return send_on(impl_, true, asio::buffer(bytes.data(), bytes.size()), deadline);
}

asio::awaitable<Result<WsMessage, WsError>> WebSocket::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (channel_) return channel_->receive(deadline);
  return receive_on(impl_, deadline);
}

asio::awaitable<Status<WsError>> WebSocket::send_ping() {
  if (channel_) return channel_->send_control(ControlKind::ping, {});
  return control_on(impl_, false, {});
}

asio::awaitable<Status<WsError>> WebSocket::send_ping(std::string_view payload) {
  if (channel_) return channel_->send_control(ControlKind::ping, std::string(payload));
  return control_on(impl_, false, std::string(payload));
}

asio::awaitable<Status<WsError>> WebSocket::send_pong(std::string_view payload) {
  if (channel_) return channel_->send_control(ControlKind::pong, std::string(payload));
  return control_on(impl_, true, std::string(payload));
}

void WebSocket::observe_control_frames(
    std::function<void(ControlKind, std::string_view)> observer) {
  if (channel_) return channel_->observe_control_frames(std::move(observer));
  impl_->observer = std::move(observer);
}

Status<> WebSocket::set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval) {
  // The tunnel keeps its own connection alive.
  if (channel_) return Unit{};
  return platform::keep_alive(beast::get_lowest_layer(impl_->ws).socket(), idle, interval);
}

void WebSocket::close_now() {
  if (channel_) return channel_->close_now();
  close_socket(*impl_);
}

std::uint64_t WebSocket::pongs_received() const {
  if (channel_) return channel_->pongs_received();
  return impl_->pongs;
}

asio::awaitable<void> WebSocket::close(std::chrono::milliseconds limit) {
  if (channel_) return channel_->close(limit);
  return close_on(impl_, limit);
}

}  // namespace korvel::net
