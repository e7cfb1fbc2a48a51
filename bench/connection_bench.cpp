// The desktop connection's writer: from queuing one terminal input frame on the priority lane to
// its arrival at a loopback WebSocket peer, which stands where the node would.

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>

#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "net/accept.h"
#include "net/dial.h"
#include "util/frames.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::app::conn::ConnectionRuntime;
using korvel::app::conn::NodeClient;
using korvel::app::conn::WsItem;

// Counts the messages it receives.
class Peer {
 public:
  Peer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Peer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> received{0};

 private:
  asio::awaitable<void> serve() {
    auto [ec, tcp] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto ws = co_await korvel::net::accept_node_websocket(std::move(tcp), nullptr, 10s);
    if (!ws) co_return;
    for (;;) {
      auto message = co_await ws->receive();
      if (!message) co_return;
      received.fetch_add(1, std::memory_order_release);
    }
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

void BM_InputFrameToPeer(benchmark::State& state) {
  ConnectionRuntime runtime;
  Peer peer;
  korvel::net::DialTarget target{"127.0.0.1", peer.port, false, std::nullopt, 10s};
  auto dialed = runtime.run(korvel::net::dial_node_websocket(std::move(target)));
  if (!dialed) {
    state.SkipWithError("dial failed");
    return;
  }
  auto socket = std::make_shared<korvel::net::WebSocket>(std::move(dialed->socket));
  auto [client, writer] = NodeClient::start(socket, nullptr);
  socket.reset();
  const korvel::frames::SessionId session{};
  const auto frame = korvel::frames::build_input_frame(session, korvel::frames::bytes_of("l"));
  const std::string bytes(frame.begin(), frame.end());
  for (auto _ : state) {
    const std::uint64_t before = peer.received.load(std::memory_order_acquire);
    const auto began = std::chrono::steady_clock::now();
    (void)client->send_priority(WsItem{WsItem::Kind::binary, bytes});
    while (peer.received.load(std::memory_order_acquire) == before) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  writer.abort();
}
BENCHMARK(BM_InputFrameToPeer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
