#pragma once

// A loopback WebSocket peer standing where the node would for the desktop connection's
// benchmarks: it accepts one connection and counts the messages and bytes it receives, handing
// each message to an observer first when one is given; and the desktop's dial to it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/connection/runtime.h"
#include "net/accept.h"
#include "net/dial.h"

namespace korvel::bench {

class LoopbackPeer {
 public:
  using Observer = std::function<void(std::string_view message)>;

  explicit LoopbackPeer(Observer observe = {})
      : observe_(std::move(observe)), acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(io_, serve(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackPeer() {
    io_.stop();
    thread_.join();
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port = 0;
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> bytes{0};

 private:
  boost::asio::awaitable<void> serve() {
    using namespace std::chrono_literals;
    auto [ec, tcp] =
        co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    auto ws = co_await net::accept_node_websocket(std::move(tcp), nullptr, 10s);
    if (!ws) co_return;
    for (;;) {
      auto message = co_await ws->receive();
      if (!message) co_return;
      if (observe_) observe_(message->data);
      bytes.fetch_add(message->data.size(), std::memory_order_release);
      received.fetch_add(1, std::memory_order_release);
    }
  }
  Observer observe_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// The desktop's WebSocket to the peer on `port`, dialled on the connection runtime's network
// thread; null when the dial failed.
inline std::shared_ptr<net::WebSocket> dial_peer(app::WaitScope& scope,
                                                 app::conn::ConnectionRuntime& runtime,
                                                 std::uint16_t port) {
  net::DialTarget target{"127.0.0.1", port, false, std::nullopt, std::chrono::seconds(10)};
  auto dialed = runtime.run_in_scope(
      scope, net::dial_node_websocket(std::move(target)), [](std::string text) {
        net::DialError error;
        error.message = std::move(text);
        return Result<net::DialedWebSocket, net::DialError>(std::move(error));
      });
  if (!dialed) return nullptr;
  return std::make_shared<net::WebSocket>(std::move(dialed->socket));
}

}  // namespace korvel::bench
