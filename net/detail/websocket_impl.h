#pragma once

// The inside of net::WebSocket, shared by the dialling, accepting and messaging code.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <functional>
#include <string_view>
#include <variant>

#include "net/detail/bounded_teardown.h"
#include "net/tls_stream.h"
#include "net/websocket.h"

namespace korvel::net {

// The byte stream under a node WebSocket: plain TCP or TLS, chosen at run time. One stream type
// means Beast's WebSocket code is compiled once instead of once per transport, which halves the
// slowest part of this library's build.
class NodeStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit NodeStream(boost::beast::tcp_stream plain) : stream_(std::move(plain)) {}
  explicit NodeStream(TlsStream tls) : stream_(std::move(tls)) {}

  executor_type get_executor() noexcept { return next_layer().get_executor(); }
  bool uses_tls() const noexcept { return std::holds_alternative<TlsStream>(stream_); }

  // A stand-in node that plays a peer gone quiet: the pongs that the WebSocket layer writes by
  // itself in answer to pings are reported written and never sent.
  void drop_pongs() noexcept { drop_pongs_ = true; }

  // The TCP layer in either case, so time-outs and closing work alike.
  boost::beast::tcp_stream& next_layer() noexcept {
    if (auto* tls = std::get_if<TlsStream>(&stream_)) return tls->next_layer();
    return std::get<boost::beast::tcp_stream>(stream_);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (auto* tls = std::get_if<TlsStream>(&stream_)) {
            tls->async_read_some(b, std::move(handler));
          } else {
            std::get<boost::beast::tcp_stream>(stream_).async_read_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (drop_pongs_ && is_one_pong_frame(b)) {
            const std::size_t n = boost::asio::buffer_size(b);
            boost::asio::post(get_executor(), [h = std::move(handler), n]() mutable {
              std::move(h)(boost::system::error_code(), n);
            });
          } else if (auto* tls = std::get_if<TlsStream>(&stream_)) {
            tls->async_write_some(b, std::move(handler));
          } else {
            std::get<boost::beast::tcp_stream>(stream_).async_write_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

  friend void teardown(boost::beast::role_type role, NodeStream& stream,
                       boost::system::error_code& ec) {
    if (auto* tls = std::get_if<TlsStream>(&stream.stream_)) {
      teardown(role, *tls, ec);
    } else {
      boost::beast::websocket::teardown(role, stream.next_layer().socket(), ec);
    }
  }

  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, NodeStream& stream, Handler&& handler) {
    if (auto* tls = std::get_if<TlsStream>(&stream.stream_)) {
      async_teardown(role, *tls, std::forward<Handler>(handler));
    } else {
      detail::async_bounded_teardown(role, stream.next_layer(), kClosingHandshakeLimit,
                                     std::forward<Handler>(handler));
    }
  }

 private:
  // An unmasked pong frame with a short payload, written whole: how the WebSocket layer writes
  // the pong it owes a ping.
  template <class ConstBuffers>
  static bool is_one_pong_frame(const ConstBuffers& buffers) {
    std::array<unsigned char, 2> head{};
    const std::size_t total = boost::asio::buffer_size(buffers);
    if (boost::asio::buffer_copy(boost::asio::buffer(head), buffers) != head.size()) return false;
    return head[0] == 0x8A && (head[1] & 0x80) == 0 && (head[1] & 0x7F) <= 125 &&
           total == 2u + (head[1] & 0x7Fu);
  }

  std::variant<boost::beast::tcp_stream, TlsStream> stream_;
  bool drop_pongs_ = false;
};

using NodeWebSocketStream = boost::beast::websocket::stream<NodeStream>;

class WebSocket::Impl {
 public:
  explicit Impl(NodeWebSocketStream stream)
      : ws(std::move(stream)),
        send_gate(ws.get_executor(), boost::asio::steady_timer::time_point::max()) {
    // The Impl stays where it is (it is shared, never moved), so the callback may hold it.
    ws.control_callback(
        [this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
          if (kind == boost::beast::websocket::frame_type::pong) ++pongs;
          if (observer && kind != boost::beast::websocket::frame_type::close) {
            observer(kind == boost::beast::websocket::frame_type::ping ? ControlKind::ping
                                                                       : ControlKind::pong,
                     std::string_view(payload.data(), payload.size()));
          }
        });
  }

  NodeWebSocketStream ws;
  bool receiving = false;
  // A send is in progress; later sends wait on send_gate, which never expires and is woken with
  // cancel() when the send ends.
  bool sending = false;
  boost::asio::steady_timer send_gate;
  std::uint64_t pongs = 0;
  std::function<void(ControlKind, std::string_view)> observer;
};

}  // namespace korvel::net
