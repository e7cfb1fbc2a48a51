#pragma once

// The TCP end of a WebSocket's closing handshake, under a time limit.
//
// After the close frames, the side that closes waits for the other to end the TCP connection.
// Beast's own teardown waits on the bare socket with no limit, so a peer that sends a close frame
// (or breaks the protocol) and then keeps the connection open would hold the reader forever. This
// one reads through the timed stream instead, every read bounded by the same moment on the wall
// clock and none started past it: whether the peer goes silent or keeps sending, the teardown
// ends at the limit as if the peer had closed it.

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

namespace korvel::net::detail {

template <class Handler>
struct BoundedTeardownOp {
  boost::beast::tcp_stream& stream;
  boost::beast::role_type role;
  // On the heap so that its address survives the moves of this operation between reads.
  std::unique_ptr<std::array<char, 2048>> discard;
  std::chrono::steady_clock::time_point deadline;
  Handler handler;

  void start() {
    boost::system::error_code ignored;
    if (role == boost::beast::role_type::server) {
      stream.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
    }
    read();
  }

  void read() {
    // The stream's expiry is disarmed when a read completes: set it again for every read.
    stream.expires_at(deadline);
    auto& target = *discard;
    stream.async_read_some(boost::asio::buffer(target), std::move(*this));
  }

  void operator()(boost::system::error_code ec, std::size_t) {
    if (!ec && std::chrono::steady_clock::now() >= deadline) ec = boost::beast::error::timeout;
    if (!ec) {
      read();  // whatever the peer still sends is dropped
      return;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
    stream.socket().close(ignored);
    // The end of the stream and a peer too slow to reach it both end the connection cleanly:
    // the WebSocket layer reports the close it already knows about.
    const bool ended = ec == boost::asio::error::eof || ec == boost::beast::error::timeout;
    std::move(handler)(ended ? boost::system::error_code{} : ec);
  }

  using executor_type =
      boost::asio::associated_executor_t<Handler, boost::beast::tcp_stream::executor_type>;
  executor_type get_executor() const noexcept {
    return boost::asio::get_associated_executor(handler, stream.get_executor());
  }
  using allocator_type = boost::asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept {
    return boost::asio::get_associated_allocator(handler);
  }
};

template <class Handler>
void async_bounded_teardown(boost::beast::role_type role, boost::beast::tcp_stream& stream,
                            std::chrono::steady_clock::duration limit, Handler&& handler) {
  BoundedTeardownOp<std::decay_t<Handler>> op{
      stream, role, std::make_unique<std::array<char, 2048>>(),
      std::chrono::steady_clock::now() + limit, std::forward<Handler>(handler)};
  op.start();
}

}  // namespace korvel::net::detail
