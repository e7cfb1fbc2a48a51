#pragma once

// A GnuTLS session over a Beast TCP stream, shaped as an Asio async stream so that
// websocket::stream<TlsStream> works the way websocket::stream<tcp_stream> does. Include this only
// from connection code: it pulls in Asio and Beast. Time-outs are set on the lowest layer
// (beast::get_lowest_layer(stream).expires_after(...)), as with any Beast stream.
//
// All operations on one stream must run on one strand (or a single-threaded io_context). As with
// other Asio streams, at most one read and one write may be outstanding at a time; the handshake
// and the shutdown run alone.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/tls.h"

namespace korvel::net {

// Error codes from GnuTLS (negative GnuTLS error values).
const boost::system::error_category& gnutls_category();

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  TlsStream(next_layer_type next, TlsSession session);
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  executor_type get_executor() noexcept { return next_layer().get_executor(); }
  next_layer_type& next_layer() noexcept;
  const next_layer_type& next_layer() const noexcept;
  const TlsSession& session() const noexcept;

  template <class Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, Core* core) { start_handshake(*core, std::move(handler)); }, token,
        core_.get());
  }

  // Sends close_notify; the TCP connection stays open.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, Core* core) { start_shutdown(*core, std::move(handler)); }, token,
        core_.get());
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer target;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer b(*it); b.size() > 0) {
        target = b;
        break;
      }
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Core* core, boost::asio::mutable_buffer b) {
          start_read(*core, b, std::move(handler));
        },
        token, core_.get(), target);
  }

  // Gathers up to one record's worth of the buffers, so a frame header and its payload travel in
  // one record instead of one record each.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    const std::size_t n = boost::asio::buffer_copy(boost::asio::buffer(write_scratch()), buffers);
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Core* core, std::size_t size) {
          start_write(*core, size, std::move(handler));
        },
        token, core_.get(), n);
  }

 private:
  struct Core;
  using VoidHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  using SizeHandler =
      boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  static void start_handshake(Core& core, VoidHandler handler);
  static void start_shutdown(Core& core, VoidHandler handler);
  static void start_read(Core& core, boost::asio::mutable_buffer buffer, SizeHandler handler);
  static void start_write(Core& core, std::size_t size, SizeHandler handler);
  std::vector<std::uint8_t>& write_scratch() noexcept;

  std::unique_ptr<Core> core_;
};

// Closing a WebSocket over TLS: close_notify, then the TCP teardown Beast does for plain streams.
void teardown(boost::beast::role_type role, TlsStream& stream, boost::system::error_code& ec);

namespace detail {
void async_tls_teardown(boost::beast::role_type role, TlsStream& stream,
                        boost::asio::any_completion_handler<void(boost::system::error_code)> handler);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, TeardownHandler&& handler) {
  detail::async_tls_teardown(
      role, stream,
      boost::asio::any_completion_handler<void(boost::system::error_code)>(
          std::forward<TeardownHandler>(handler)));
}

}  // namespace korvel::net
